// The central manager's query service over the wire: the real Gantr_negotiator answering the
// commands' query calls (cluster, machine and job queries), on its TCP port and its Unix socket.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "api/ApiCodes.h"
#include "api/ApiError.h"
#include "api/ApiProcess.h"
#include "api/GnQueryJobs.h"
#include "api/GnQueryMachines.h"
#include "api/QueryCalls.h"
#include "config/GnCluster.h"
#include "config/GnConfig.h"
#include "job/GnMachine.h"
#include "log/Printer.h"
#include "support/NegotiatorChild.h"
#include "trans/PeerIdentity.h"
#include "trans/TransSettings.h"

namespace {

std::string me() {
    string name;
    PeerIdentity::userName(geteuid(), name);
    return name.str();
}

class QueryCmTest : public ::testing::Test {
protected:
    // Starts the daemon with `admin` as its administrator list and makes this process a
    // command of its cluster.
    void start(const std::string& admin, const std::string& globals = "") {
        cm_.configure("GANTR_ADMIN = " + admin + "\nSCHEDULER_TYPE = BACKFILL\n" + globals);
        ASSERT_TRUE(cm_.start()) << cm_.error();
        ASSERT_TRUE(cm_.useHere()) << cm_.error();
        GnConfig::setConfigFile(cm_.dir().configFile().c_str());
        ApiProcess::create(1);
        ASSERT_NE(GnConfig::this_cluster, nullptr);
    }
    void TearDown() override {
        delete ApiProcess::theApiProcess;
        struct Uninstall : GnConfigApi {
            using GnConfig::install;
        };
        Uninstall::install(nullptr);
        ApiError::clearPending();
        TransSettings::current().munge_socket.clear();
        const int status = cm_.stop();
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << cm_.output();
        EXPECT_EQ(cm_.output().find("Sanitizer"), std::string::npos) << cm_.output();
    }

    NegotiatorChild cm_;
};

}  // namespace

// Flag 1: one cluster record whose scheduler is the configured one and whose active central
// manager is entry 0 of its list; any other flag word: the ending integer alone.
TEST_F(QueryCmTest, ClusterQueryAnswersTheLocalClusterRecordUnderQueryAll) {
    ASSERT_NO_FATAL_FAILURE(start(me()));
    GnQuery* h = gn_query(GN_QUERY_CLUSTER);
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(gn_set_request(h, 1, nullptr, 0), 0);
    int count = -1, err = 1;
    Element* cluster = gn_get_objs(h, GN_CM, nullptr, &count, &err);
    ASSERT_NE(cluster, nullptr) << cm_.logText();
    EXPECT_EQ(count, 1);
    EXPECT_EQ(err, 0);
    char* scheduler = nullptr;
    ASSERT_EQ(gn_get_data(cluster, 2809, &scheduler), 0);
    EXPECT_STREQ(scheduler, "BACKFILL");
    std::free(scheduler);
    GnCluster* local = GnConfig::this_cluster;
    ASSERT_GT(local->central_managers.size(), 0);
    auto* record = dynamic_cast<GnCluster*>(cluster);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->active_cm.str(), local->central_managers[0].str());
    EXPECT_TRUE(h->requesterIsAdministrator());
    gn_free_objs(h);
    gn_deallocate(h);

    GnQuery plain(18, GN_CLUSTER_RECORD);
    ASSERT_EQ(plain.setRequest(0x40, nullptr), 0);
    EXPECT_EQ(plain.getObjs(GN_CM, nullptr, &count, &err), nullptr);
    EXPECT_EQ(err, GN_API_NONE);
    EXPECT_TRUE(cm_.waitForLog("Unknown query machines command type")) << cm_.logText();
}

// The machine query: a machine that has not reported is not sent, by QUERY_ALL or by name; an
// unknown name is passed over; no flag names no query. Each answer ends with the ending
// integer, which is 0 for a requester who is not an administrator.
TEST_F(QueryCmTest, MachineQuerySendsOnlyReportedMachinesAndEndsEveryAnswer) {
    ASSERT_NO_FATAL_FAILURE(start("someone_else"));
    const std::string here = NegotiatorChild::loopbackName();
    struct Case {
        const char* name;
        int flags;
        std::string host;
    } cases[] = {
        {"all", 1, ""},
        {"by name, not reported", 0x40, here},
        {"unknown name", 0x40, "no-such-host.invalid"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GnQueryMachines q;
        std::string host = c.host;
        char* list[] = {host.empty() ? nullptr : host.data(), nullptr};
        ASSERT_EQ(q.setRequest(c.flags, host.empty() ? nullptr : list), 0);
        int count = -1, err = 1;
        EXPECT_EQ(q.getObjs(GN_CM, nullptr, &count, &err), nullptr);
        EXPECT_EQ(err, GN_API_NONE) << cm_.logText();
        EXPECT_FALSE(q.requesterIsAdministrator());
    }
    const size_t mark = cm_.logText().size();
    GnQueryMachines none;
    none.parms().queryFlags = 0;
    int count = -1, err = 1;
    EXPECT_EQ(none.getObjs(GN_CM, nullptr, &count, &err), nullptr);
    EXPECT_EQ(err, GN_API_NONE);
    EXPECT_TRUE(cm_.waitForLog("Unknown query machines command type", mark)) << cm_.logText();
}

// A job query for a job the central manager does not hold: logged, and answered with no job.
TEST_F(QueryCmTest, JobQueryForAnUnknownJobLogsItAndAnswersNone) {
    ASSERT_NO_FATAL_FAILURE(start(me()));
    GnQueryJobs q;
    std::string id = "nohost.7";
    char* list[] = {id.data(), nullptr};
    ASSERT_EQ(q.setRequest(QueryParms::QUERY_JOB_LIST, list), 0);
    int count = -1, err = 1;
    EXPECT_EQ(q.getObjs(GN_CM, nullptr, &count, &err), nullptr);
    EXPECT_EQ(err, GN_API_NONE);
    EXPECT_TRUE(q.requesterIsAdministrator());
    EXPECT_TRUE(cm_.waitForLog("Job nohost.7 does not exist")) << cm_.logText();
    EXPECT_TRUE(cm_.waitForLog("gnq: by " + me() + " from ")) << cm_.logText();
}
