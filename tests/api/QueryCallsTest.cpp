// The C query interface: the cluster query against the fixture query server, gn_get_data, and
// GN_CLUSTER_LIST sending a central-manager request to another cluster's central manager.

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "api/ApiCodes.h"
#include "api/QueryCalls.h"
#include "config/GnCluster.h"
#include "support/QueryCluster.h"

namespace {

std::string text(const char* p) { return p ? p : "(null)"; }

// The scheduler name of the central manager the cluster query reaches, or the error code.
std::string schedulerName(int* err = nullptr) {
    GnQuery* h = gn_query(GN_QUERY_CLUSTER);
    if (!h) return "no handle";
    int count = 0, e = 0;
    std::string out;
    if (gn_set_request(h, 1, nullptr, 0) == 0) {
        Element* cluster = gn_get_objs(h, GN_CM, nullptr, &count, &e);
        char* name = nullptr;
        if (cluster && count == 1 && gn_get_data(cluster, 2809, &name) == 0) out = name;
        std::free(name);
    }
    if (err) *err = e;
    gn_free_objs(h);
    gn_deallocate(h);
    return out;
}

class QueryCallsTest : public QueryClusterTest {};

}  // namespace

TEST_F(QueryCallsTest, ClusterQueryGivesOneRecordWithTheFieldsTheCommandsRead) {
    configure(dir_, "127.0.0.1");
    QueryServerChild server;
    ASSERT_TRUE(startServer(server, dir_)) << server.error();
    ASSERT_TRUE(becomeCommand(dir_));
    GnQuery* h = gn_query(GN_QUERY_CLUSTER);
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(gn_set_request(h, 1, nullptr, 0), 0);
    int count = -1, err = 1;
    Element* obj = gn_get_objs(h, GN_CM, nullptr, &count, &err);
    ASSERT_NE(obj, nullptr) << errorText();
    EXPECT_EQ(err, 0);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(gn_next_obj(h), nullptr);

    char* name = nullptr;
    ASSERT_EQ(gn_get_data(obj, 2809, &name), 0);
    EXPECT_EQ(text(name), "BACKFILL");
    std::free(name);
    int interval = 0;
    ASSERT_EQ(gn_get_data(obj, GnCluster::SPEC_CLUSTER_NEGOTIATOR_INTERVAL, &interval), 0);
    EXPECT_EQ(interval, 45);
    char** machines = nullptr;
    ASSERT_EQ(gn_get_data(obj, GnCluster::SPEC_CLUSTER_MACHINE_LIST, &machines), 0);
    ASSERT_NE(machines, nullptr);
    std::string joined;
    for (char** m = machines; *m; ++m) {
        joined += std::string(*m) + " ";
        std::free(*m);
    }
    std::free(machines);
    EXPECT_EQ(joined, "m1 m2 m3 ");

    // The record itself, as gnstatus reads it.
    auto* c = dynamic_cast<GnCluster*>(obj);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->active_cm, "127.0.0.1");
    ASSERT_EQ(c->central_managers.size(), 1);
    ASSERT_EQ(c->submit_only.size(), 1);
    EXPECT_EQ(c->submit_only[0], "m2");
    EXPECT_EQ(c->torus_support, 0);

    // An unknown field, or a value of an element that is no object, answers non-zero and
    // leaves the output alone.
    char sentinel = 0;
    char* out = &sentinel;
    EXPECT_NE(gn_get_data(obj, 99999, &out), 0);
    EXPECT_EQ(out, &sentinel);
    EXPECT_NE(gn_get_data(nullptr, 2809, &out), 0);
    EXPECT_EQ(out, &sentinel);

    gn_free_objs(h);
    EXPECT_EQ(gn_next_obj(h), nullptr);
    gn_deallocate(h);
    EXPECT_EQ(server.requests().size(), 1u);
}

TEST_F(QueryCallsTest, HandlesOfNoTypeAndNullHandles) {
    configure(dir_, "127.0.0.1");
    ASSERT_TRUE(becomeCommand(dir_));
    EXPECT_EQ(gn_query(0), nullptr);
    EXPECT_EQ(gn_query(99), nullptr);
    EXPECT_EQ(gn_set_request(nullptr, 1, nullptr, 0), GN_API_BAD_ARGUMENT);
    int count = 5, err = 0;
    EXPECT_EQ(gn_get_objs(nullptr, GN_CM, nullptr, &count, &err), nullptr);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(err, GN_API_BAD_ARGUMENT);
    GnQuery* h = gn_query(GN_QUERY_CLUSTER);
    EXPECT_NE(gn_set_request(h, 0x100, nullptr, 0), 0);
    // A daemon selector that names none fails before connecting.
    EXPECT_EQ(gn_get_objs(h, 7, nullptr, &count, &err), nullptr);
    EXPECT_EQ(err, GN_API_BAD_ARGUMENT);
    gn_deallocate(h);
}

// Two clusters, each with its own central manager: east (this one, 127.0.0.1) and west
// (127.0.0.2). GN_CLUSTER_LIST decides which one the central-manager requests reach.
TEST_F(QueryCallsTest, ClusterListSendsToTheNamedClustersCentralManager) {
    configure(dir_, "127.0.0.1",
              "east: type = cluster\n    local = TRUE\n    central_managers = 127.0.0.1\n"
              "west: type = cluster\n    central_managers = 127.0.0.2\n");
    ClusterDir west_dir;
    configure(west_dir, "127.0.0.2", "", "", "API");
    QueryServerChild east, west;
    ASSERT_TRUE(startServer(east, dir_)) << east.error();
    ASSERT_TRUE(startServer(west, west_dir, {}, "127.0.0.2")) << west.error();
    ASSERT_TRUE(becomeCommand(dir_));

    int err = 0;
    EXPECT_EQ(schedulerName(&err), "BACKFILL") << errorText();
    setenv("GN_CLUSTER_LIST", "west", 1);
    EXPECT_EQ(schedulerName(&err), "API") << errorText();
    setenv("GN_CLUSTER_LIST", "east", 1);
    EXPECT_EQ(schedulerName(&err), "BACKFILL") << errorText();
    EXPECT_EQ(east.requests().size(), 2u);
    EXPECT_EQ(west.requests().size(), 1u);

    // An unknown cluster fails without connecting anywhere.
    setenv("GN_CLUSTER_LIST", "north", 1);
    EXPECT_EQ(schedulerName(&err), "");
    EXPECT_EQ(err, GN_API_NO_CONNECTION);
    std::string message = errorText();
    EXPECT_NE(message.find("\"north\", which is not configured"), std::string::npos) << message;
    EXPECT_EQ(east.requests().size(), 2u);
    EXPECT_EQ(west.requests().size(), 1u);
    EXPECT_EQ(east.stop(), 0) << east.output();
    EXPECT_EQ(west.stop(), 0) << west.output();
}
