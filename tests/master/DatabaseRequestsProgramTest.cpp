// The built Gantr_master over a configuration held in the database (an SQLite data source of
// the test's), run as root with a private munged: three listeners open before the daemons
// start, the raw configuration is served on the configuration-service port and registers its
// sender, the statistics follow a change of the database through a reconfiguration, and a
// deregistration removes the sender. Elsewhere than as root, or without the ODBC driver
// manager, the test skips.

#include <gtest/gtest.h>
#include <netinet/in.h>

#include <algorithm>
#include <climits>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "config/GnConfigStats.h"
#include "db/ConfigDatabase.h"
#include "master/MasterRun.h"
#include "model/Element.h"
#include "stream/GnStream.h"
#include "support/HeldConfiguration.h"
#include "support/MungeDaemon.h"
#include "support/ScriptedPeer.h"
#include "support/Waiting.h"
#include "trans/TransSettings.h"

namespace {

std::vector<std::string> registered(const char* dsn) {
    std::vector<std::string> hosts;
    string error;
    ConfigDatabase::registeredHosts(dsn, hosts, error);
    return hosts;
}

// The answer to 13: its status, and the change number of the statistics record with status 0.
struct Stats {
    int status = INT_MIN;
    int64_t serial = -1;
    int64_t time = -1;
    std::string database;
};
Stats configStats(int port) {
    Stats out;
    ScriptedPeer::Reply r = ScriptedPeer::order("127.0.0.1", port, 13);
    if (!r.answered) return out;
    std::unique_ptr<GnStream> s = r.stream();
    int status = 0;
    if (!s->route(status)) return out;
    out.status = status;
    if (status != 0) return out;
    Element* e = nullptr;
    if (!Element::route_decode(*s, e) || !e) return out;
    if (auto* stats = dynamic_cast<GnConfigStats*>(e)) {
        stats->get_ref(nullptr);
        out.serial = stats->change_serial;
        out.time = stats->change_time;
        out.database = stats->database.c_str();
        stats->rel_ref(nullptr);
    } else {
        e->deallocate();
    }
    return out;
}

}  // namespace

TEST(DatabaseRequestsProgramTest, TheMasterServesTheConfigurationHeldInTheDatabase) {
    std::unique_ptr<MungeDaemon> munge(MungeDaemon::startedOrNull());
    if (!MasterRun::isRoot() || !munge) GTEST_SKIP() << "Gantr_master runs as root with a munged: run as root";
    HeldConfiguration held;
    std::string why;
    if (!held.set(why)) GTEST_SKIP() << why;
    TransSettings::current().munge_socket = munge->socket();
    MasterRun run;
    const std::string host = MasterRun::hostName();
    std::ofstream(run.dir().file("hosts")) << "127.0.0.1 " << host << "\n";
    const int config_port = ClusterDir::freePort(SOCK_STREAM, INADDR_ANY);
    run.writeConfig("HOST_TABLE = " + run.dir().file("hosts") + "\nMASTER_CONFIG_SERVICE_PORT = " +
                        std::to_string(config_port) + "\n",
                    std::string(MasterRun::kNoDaemons) + host + ": type = machine\n");
    ASSERT_TRUE(HeldConfiguration::load(held.dsn(), {run.config()}, why)) << why;
    const std::string master_file = run.dir().file("Gantr.cfg");
    HeldConfiguration::writeMaster(master_file, held.dsn());
    const pid_t pid = run.start({"-f"}, {"GANTREL_MUNGE_SOCKET=" + munge->socket(), "GANTREL_MASTER_CONFIG=" + master_file});
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(run.waitListening()) << run.err() << run.log();
    ASSERT_TRUE(run.waitLog("Initialized lock listening_count as held for read by 3 readers.")) << run.log();

    // The raw configuration on the configuration-service port: 0, the count, the buffers. The
    // port's listener may open a moment after the others.
    ScriptedPeer::Reply raw;
    ASSERT_TRUE(waitUntil(
        [&] {
            raw = ScriptedPeer::order("127.0.0.1", config_port, 79);
            return raw.answered;
        },
        60000))
        << run.log();
    EXPECT_EQ(raw.words[0], 0u);
    ASSERT_GT(raw.words.size(), 1u);
    EXPECT_GT(raw.words[1], 0u);
    ASSERT_TRUE(waitUntil(
        [&] {
            const auto h = registered(held.dsn());
            return std::find(h.begin(), h.end(), host) != h.end();
        },
        30000))
        << run.log();

    // The statistics, then a change of the database: the master reconfigures and answers the
    // new record.
    const Stats first = configStats(run.streamPort());
    ASSERT_EQ(first.status, 0) << run.log();
    string error;
    ASSERT_EQ(ConfigDatabase::setValues(held.dsn(), {"machine_speed=2.0"}, {"default"}, error),
              ConfigDatabase::OK)
        << error.c_str();
    const Stats second = configStats(run.streamPort());
    EXPECT_EQ(second.status, 0) << run.log();
    EXPECT_EQ(first.database, held.dsn());
    EXPECT_TRUE(second.serial > first.serial || (second.serial == first.serial && second.time > first.time))
        << first.serial << " " << first.time << " / " << second.serial << " " << second.time << "\n"
        << run.log();
    EXPECT_NE(run.log().find("Leaving Master::init_params\n"), std::string::npos);

    // The sender leaves the registered hosts.
    ScriptedPeer::order("127.0.0.1", run.streamPort(), 224, nullptr, false);
    EXPECT_TRUE(waitUntil(
        [&] {
            const auto h = registered(held.dsn());
            return std::find(h.begin(), h.end(), host) == h.end();
        },
        30000))
        << run.log();
    TransSettings::current().munge_socket.clear();
}
