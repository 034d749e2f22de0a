// Gantr_negotiator run as a daemon: its start-up, its listeners, the up-notice to this host's
// master, the requests that reach no driver, its reconfiguration on SIGHUP and its stop on SIGTERM
// and SIGINT.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "stream/GnSocket.h"
#include "stream/GnStream.h"
#include "support/LogText.h"
#include "support/NegotiatorChild.h"
#include "support/ScriptedPeer.h"
#include "support/Waiting.h"
#include "trans/PeerIdentity.h"

namespace {

// The body of a SendDaemonsRunsHere request (169): both integers.
bool daemonsRunHere(GnStream& s) {
    int startd = 1, schedd = 0;
    return s.route(startd) && s.route(schedd);
}

const char kServed[] = "@@@ SendDaemonsRunsHere\n";

}  // namespace

TEST(NegotiatorDaemonTest, StartsListensTellsTheMasterAndStopsOnItsSignal) {
    struct Case {
        int signal;
        const char* line;
    } cases[] = {{SIGTERM, "Killed by SIGTERM\n"}, {SIGINT, "Killed by SIGINT\n"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        NegotiatorChild cm;
        ASSERT_TRUE(cm.useHere()) << cm.error();
        ScriptedPeer master;
        ASSERT_TRUE(master.start(cm.masterPort())) << master.error();
        ASSERT_TRUE(cm.start()) << cm.error();
        EXPECT_TRUE(has(cm.logText(), "***       GANTR_NEGOTIATOR STARTING UP        ***\n"));

        // The up-notice: the command alone, an empty record.
        ASSERT_TRUE(master.waitFor(67, 1, 30000)) << cm.logText();
        std::vector<ScriptedPeer::Request> notices = master.received(67);
        EXPECT_TRUE(notices[0].body.empty());

        // Requests are served on all three listeners.
        for (NegotiatorChild::Listener l :
             {NegotiatorChild::STREAM, NegotiatorChild::COLLECTOR, NegotiatorChild::UNIX}) {
            std::string error;
            EXPECT_TRUE(cm.request(l, 169, daemonsRunHere, nullptr, nullptr, &error)) << error;
        }
        EXPECT_TRUE(waitUntil([&] { return count(cm.logText(), kServed) == 3; }, 30000)) << cm.logText();

        int status = cm.stop(c.signal);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << cm.output();
        EXPECT_TRUE(has(cm.logText(), c.line)) << cm.logText();
        EXPECT_FALSE(NegotiatorChild::tcpListening(cm.collectorPort()));
        EXPECT_FALSE(NegotiatorChild::tcpListening(cm.streamPort()));
        EXPECT_EQ(count(cm.logText(), "GANTR_NEGOTIATOR STARTING UP"), 1);
    }
}

// Requests from a host the configuration does not name, without a valid identity, or with an
// id the central manager does not serve reach no driver; the daemon goes on serving. Nothing
// listens for the up-notice: it waits for its retry and holds nothing up.
// The test harness: a port that another program took between the pick and the start is
// replaced, and the daemon listens on the new one.
TEST(NegotiatorDaemonTest, TheHarnessMovesADaemonWhosePortWasTakenToAFreeOne) {
    NegotiatorChild cm;
    cm.configure("", "", "D_FULLDEBUG");
    const int taken = cm.streamPort();
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(taken));
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(listen(fd, 1), 0);
    ASSERT_TRUE(cm.start()) << cm.error();
    EXPECT_NE(cm.streamPort(), taken);
    EXPECT_TRUE(has(cm.logText(), "Cannot listen on port " + std::to_string(taken) + ":")) << cm.logText();
    EXPECT_TRUE(NegotiatorChild::tcpListening(cm.streamPort()));
    close(fd);
    const int status = cm.stop();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << cm.output();
}

TEST(NegotiatorDaemonTest, RequestsThatReachNoDriverLeaveTheDaemonServing) {
    NegotiatorChild cm;
    ASSERT_TRUE(cm.useHere()) << cm.error();
    ASSERT_TRUE(cm.start()) << cm.error();
    std::string error;

    ASSERT_TRUE(cm.request(NegotiatorChild::STREAM, 169, daemonsRunHere, nullptr, "127.0.0.9", &error)) << error;
    EXPECT_TRUE(cm.waitForLog("Connection from 127.0.0.9 on port " + std::to_string(cm.streamPort()) +
                              " refused: the host is not known to this daemon.\n"))
        << cm.logText();

    // Over TCP a first record must carry a credential: one written as on the Unix socket has none.
    {
        string why;
        GnSocket* sock = GnSocket::connectTcp("127.0.0.1", cm.streamPort(), 5000, &why);
        ASSERT_TRUE(sock) << why.str();
        GnStream s(sock, 5000);
        ASSERT_TRUE(PeerIdentity::writeHeader(s, true, 169, why) && daemonsRunHere(s) && s.endofrecord(TRUE));
        EXPECT_TRUE(cm.waitForLog("Connection from " + NegotiatorChild::loopbackName() + " on port " +
                                  std::to_string(cm.streamPort()) + " refused: "))
            << cm.logText();
    }

    for (int id : {13, 207}) {
        ASSERT_TRUE(cm.request(NegotiatorChild::STREAM, static_cast<uint32_t>(id), nullptr, nullptr, nullptr, &error))
            << error;
        EXPECT_TRUE(cm.waitForLog("Command " + std::to_string(id) + " (")) << cm.logText();
    }
    EXPECT_TRUE(cm.waitForLog("has no handler; the request is refused.\n")) << cm.logText();

    // Named by this host's official name, which the configuration's central-manager list holds.
    ASSERT_TRUE(cm.request(NegotiatorChild::UNIX, 169, daemonsRunHere, nullptr, nullptr, &error)) << error;
    EXPECT_TRUE(cm.waitForLog(kServed)) << cm.logText();
    std::string log = cm.logText();
    EXPECT_EQ(count(log, kServed), 1) << log;
    EXPECT_TRUE(has(log, "for transaction CMnotify")) << log;
    EXPECT_TRUE(cm.child().running());
    int status = cm.stop();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << cm.output();
}

TEST(NegotiatorDaemonTest, RefusesWhatItCannotRunWith) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        bool config;
        const char* text;
    } cases[] = {
        {"unknown argument", {"-f", "-x"}, true, "\"-x\" is not an argument of this daemon."},
        {"-c without its directory",
         {"-f", "-c"},
         true,
         "Usage: Gantr_negotiator [-f] [-n name] [-c directory] [-C value]"},
        {"-n of a name the host table does not hold",
         {"-f", "-n", "gn-nowhere"},
         true,
         "Gantr_negotiator: -n gn-nowhere: the host table"},
        {"no configuration", {"-f"}, false, "cannot read the configuration file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NegotiatorChild cm;
        std::string out = cm.dir().file("refused.out");
        std::vector<std::string> env = {c.config ? cm.dir().configEnv() : "GANTR_CONFIG=" + cm.dir().file("none.cfg")};
        ASSERT_TRUE(cm.child().start(NegotiatorChild::program(), c.args, env, out));
        ASSERT_TRUE(cm.child().wait(60000));
        int status = cm.child().status();
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
        EXPECT_TRUE(has(DaemonChild::slurp(out), c.text)) << DaemonChild::slurp(out);
    }
}

// SIGHUP reads the configuration again: with a positive interval in the dispatch thread, with
// interval 0 in the signal's thread; the daemon goes on serving either way.
TEST(NegotiatorDaemonTest, SighupReadsTheConfigurationAgainAndKeepsServing) {
    const char reread[] = "Re reading config file\n";
    const char deferred[] = "Reconfig is pending, perform the reconfig in the dispatch thread.\n";
    struct Case {
        const char* interval;
        int deferred;
    } cases[] = {{"NEGOTIATOR_INTERVAL = 30\n", 1}, {"NEGOTIATOR_INTERVAL = 0\n", 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.interval);
        NegotiatorChild cm;
        ASSERT_TRUE(cm.useHere()) << cm.error();
        cm.configure(c.interval, "", "D_FULLDEBUG D_COMMAND D_SCHED");
        ASSERT_TRUE(cm.start()) << cm.error();
        ASSERT_EQ(count(cm.logText(), reread), 0);

        ASSERT_EQ(::kill(cm.child().pid(), SIGHUP), 0);
        EXPECT_TRUE(cm.waitForLog(reread)) << cm.logText();
        std::string error;
        ASSERT_TRUE(cm.request(NegotiatorChild::STREAM, 169, daemonsRunHere, nullptr, nullptr, &error)) << error;
        EXPECT_TRUE(cm.waitForLog(kServed)) << cm.logText();
        EXPECT_EQ(count(cm.logText(), reread), 1);
        EXPECT_EQ(count(cm.logText(), deferred), c.deferred);
        EXPECT_EQ(count(cm.logText(), "GANTR_NEGOTIATOR STARTING UP"), 1);

        int status = cm.stop();
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << cm.output();
    }
}

// A stop that comes while the machine monitor walks the machines: the stop waits for the pass
// (and stops the other timers) before the exit frees the machine index, its locks and the
// configuration that the pass reads, and the daemon exits with 0 and no sanitizer report. The
// monitor runs every second over many machines, with every lock logged so that a pass lasts;
// each round stops the daemon as soon as a pass has begun.
TEST(NegotiatorDaemonTest, AStopDuringAMachineMonitorPassWaitsForThePass) {
    std::string stanzas;
    for (int i = 0; i < 400; i++) stanzas += "gn-mon-" + std::to_string(i) + ": type = machine\n";
    for (int round = 0; round < 4; round++) {
        SCOPED_TRACE(round);
        NegotiatorChild cm;
        cm.configure("MACHINE_UPDATE_INTERVAL = 1\n", stanzas, "D_FULLDEBUG D_LOCK");
        ASSERT_TRUE(cm.start()) << cm.error();
        ASSERT_TRUE(cm.waitForLog("Entering Monitor Machines interval - 1 secs \n", 0, 30000)) << cm.logText();
        const int status = cm.stop(SIGTERM);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << cm.output();
        EXPECT_EQ(cm.output().find("Sanitizer"), std::string::npos) << cm.output();
        EXPECT_TRUE(has(cm.logText(), "Killed by SIGTERM\n"));
    }
}
