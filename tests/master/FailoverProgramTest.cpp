// The manager roles in the built Gantr_master, run as root with a private munged: an alternate
// central manager whose primary never answers takes the role over, starts its manager daemon and
// writes the holder record that the commands read; the log dump order reaches the region and
// resource managers the master runs. The manager daemons are recording stand-ins listening on
// their configured ports. Elsewhere than as root the test skips.

#include <gtest/gtest.h>
#include <netinet/in.h>

#include <functional>
#include <memory>
#include <string>

#include "api/CmFile.h"
#include "master/MasterRun.h"
#include "support/DaemonChild.h"
#include "support/DaemonStandIn.h"
#include "support/MungeDaemon.h"
#include "support/ScriptedPeer.h"
#include "support/Waiting.h"
#include "trans/CtlParms.h"
#include "trans/TransSettings.h"

TEST(FailoverProgramTest, AlternateTakesTheRoleOverAndTheManagersGetTheirOrders) {
    std::unique_ptr<MungeDaemon> munge(MungeDaemon::startedOrNull());
    if (!munge) GTEST_SKIP() << "Gantr_master runs as root with a munged: start the tests as root";
    TransSettings::current().munge_socket = munge->socket();
    MasterRun run;
    DaemonStandIn cm(run.dir().file("negotiator")), resd(run.dir().file("resd")), regmgr(run.dir().file("regmgr"));
    const int cm_port = ClusterDir::freePort(SOCK_STREAM, INADDR_ANY);
    const int resd_port = ClusterDir::freePort(SOCK_STREAM, INADDR_ANY);
    const int regmgr_port = ClusterDir::freePort(SOCK_STREAM, INADDR_ANY);
    cm.control("listen " + std::to_string(cm_port) + "\n");
    resd.control("listen " + std::to_string(resd_port) + "\n");
    regmgr.control("listen " + std::to_string(regmgr_port) + "\n");
    const std::string local = MasterRun::hostName();
    auto daemon = [&](const char* keyword, const DaemonStandIn& d, const char* log) {
        return std::string(keyword) + " = " + d.path() + "\n" + keyword + "_LOG = " + run.dir().file(log) + "\n";
    };
    // The primary, 127.0.0.2, never sends a heartbeat.
    run.writeConfig("CENTRAL_MANAGER_LIST = 127.0.0.2 " + local + "\nRESOURCE_MANAGER_LIST = " + local +
                        "\nREGION_MANAGER_LIST[east] = " + local +
                        "\nFAILOVER_HEARTBEAT_INTERVAL = 1\nFAILOVER_HEARTBEAT_RETRIES = 1\n" +
                        daemon("NEGOTIATOR", cm, "log/NegotiatorLog") + daemon("RESOURCE_MGR", resd, "log/ResdLog") +
                        daemon("REGION_MGR", regmgr, "log/RegMgrLog") + "NEGOTIATOR_STREAM_PORT = " +
                        std::to_string(cm_port) + "\nRESOURCE_MGR_STREAM_PORT = " + std::to_string(resd_port) +
                        "\nREGION_MGR_STREAM_PORT = " + std::to_string(regmgr_port) + "\n",
                    std::string(MasterRun::kNoDaemons) + local + ": type = machine\n    region = east\n");
    ASSERT_GT(run.start({"-f"}, {"GANTREL_MUNGE_SOCKET=" + munge->socket()}), 0);
    ASSERT_TRUE(run.waitListening()) << run.err() << run.log();
    EXPECT_TRUE(resd.waitListening() && regmgr.waitListening()) << run.log();

    ASSERT_TRUE(run.waitLog("Alternate central manager " + local + " will become an active central manager\n"))
        << run.log();
    EXPECT_TRUE(run.waitLog("NOT receiving heartbeat from central manager 127.0.0.2\n"));
    EXPECT_TRUE(run.waitLog("Switching central manager to " + local + "\n"));
    EXPECT_TRUE(cm.waitListening()) << run.log();
    // What gnq and the interface read to find the central manager.
    EXPECT_TRUE(waitUntil([&] { return std::string(trustedCmHost(run.comm().c_str()).c_str()) == local; }, 30000));

    // DUMPLOGS reaches every manager the master runs.
    auto order = [&](GnStream& s) {
        CtlParms p;
        p.get_ref(nullptr);
        p.control_code = 19;
        return p.route(s) != 0;
    };
    ScriptedPeer::Reply r = ScriptedPeer::order("127.0.0.1", run.streamPort(), 71, order);
    ASSERT_TRUE(r.answered) << run.log();
    EXPECT_EQ(r.words[0], 0u);
    for (const DaemonStandIn* d : {&cm, &resd, &regmgr})
        EXPECT_TRUE(d->waitRequests(170, 1)) << d->path() << "\n" << run.log();
    TransSettings::current().munge_socket.clear();
}
