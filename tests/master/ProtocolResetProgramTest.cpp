// The protocol reset (36) through the built Gantr_master, run as root with a private munged:
// the master relays a reset from a machine of the cluster to the daemons it runs, which are
// recording stand-ins here (execution and job-queue daemons and a resource manager, no central
// manager); one from a machine outside the cluster's machine list, or one whose body does not
// decode, reaches none. Elsewhere than as root the test skips.
//
// The library's own handling of the request, which the central manager and the stand-in
// daemons register, is tested in tests/trans.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>

#include <memory>
#include <string>

#include "master/MasterRun.h"
#include "model/Element.h"
#include "stream/GnStream.h"
#include "support/DaemonStandIn.h"
#include "support/MungeDaemon.h"
#include "support/ScriptedPeer.h"
#include "support/Waiting.h"
#include "trans/TransSettings.h"

namespace {

// Sends request 36 with the body that `body` writes; no answer is read.
bool sendReset(int port, const std::function<bool(GnStream&)>& body) {
    return ScriptedPeer::order("127.0.0.1", port, 36, body, false).sent;
}

bool resetBody(GnStream& s) {
    int value = 150;
    string name("nodex");
    return s.route(value) && s.route(name);
}

}  // namespace

TEST(ProtocolResetProgramTest, AResetFromTheClusterReachesTheLocalDaemonsInOrder) {
    std::unique_ptr<MungeDaemon> munge(MungeDaemon::startedOrNull());
    if (!MasterRun::isRoot() || !munge) GTEST_SKIP() << "Gantr_master runs as root with a munged: run as root";
    TransSettings::current().munge_socket = munge->socket();
    MasterRun run;
    DaemonStandIn schedd(run.dir().file("schedd")), startd(run.dir().file("startd")), resd(run.dir().file("resd"));
    const int schedd_port = ClusterDir::freePort(SOCK_STREAM, INADDR_ANY);
    const int startd_port = ClusterDir::freePort(SOCK_STREAM, INADDR_ANY);
    const int resd_port = ClusterDir::freePort(SOCK_STREAM, INADDR_ANY);
    schedd.control("listen " + std::to_string(schedd_port) + "\n");
    startd.control("listen " + std::to_string(startd_port) + "\n");
    resd.control("listen " + std::to_string(resd_port) + "\n");
    const std::string local = MasterRun::hostName();
    auto daemon = [&](const char* keyword, const DaemonStandIn& d, int port) {
        return std::string(keyword) + " = " + d.path() + "\n" + keyword + "_LOG = " + run.dir().file("log/") +
               keyword + "\n" + keyword + "_STREAM_PORT = " + std::to_string(port) + "\n";
    };
    const std::string settings = "RESOURCE_MANAGER_LIST = " + local + "\n" + daemon("SCHEDD", schedd, schedd_port) +
                                 daemon("STARTD", startd, startd_port) + "STARTER = " + startd.path() +
                                 "\nSTARTER_LOG = " + run.dir().file("log/StarterLog") + "\n" +
                                 daemon("RESOURCE_MGR", resd, resd_port);
    // Every machine runs both daemons; the sender's is not in the machine list (no stanza).
    const std::string every =
        "default: type = machine\n    schedd_runs_here = TRUE\n    startd_runs_here = TRUE\nnodex: type = machine\n";
    run.writeConfig(settings, every);
    const pid_t pid = run.start({"-f"}, {"GANTREL_MUNGE_SOCKET=" + munge->socket()});
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(run.waitListening()) << run.err() << run.log();
    ASSERT_TRUE(schedd.waitListening() && startd.waitListening() && resd.waitListening()) << run.log();

    ASSERT_TRUE(sendReset(run.streamPort(), resetBody));
    ASSERT_TRUE(run.waitLog("Protocol reset from ")) << run.log();
    EXPECT_TRUE(run.waitLog(" refused: it is not a machine of the cluster.\n")) << run.log();

    // The sender's machine (the test connects from 127.0.0.1) joins the machine list.
    run.writeConfig(settings, every + "localhost: type = machine\n");
    ASSERT_EQ(::kill(pid, SIGHUP), 0);
    // (The first reading wrote its lines before the log was open.)
    ASSERT_TRUE(run.waitLog("Leaving Master::init_params\n")) << run.log();
    // A body without the name is not relayed.
    ASSERT_TRUE(sendReset(run.streamPort(), [](GnStream& s) {
        int value = 150;
        return s.route(value) != 0;
    }));
    ASSERT_TRUE(run.waitLog("Protocol reset: the request cannot be read; nothing is changed.\n")) << run.log();
    ASSERT_TRUE(sendReset(run.streamPort(), resetBody));
    for (const DaemonStandIn* d : {&startd, &schedd, &resd})
        EXPECT_TRUE(d->waitRequests(36, 1)) << d->path() << "\n" << run.log();
    // Queued in the daemon order: execution daemon, job-queue daemon, resource manager.
    const std::string log = run.log();
    size_t at = 0;
    for (const char* program : {"Gantr_startd", "Gantr_schedd", "Gantr_resource_mgr"}) {
        const size_t next = log.find(std::string("Protocol reset of nodex to 150 queued for ") + program + ".\n", at);
        EXPECT_NE(next, std::string::npos) << program << "\n" << log;
        if (next != std::string::npos) at = next;
    }
    EXPECT_EQ(MasterRun::count(log, "Protocol reset of nodex to 150 queued for "), 3u) << log;
    // Each got the one good request only.
    for (const DaemonStandIn* d : {&startd, &schedd, &resd}) EXPECT_EQ(d->requests(36).size(), 1u) << d->path();
    TransSettings::current().munge_socket.clear();
}
