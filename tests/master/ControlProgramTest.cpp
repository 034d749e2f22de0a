// The administrator's control requests to the built Gantr_master, over TCP with MUNGE
// credentials as gnctl sends them. The master runs as root with a private munged; its central
// manager, job-queue and execution daemons are recording stand-ins that it starts (or, with -n,
// that the test starts), listening on their configured ports. Elsewhere than as root these
// tests skip.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "master/MasterRun.h"
#include "model/Element.h"
#include "model/TypeCodes.h"
#include "stream/GnSocket.h"
#include "stream/GnStream.h"
#include "support/DaemonChild.h"
#include "support/DaemonStandIn.h"
#include "support/MungeDaemon.h"
#include "support/ScriptedPeer.h"
#include "support/Waiting.h"
#include "support/XdrWords.h"
#include "trans/CtlParms.h"
#include "trans/PeerIdentity.h"
#include "trans/TransSettings.h"

namespace {

#define NEED_ROOT()                                                                                     \
    do {                                                                                                \
        if (!MasterRun::isRoot()) GTEST_SKIP() << "Gantr_master runs as root: start the tests as root"; \
    } while (0)

constexpr int kNoReply = INT_MIN;

class ControlProgramTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { munge = MungeDaemon::startedOrNull(); }
    static void TearDownTestSuite() {
        delete munge;
        munge = nullptr;
    }
    void SetUp() override {
        if (munge) TransSettings::current().munge_socket = munge->socket();
    }
    void TearDown() override { TransSettings::current().munge_socket.clear(); }
    static MungeDaemon* munge;
};
MungeDaemon* ControlProgramTest::munge = nullptr;

// A master whose machine is the central manager, with stand-ins as its three daemons.
struct ControlRun {
    MasterRun run;
    DaemonStandIn cm{run.dir().file("negotiator")};
    DaemonStandIn schedd{run.dir().file("schedd")};
    DaemonStandIn startd{run.dir().file("startd")};
    int cm_port = ClusterDir::freePort(SOCK_STREAM, INADDR_ANY);
    int schedd_port = ClusterDir::freePort(SOCK_STREAM, INADDR_ANY);
    int startd_port = ClusterDir::freePort(SOCK_STREAM, INADDR_ANY);
    pid_t pid = -1;

    // The job-queue and execution daemons run here as asked; extra lines win.
    void configure(bool schedd_here, bool startd_here, const std::string& extra = "") {
        cm.control("listen " + std::to_string(cm_port) + "\n");
        schedd.control("listen " + std::to_string(schedd_port) + "\n");
        startd.control("listen " + std::to_string(startd_port) + "\n");
        auto flag = [](bool on) { return on ? "TRUE" : "FALSE"; };
        run.writeConfig("CENTRAL_MANAGER_LIST = " + MasterRun::hostName() + "\nNEGOTIATOR = " + cm.path() +
                            "\nNEGOTIATOR_LOG = " + run.dir().file("log/NegotiatorLog") +
                            "\nNEGOTIATOR_STREAM_PORT = " + std::to_string(cm_port) + "\nSCHEDD = " + schedd.path() +
                            "\nSCHEDD_LOG = " + run.dir().file("log/ScheddLog") +
                            "\nSCHEDD_STREAM_PORT = " + std::to_string(schedd_port) + "\nSTARTD = " + startd.path() +
                            "\nSTARTD_LOG = " + run.dir().file("log/StartdLog") +
                            "\nSTARTD_STREAM_PORT = " + std::to_string(startd_port) + "\nSTARTER = " + startd.path() +
                            "\nSTARTER_LOG = " + run.dir().file("log/StarterLog") + "\n" + extra,
                        std::string("default: type = machine\n    schedd_runs_here = ") + flag(schedd_here) +
                            "\n    startd_runs_here = " + flag(startd_here) + "\n");
    }
    bool start(const std::vector<std::string>& args = {"-f"}) {
        pid = run.start(args, {"GANTREL_MUNGE_SOCKET=" + TransSettings::current().munge_socket.str()});
        return pid > 0 && run.waitListening();
    }

    // One control request; the integer answer, or kNoReply when none came.
    int control(int code, const std::vector<std::string>& classes = {}, const std::string& event = "",
                const char* record_user = nullptr) {
        return send([&](GnStream& s) {
            CtlParms p;
            p.get_ref(nullptr);
            p.control_code = code;
            for (const std::string& c : classes) p.classList.insert(string(c.c_str()));
            p.event_name = event.c_str();
            if (record_user) p.user_name = record_user;
            return p.route(s) != 0;
        });
    }
    int send(const std::function<bool(GnStream&)>& body) {
        ScriptedPeer::Reply r = ScriptedPeer::order("127.0.0.1", run.streamPort(), 71, body);
        if (!r.answered) return kNoReply;
        return static_cast<int>(r.words[0]);
    }
    std::string receipt(const char* name) const {
        return std::string("Got ") + name + " command from \"root\" with uid = 0 on machine \"";
    }
};

bool gone(pid_t p) {
    return waitUntil([p] { return ::kill(p, 0) != 0; }, 30000);
}

bool killedBySigkill(int status) { return status != -1 && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL; }

std::vector<std::string> commandLine(pid_t pid) {
    std::string text = slurp("/proc/" + std::to_string(pid) + "/cmdline");
    std::vector<std::string> words;
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find('\0', at);
        if (end == std::string::npos) end = text.size();
        words.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return words;
}

}  // namespace

// An administrator's SHUTDOWN: reply 0, the receipt line, the daemons stopped and the master
// ended with status 0. Parameters that do not decode are only logged.
TEST_F(ControlProgramTest, ShutdownStopsTheDaemonsAndTheMaster) {
    NEED_ROOT();
    ASSERT_NE(munge, nullptr);
    ControlRun r;
    r.configure(true, true);
    ASSERT_TRUE(r.start()) << r.run.err() << r.run.log();
    ASSERT_TRUE(r.cm.waitListening() && r.schedd.waitListening() && r.startd.waitListening()) << r.run.log();
    // An administrator's parameters that do not decode get no reply.
    EXPECT_EQ(r.send([](GnStream& s) {
        ElementInt not_a_record(1);
        return not_a_record.route(s) != 0;
    }),
              kNoReply);
    ASSERT_TRUE(r.run.waitLog("Master: Cannot receive command parameters, command not executed.\n")) << r.run.log();
    EXPECT_EQ(r.control(CtlParms::CTL_STOP), 0);
    EXPECT_EQ(r.run.exitStatus(r.pid), 0) << r.run.log();
    const std::string log = r.run.log();
    EXPECT_NE(log.find(r.receipt("SHUTDOWN")), std::string::npos) << log;
    EXPECT_NE(log.find("Master shutting down now.\n"), std::string::npos) << log;
    for (const DaemonStandIn* d : {&r.cm, &r.schedd, &r.startd}) EXPECT_TRUE(gone(d->run(1).pid)) << d->path();
}

// Only the connection's authenticated user counts, and before anything of the body is read:
// root, not in GANTR_ADMIN, is refused although the record names the administrator, and so is a
// first record that announces 64 MB of which only the header and a few words ever come (the
// answer -1 comes while the rest is still awaited). A connection without a valid credential
// reaches no handler. The master runs on.
TEST_F(ControlProgramTest, OnlyTheAuthenticatedAdministratorIsServedBeforeTheBodyIsRead) {
    NEED_ROOT();
    ASSERT_NE(munge, nullptr);
    ControlRun r;
    r.configure(true, true, "GANTR_ADMIN = nobody\n");
    ASSERT_TRUE(r.start()) << r.run.err() << r.run.log();
    const std::string refused =
        " refused: the sender is not an administrator; the sender is root (uid 0, MUNGE credential";
    EXPECT_EQ(r.control(CtlParms::CTL_STOP, {}, "", "nobody"), -1);
    ASSERT_TRUE(r.run.waitLog("Command 71 (Control) from ")) << r.run.log();
    ASSERT_TRUE(r.run.waitLog(refused)) << r.run.log();

    {
        string error;
        GnSocket* sock = GnSocket::connectTcp("127.0.0.1", r.run.streamPort(), 10000, &error);
        ASSERT_NE(sock, nullptr) << error.c_str();
        GnStream s(sock, 30000);
        string cred;
        ASSERT_TRUE(PeerIdentity::encodeCredential(cred, error)) << error.c_str();
        // The header, then the start of control parameters whose first text claims 32 MB.
        const Words w = Words().str(cred.c_str()).i(203).i(71).i(GN_CONTEXT).i(GN_CTL_PARMS).i(0x2000000);
        std::vector<uint32_t> raw = {htonl(64u << 20)};  // a fragment of 64 MB, not the record's last
        for (uint32_t v : w.w) raw.push_back(htonl(v));
        ASSERT_EQ(::write(sock->fd(), raw.data(), raw.size() * 4), static_cast<ssize_t>(raw.size() * 4));
        s.decode();
        int answer = 0;
        ASSERT_TRUE(s.skiprecord() && s.route(answer)) << r.run.log();
        EXPECT_EQ(answer, -1);
    }
    ASSERT_TRUE(waitUntil([&] { return MasterRun::count(r.run.log(), refused) == 2; }, 30000)) << r.run.log();

    {
        string error;
        GnSocket* sock = GnSocket::connectTcp("127.0.0.1", r.run.streamPort(), 10000, &error);
        ASSERT_NE(sock, nullptr) << error.c_str();
        GnStream s(sock, 10000);
        // An empty credential, as on a Unix socket, over TCP.
        ASSERT_EQ(PeerIdentity::writeHeader(s, true, 71, error), 1) << error.c_str();
        CtlParms p;
        p.get_ref(nullptr);
        p.control_code = CtlParms::CTL_STOP;
        ASSERT_TRUE(p.route(s) && s.endofrecord(TRUE));
        s.decode();
        int answer = 0;
        EXPECT_FALSE(s.skiprecord() && s.route(answer));
    }
    // The refusal itself is not logged: the earlier refusals of this source within the minute
    // hold its line back. What shows is that it reached nothing: the master runs on and no
    // control command was taken.
    EXPECT_EQ(r.run.wait(r.pid, 300), -1);
    const std::string log = r.run.log();
    EXPECT_EQ(MasterRun::count(log, refused), 2u);
    EXPECT_EQ(log.find("Received Control command"), std::string::npos) << log;
    EXPECT_EQ(log.find("Cannot receive command parameters"), std::string::npos) << log;
    EXPECT_EQ(log.find(" command from \""), std::string::npos) << log;
    EXPECT_EQ(log.find("Master shutting down now."), std::string::npos) << log;
    kill(r.pid, SIGTERM);
    EXPECT_EQ(r.run.exitStatus(r.pid), 0);
}

// RECONFIG tells the running daemons (SIGHUP); RECYCLE stops them and executes MASTER with
// "-r": the new master replaces the old process, starts the daemons again and serves requests.
TEST_F(ControlProgramTest, ReconfigAndRecycle) {
    NEED_ROOT();
    ASSERT_NE(munge, nullptr);
    ControlRun r;
    r.configure(true, true);
    ASSERT_TRUE(r.start()) << r.run.err() << r.run.log();
    ASSERT_TRUE(r.cm.waitRuns(1) && r.schedd.waitRuns(1) && r.startd.waitRuns(1)) << r.run.log();

    EXPECT_EQ(r.control(CtlParms::CTL_RECONFIG), 0);
    for (const DaemonStandIn* d : {&r.cm, &r.schedd, &r.startd})
        EXPECT_TRUE(waitUntil([&] { return !d->hups().empty(); }, 30000)) << d->path() << r.run.log();
    EXPECT_NE(r.run.log().find(r.receipt("RECONFIG")), std::string::npos);

    EXPECT_EQ(r.control(CtlParms::CTL_RECYCLE), 0);
    // The new image forks and its child kills the process it replaced.
    EXPECT_TRUE(killedBySigkill(r.run.wait(r.pid))) << r.run.log();
    ASSERT_TRUE(r.cm.waitRuns(2) && r.schedd.waitRuns(2) && r.startd.waitRuns(2)) << r.run.log();
    ASSERT_TRUE(r.run.waitListening()) << r.run.log();
    EXPECT_NE(r.run.log().find(r.receipt("RECYCLE")), std::string::npos);
    bool recycled = false;
    for (pid_t p : r.run.usingConfig())
        recycled = recycled || commandLine(p) == std::vector<std::string>{"Gantr_master", "-r"};
    EXPECT_TRUE(recycled);

    EXPECT_EQ(r.control(CtlParms::CTL_STOP), 0);
    EXPECT_TRUE(waitUntil([&] { return r.run.usingConfig().empty(); }, 30000));
}

// A recycle whose exec fails logs why and shuts the master down (status 0).
TEST_F(ControlProgramTest, RecycleWhoseExecFailsShutsTheMasterDown) {
    NEED_ROOT();
    ASSERT_NE(munge, nullptr);
    ControlRun r;
    // Executable, but no program the system can run.
    const std::string bad = r.run.dir().file("not-a-program");
    std::ofstream(bad) << "not a program\n";
    chmod(bad.c_str(), 0755);
    r.configure(false, true, "MASTER = " + bad + "\n");
    ASSERT_TRUE(r.start()) << r.run.err() << r.run.log();
    ASSERT_TRUE(r.startd.waitRuns(1));
    EXPECT_EQ(r.control(CtlParms::CTL_RECYCLE), 0);
    EXPECT_EQ(r.run.exitStatus(r.pid), 0) << r.run.log();
    const std::string log = r.run.log();
    EXPECT_NE(log.find("Error: Exec of \"Gantr_master\" on \""), std::string::npos) << log;
    EXPECT_NE(log.find("\" failed - errno = 8. Gantrel will be terminated.\n"), std::string::npos) << log;
    EXPECT_TRUE(gone(r.startd.run(1).pid));
}

// Every code from an administrator: reply 0 and its receipt line; the relays reach the central
// manager and the local daemons, the records with their classes and event name; the codes
// without an action only log the "unknown" line.
TEST_F(ControlProgramTest, CodesAreRelayedToTheCentralManagerAndTheLocalDaemons) {
    NEED_ROOT();
    ASSERT_NE(munge, nullptr);
    ControlRun r;
    r.configure(true, true, "MASTER_LOG_BUFFER = 65536\n");
    ASSERT_TRUE(r.start()) << r.run.err() << r.run.log();
    ASSERT_TRUE(r.cm.waitListening() && r.schedd.waitListening() && r.startd.waitListening()) << r.run.log();

    for (int code : {0, 9, 16, 17, 18, 20, -1}) EXPECT_EQ(r.control(code), 0) << code;
    // The receipt line follows the reply.
    EXPECT_TRUE(waitUntil(
        [&] {
            return MasterRun::count(r.run.log(), "Got unknown command from \"root\" with uid = 0 on machine \"") == 7;
        },
        30000))
        << r.run.log();

    struct Case {
        int code;
        std::vector<std::string> classes;
        const char* event;
        const char* name;
        const char* line = nullptr;  // logged besides the receipt line
    } cases[] = {
        {4, {}, "", "DRAIN"},
        {5, {}, "", "DRAINSTARTD"},
        {6, {}, "", "DRAINSCHEDD"},
        {7, {}, "", "DRAINCLASS", "Class list for DrainClassCommand is empty, not sending DrainClassCommand to CM\n"},
        {7, {"small", "large"}, "", "DRAINCLASS"},
        {8, {}, "", "FLUSH"},
        {10, {}, "", "SUSPEND"},
        {11, {}, "", "RESUME"},
        {12, {}, "", "RESUMESTARTD"},
        {13, {}, "", "RESUMESCHEDD"},
        {14, {"small"}, "", "RESUMECLASS"},
        {15, {}, "nightly", "CAPTURE"},
        // The master's own buffered lines go to its log first.
        {19, {}, "", "DUMPLOGS", "=== Start of buffered log lines ==="},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(r.control(c.code, c.classes, c.event), 0) << c.name;
        EXPECT_TRUE(r.run.waitLog(r.receipt(c.name))) << c.name;
        if (c.line) {
            EXPECT_TRUE(r.run.waitLog(c.line)) << c.name;
        }
    }
    // What each peer got, by command: the drains and resumes of the execution daemon go through
    // the central manager, those of the job-queue daemon to it directly.
    struct Arrival {
        const DaemonStandIn* peer;
        int command;
        std::vector<std::string> lines;
    } arrivals[] = {
        {&r.cm, 45, {"root", "root"}},
        {&r.cm, 46, {"root", "root"}},
        {&r.cm, 47, {"root"}},
        {&r.cm, 85, {"root code 7 event  classes small,large"}},
        {&r.cm, 86, {"root code 14 event  classes small"}},
        {&r.cm, 170, {"root"}},
        {&r.schedd, 45, {"root"}},
        {&r.schedd, 46, {"root"}},
        {&r.schedd, 170, {"root"}},
        {&r.startd, 48, {"root"}},
        {&r.startd, 61, {"root code 15 event nightly classes "}},
        {&r.startd, 170, {"root"}},
    };
    for (const Arrival& a : arrivals) {
        EXPECT_TRUE(a.peer->waitRequests(a.command, a.lines.size())) << a.peer->path() << " " << a.command;
    }
    for (const Arrival& a : arrivals)
        EXPECT_EQ(a.peer->requests(a.command), a.lines) << a.peer->path() << " " << a.command;
    // Nothing else: every line is the port's or one of the requests above (besides the active
    // job-queue daemon list the master asks for, which holds the central-manager role).
    EXPECT_EQ(r.cm.requests().size() - r.cm.requests(14).size(), 1u + 8u);
    EXPECT_EQ(r.schedd.requests().size(), 1u + 3u);
    EXPECT_EQ(r.startd.requests().size(), 1u + 3u);
    kill(r.pid, SIGTERM);
    EXPECT_EQ(r.run.exitStatus(r.pid), 0);
}

// Without a job-queue daemon DRAINSCHEDD and RESUMESCHEDD send nothing, and the log dump goes to
// the central manager and the execution daemon only. The job-queue daemon's port is served by a
// recording stand-in of the test's own.
TEST_F(ControlProgramTest, NoJobQueueDaemonGetsNothing) {
    NEED_ROOT();
    ASSERT_NE(munge, nullptr);
    ControlRun r;
    r.configure(false, true);
    ASSERT_TRUE(r.start()) << r.run.err() << r.run.log();
    DaemonChild schedd;
    ASSERT_TRUE(schedd.start(r.schedd.path(), {},
                             {"GANTREL_MUNGE_SOCKET=" + TransSettings::current().munge_socket.str()},
                             r.run.dir().file("schedd.out")));
    ASSERT_TRUE(r.schedd.waitListening() && r.cm.waitListening() && r.startd.waitListening()) << r.run.log();
    EXPECT_EQ(r.control(CtlParms::CTL_DRAIN_SCHEDD), 0);
    EXPECT_EQ(r.control(CtlParms::CTL_RESUME_SCHEDD), 0);
    EXPECT_EQ(r.control(CtlParms::CTL_DUMPLOGS), 0);
    EXPECT_TRUE(r.cm.waitRequests(170, 1) && r.startd.waitRequests(170, 1)) << r.run.log();
    EXPECT_NE(r.run.log().find(r.receipt("DRAINSCHEDD")), std::string::npos);
    EXPECT_NE(r.run.log().find("void Master::sendDumplogsCommand(): The logging buffer is disabled.\n"),
              std::string::npos);
    EXPECT_EQ(r.run.wait(r.pid, 300), -1);
    EXPECT_EQ(r.schedd.requests(), std::vector<std::string>{"listening " + std::to_string(r.schedd_port)});
    kill(r.pid, SIGTERM);
    EXPECT_EQ(r.run.exitStatus(r.pid), 0);
}

// With -n the master starts no daemon (the test's stand-ins serve the ports): DRAIN, RESUME and
// DUMPLOGS send nothing and dump nothing, while FLUSH, SUSPEND, CAPTURE and the class codes
// relay. Each queue sends in order, so what is missing before a later arrival was never sent.
TEST_F(ControlProgramTest, WithMinusNOnlyTheOtherRelaysSend) {
    NEED_ROOT();
    ASSERT_NE(munge, nullptr);
    ControlRun r;
    r.configure(true, true, "MASTER_LOG_BUFFER = 65536\n");
    DaemonChild peers[3];
    const DaemonStandIn* standins[3] = {&r.cm, &r.schedd, &r.startd};
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(peers[i].start(standins[i]->path(), {},
                                   {"GANTREL_MUNGE_SOCKET=" + TransSettings::current().munge_socket.str()},
                                   r.run.dir().file("peers.out")));
    for (const DaemonStandIn* d : standins) ASSERT_TRUE(d->waitListening()) << d->path();
    ASSERT_TRUE(r.start({"-f", "-n"})) << r.run.err() << r.run.log();

    for (int code : {4, 5, 6, 11, 12, 13, 19}) EXPECT_EQ(r.control(code), 0) << code;
    EXPECT_EQ(r.control(CtlParms::CTL_FLUSH), 0);
    EXPECT_EQ(r.control(CtlParms::CTL_SUSPEND), 0);
    EXPECT_EQ(r.control(CtlParms::CTL_CAPTURE, {}, "nightly"), 0);
    EXPECT_EQ(r.control(CtlParms::CTL_DRAIN_CLASS, {"small"}), 0);
    EXPECT_EQ(r.control(CtlParms::CTL_RESUME_CLASS, {"small"}), 0);
    EXPECT_TRUE(r.cm.waitRequests(47, 1) && r.cm.waitRequests(85, 1) && r.cm.waitRequests(86, 1)) << r.run.log();
    EXPECT_TRUE(r.startd.waitRequests(48, 1) && r.startd.waitRequests(61, 1)) << r.run.log();
    // The master holds the central-manager role: it also asks for the active job-queue daemons.
    EXPECT_EQ(r.cm.requests().size() - r.cm.requests(14).size(), 1u + 3u);
    EXPECT_EQ(r.startd.requests().size(), 1u + 2u);
    EXPECT_EQ(r.schedd.requests().size(), 1u);
    const std::string log = r.run.log();
    EXPECT_NE(log.find(r.receipt("DUMPLOGS")), std::string::npos) << log;
    EXPECT_EQ(log.find("=== Start of buffered log lines ==="), std::string::npos);
    EXPECT_EQ(log.find("sendDumplogsCommand"), std::string::npos);
    kill(r.pid, SIGTERM);
    EXPECT_EQ(r.run.exitStatus(r.pid), 0);
}
