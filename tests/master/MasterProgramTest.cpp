// The built Gantr_master as a real program, started as root on a configuration in a temporary
// directory. Starting it needs root: elsewhere these tests skip.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "api/Version.h"
#include "master/Master.h"
#include "master/MasterRun.h"
#include "stream/GnSocket.h"
#include "stream/GnStream.h"
#include "support/MungeDaemon.h"
#include "support/PlainUser.h"
#include "trans/NetProcess.h"
#include "trans/PeerIdentity.h"
#include "trans/TransSettings.h"

namespace {

const char kUsage[] = "Usage: Gantr_master [-f] [-n] [-t] [-d] [-q] [-v] [-V]\n";

#define NEED_ROOT()                                                                                     \
    do {                                                                                                \
        if (!MasterRun::isRoot()) GTEST_SKIP() << "Gantr_master runs as root: start the tests as root"; \
    } while (0)

}  // namespace

TEST(MasterProgramTest, BadOptionsPrintTheUsageLineAndExitOne) {
    NEED_ROOT();
    const std::vector<std::vector<std::string>> cases = {
        {"-"},                                 // no letter
        {"-z"},                                // a letter outside the table
        {"word"},                              // not an option
        {"-f", "-n", "-t", "-d", "-q", "-r"},  // six arguments
        {"-n", "-f", "-t", "-d", "-q", "-r"},  // six, and the master forked first
        {"-f", "-C"},                          // -C without its value
    };
    for (const auto& args : cases) {
        MasterRun run;
        run.writeConfig();
        pid_t pid = run.start(args);
        ASSERT_GT(pid, 0);
        std::string shown = args[0] + (args.size() > 1 ? " ... (" + std::to_string(args.size()) + ")" : "");
        EXPECT_EQ(run.exitStatus(pid), 1) << shown;
        EXPECT_EQ(MasterRun::count(run.err(), kUsage), 1u) << shown << ": " << run.err();
        EXPECT_EQ(run.out(), "") << shown;
    }
}

TEST(MasterProgramTest, VersionBannerIsOneLineBeforeAnyConfiguration) {
    NEED_ROOT();
    MasterRun run;
    // A file that cannot be read as a configuration: -v never reads it.
    run.writeConfig("  not a line of a configuration\n");
    pid_t pid = run.start({"-f", "-v"});
    ASSERT_GT(pid, 0);
    EXPECT_EQ(run.exitStatus(pid), 0);
    std::string out = run.out();
    EXPECT_EQ(MasterRun::count(out, "\n"), 1u) << out;
    EXPECT_EQ(out.rfind("Gantr_master     ", 0), 0u) << out;
    // The operating system is this machine's own, as it names itself.
    EXPECT_NE(out.find("  " + gantrel_host_system() + "  203\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("RHEL"), std::string::npos) << out;
    EXPECT_EQ(run.err(), "");
}

TEST(MasterProgramTest, ConfigurationCheckExitsWithoutStarting) {
    NEED_ROOT();
    MasterRun run;
    run.writeConfig();
    pid_t pid = run.start({"-f", "-c"});
    ASSERT_GT(pid, 0);
    EXPECT_EQ(run.exitStatus(pid), 0);
    EXPECT_EQ(run.log(), "");  // no log printer, no listener: the check only
}

// "-fq" as the first argument: the master does not fork; it starts, reads the configuration,
// runs the start-up script of its home and listens on both ports.
TEST(MasterProgramTest, LeadingDashFStopsTheForkAndTheMasterComesUp) {
    NEED_ROOT();
    MasterRun run;
    run.writeConfig();
    // Without an interpreter line: the shell runs it.
    std::string marker = run.dir().file("gnrc-ran");
    {
        std::ofstream gnrc(run.home() + "/.gnrc");
        gnrc << "echo \"$0\" > " << marker << "\n";
    }
    chmod((run.home() + "/.gnrc").c_str(), 0755);
    pid_t pid = run.start({"-fq"});
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(run.waitListening()) << run.err() << run.log();
    EXPECT_TRUE(MasterRun::children(pid).empty());
    EXPECT_EQ(slurp(marker), run.home() + "/.gnrc\n");
    // Both listeners reported before the write lock was granted, and the datagram port is open.
    ASSERT_TRUE(run.waitLog("Got listening_count write lock")) << run.log();
    std::string log = run.log();
    EXPECT_NE(log.find("Initialized lock listening_count as held for read by 2 readers."), std::string::npos);
    EXPECT_EQ(MasterRun::count(log.substr(0, log.find("Got listening_count write lock")),
                               "Releasing lock on listening_count."),
              2u)
        << log;
    int udp = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(run.dgramPort()));
    EXPECT_NE(bind(udp, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);  // the master holds it
    close(udp);
    kill(pid, SIGKILL);
    run.wait(pid);
}

// "-n -f": the master forks, and the parent waits for the child (with -n no start-up report
// releases it); a child that ends first passes on its end.
TEST(MasterProgramTest, WithoutLeadingDashFTheMasterForksAndTheParentWaits) {
    NEED_ROOT();
    MasterRun run;
    run.writeConfig();
    pid_t parent = run.start({"-n", "-f"});
    ASSERT_GT(parent, 0);
    ASSERT_TRUE(run.waitListening()) << run.err() << run.log();
    std::vector<pid_t> kids = MasterRun::children(parent);
    ASSERT_EQ(kids.size(), 1u);
    EXPECT_EQ(run.wait(parent, 200), -1);  // still waiting
    kill(kids[0], SIGKILL);
    EXPECT_EQ(run.exitStatus(parent), 1);
}

// The master ends at once (exit(1) while running): the log buffer's lines are written out
// before printing stops.
TEST(MasterProgramTest, CommunicationDirectoryNotWritableByAllStopsTheMaster) {
    NEED_ROOT();
    MasterRun run;
    chmod(run.comm().c_str(), 0755);
    run.writeConfig("MASTER_LOG_BUFFER = 65536\n");
    pid_t pid = run.start({"-f"});
    ASSERT_GT(pid, 0);
    EXPECT_EQ(run.exitStatus(pid), 1);
    std::string log = run.log();
    size_t dump = log.find("=== Start of buffered log lines ===\n");
    ASSERT_NE(dump, std::string::npos) << log;
    EXPECT_NE(log.find("Reporting communication directory access problem to administrators.\n", dump),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("Access is not permitted for all users to the communication directory " + run.comm() +
                       " specified by the COMM configuration keyword. errno=13 [Permission denied]\n"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("with this communication directory access problem.\n"), std::string::npos);
    EXPECT_NE(log.find("The \"COMM\" keyword in the configuration file must be changed on "), std::string::npos);
    EXPECT_NE(log.find("Reporting communication directory access problem to administrators.\n"), std::string::npos);
}

TEST(MasterProgramTest, ListenerThatCannotOpenStopsTheMaster) {
    NEED_ROOT();
    MasterRun run;
    run.writeConfig();
    int busy = socket(AF_INET, SOCK_STREAM, 0);
    int on = 1;
    setsockopt(busy, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(run.streamPort()));
    ASSERT_EQ(bind(busy, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(listen(busy, 1), 0);
    // -n: no start-up report, whose port check would refuse the start first.
    pid_t pid = run.start({"-f", "-n"});
    ASSERT_GT(pid, 0);
    // An orderly shutdown, although the datagram listener opened.
    EXPECT_EQ(run.exitStatus(pid), 0);
    close(busy);
    std::string log = run.log();
    EXPECT_NE(log.find("Cannot listen on port " + std::to_string(run.streamPort())), std::string::npos) << log;
}

// A request over the wire for a number whose entry is empty reaches no driver: the master logs
// it and closes the connection without an answer.
TEST(MasterProgramTest, RequestForAnEmptyEntryRunsNothing) {
    NEED_ROOT();
    MungeDaemon munge;
    ASSERT_TRUE(munge.start()) << munge.error();
    TransSettings::current().munge_socket = munge.socket();
    MasterRun run;
    run.writeConfig();
    pid_t pid = run.start({"-f"}, {"GANTREL_MUNGE_SOCKET=" + munge.socket()});
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(run.waitListening()) << run.err() << run.log();
    string error;
    GnSocket* sock = GnSocket::connectTcp("127.0.0.1", run.streamPort(), 10000, &error);
    ASSERT_NE(sock, nullptr) << error.c_str();
    {
        GnStream s(sock, 10000);
        ASSERT_EQ(PeerIdentity::writeHeader(s, false, 45, error), 1) << error.c_str();
        ASSERT_TRUE(s.endofrecord(TRUE));
        s.decode();
        int answer = 0;
        EXPECT_FALSE(s.skiprecord() && s.route(answer));
    }
    EXPECT_TRUE(run.waitLog("Command 45 (Drain)")) << run.log();
    EXPECT_NE(run.log().find("has no handler; the request is refused."), std::string::npos);
    kill(pid, SIGKILL);
    run.wait(pid);
}

TEST(MasterProgramTest, UnprivilegedStartIsRefusedWithAnErrorLogEntry) {
    NEED_ROOT();
    PlainUser user;
    std::string why;
    ASSERT_TRUE(PlainUser::find(user, why)) << why;
    const std::string master = MasterRun::program();
    MasterRun run;
    run.writeConfig();
    // The unprivileged master reaches the directory and writes its error log there.
    chmod(run.dir().path().c_str(), 0711);
    { std::ofstream(run.errorLog()).flush(); }
    chmod(run.errorLog().c_str(), 0666);
    pid_t pid = run.start({"-f"}, {}, &user, master);
    ASSERT_GT(pid, 0);
    int status = run.exitStatus(pid);
    ASSERT_NE(status, 127) << "the program cannot be executed as " << user.name << ": " << master;
    EXPECT_EQ(status, 1);
    EXPECT_EQ(run.err(), "The Gantr_master binary must be owned by root and have its set-user-id bit set.\n");
    std::string entry = slurp(run.errorLog());
    EXPECT_NE(entry.find(" master/Master:"), std::string::npos) << entry;
    EXPECT_NE(entry.find(master + " owner must be root, and set-user-id bit set. Exiting.\n"), std::string::npos)
        << entry;
    EXPECT_EQ(run.log(), "");
}

// The banner and the version listing start nothing: any user may ask for them (gnctl version
// runs the master so); anything more is refused as above.
TEST(MasterProgramTest, AnyUserMayAskForTheVersions) {
    NEED_ROOT();
    PlainUser user;
    std::string why;
    ASSERT_TRUE(PlainUser::find(user, why)) << why;
    MasterRun run;
    run.writeConfig();
    chmod(run.dir().path().c_str(), 0755);
    chmod(run.config().c_str(), 0644);
    pid_t pid = run.start({"-v"}, {}, &user);
    ASSERT_GT(pid, 0);
    EXPECT_EQ(run.exitStatus(pid), 0) << run.err();
    EXPECT_EQ(run.out().rfind("Gantr_master     ", 0), 0u) << run.out();
    EXPECT_EQ(run.err(), "");
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{{"-v", "-n"}, {"-f", "-q"}}) {
        pid = run.start(args, {}, &user);
        ASSERT_GT(pid, 0);
        EXPECT_EQ(run.exitStatus(pid), 1) << args[0];
        EXPECT_EQ(run.err(), "The Gantr_master binary must be owned by root and have its set-user-id bit set.\n");
    }
}

TEST(MasterVersions, OnlyReportOptionsAreReportsOnly) {
    const struct {
        std::vector<std::string> args;
        bool only;
    } cases[] = {
        {{"-v"}, true},        {{"-f", "-V"}, true},
        {{"-q", "-E"}, true},  {{"-Vx"}, true},
        {{}, false},           {{"-f"}, false},
        {{"-V", "-n"}, false}, {{"-V", "-c"}, false},
        {{"-V", "x"}, false},  {{"-V", "-C", "/tmp"}, false},
    };
    for (const auto& c : cases) {
        std::vector<std::string> words = {"Gantr_master"};
        words.insert(words.end(), c.args.begin(), c.args.end());
        std::vector<char*> argv;
        for (std::string& w : words) argv.push_back(w.data());
        argv.push_back(nullptr);
        EXPECT_EQ(Master::versionsOnly(static_cast<int>(words.size()), argv.data()), c.only) << words.size();
    }
}

// ---------------------------------------------------------------------------------------------
// The configuration reading

// Environments and settings the master refuses, and their near misses that it accepts. A
// refusal logs its lines (on standard error: the log comes later), one reading logs every
// refusal it meets, and the master shuts down in order: status 0.
TEST(MasterProgramTest, RefusedSettingsLogTheirLinesAndShutTheMasterDown) {
    NEED_ROOT();
    const char* const kVersion = "2512-047 Version ";
    struct Case {
        const char* name;
        std::string lines;
        std::vector<std::string> env, args;
        bool refused;
        std::vector<std::string> logged, error_log;
    } cases[] = {
        {"HEAPKIND",
         "",
         {"HEAPKIND=big"},
         {},
         true,
         {"HEAPKIND = big\n",
          "Gantrel daemons cannot be run with environment variable HEAPKIND set. Gantrel has NOT been started.\n"},
         {}},
        {"another GN_HEAPKIND", "", {"HEAPKIND=big", "GN_HEAPKIND=bigger"}, {}, true, {"HEAPKIND = big\n"}, {}},
        {"HEAPKIND as GN_HEAPKIND", "", {"HEAPKIND=big", "GN_HEAPKIND=big"}, {}, false, {}, {}},
        // -V lists the versions and ends (status 0) without looking at HEAPKIND.
        {"HEAPKIND with -V", "BIN = /opt/gantrel/bin\n", {"HEAPKIND=big"}, {"-V"}, true, {}, {}},
        {"large pages",
         "",
         {"LDRFLAGS=LARGE_PAGE_DATA=Y"},
         {},
         true,
         {"LDRFLAGS = LARGE_PAGE_DATA=Y\n",
          "Gantrel daemons cannot be run with large pages enabled.\n You must disable large pages in your "
          "environment before starting Gantrel.  Gantrel has NOT been started.\n"},
         {}},
        {"no large pages", "", {"LDRFLAGS=large_page_data=n"}, {}, false, {}, {}},
        {"DCE and VKSEC",
         "DCE_ENABLEMENT = TRUE\nSEC_ENABLEMENT = vksec\n",
         {},
         {},
         true,
         {" of Gantrel for Linux does not support DCE security.\nGantrel will be terminated.\n",
          " of Gantrel for Linux does not support VKSEC security.\nGantrel will be terminated.\n"},
         {}},
        {"no such account",
         "GantrUserid = nosuchgantrel\n",
         {},
         {},
         true,
         {"Gantr_master: 2512-712 Gantrel daemons cannot be run while GantrUserid \"nosuchgantrel\" is not in "
          "/etc/passwd file.\nGantrel will be terminated.\n"},
         {}},
        {"MASTER missing",
         "MASTER =\n",
         {},
         {},
         true,
         {"MASTER not specified in config file.\nGantrel will be terminated\n"},
         {"MASTER not specified in config file. Exiting\n"}},
        {"MASTER not executable",
         "MASTER = /etc/passwd\n",
         {},
         {},
         true,
         {"MASTER=/etc/passwd: cannot execute, accessx rc = -1, errno = 13\nGantrel will be terminated\n"},
         {"MASTER=/etc/passwd: cannot execute. Exiting\n"}},
        {"MASTER_LOG missing",
         "MASTER_LOG =\n",
         {},
         {},
         true,
         {"MASTER_LOG not specified in config file.\nGantrel will be terminated\n"},
         {"MASTER_LOG not specified in config file. Exiting.\n"}},
        {"GANTR_ADMIN empty",
         "GANTR_ADMIN =\n",
         {},
         {},
         true,
         {"GANTR_ADMIN not specified in config file\nGantrel will be terminated\n"},
         {"GANTR_ADMIN not specified in config file. Exiting\n"}},
        {"not in the machine list",
         "MACHINE_AUTHENTICATE = TRUE\nother: type = machine\n",
         {},
         {},
         true,
         {"Gantrel cannot continue; this host not in machine list\n"},
         {"This machine is not in machine list. Exiting\n"}},
        {"in the machine list",
         "MACHINE_AUTHENTICATE = TRUE\n" + MasterRun::hostName() + ": type = machine\n",
         {},
         {},
         false,
         {},
         {}},
        {"several at once",
         "MASTER =\nGANTR_ADMIN =\n",
         {"HEAPKIND=big"},
         {},
         true,
         {"Gantrel has NOT been started.\n", "MASTER not specified in config file.\n",
          "GANTR_ADMIN not specified in config file\n"},
         {"MASTER not specified in config file. Exiting\n", "GANTR_ADMIN not specified in config file. Exiting\n"}},
    };
    for (const Case& c : cases) {
        MasterRun run;
        run.writeConfig(c.lines);
        std::vector<std::string> args = {"-f"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        pid_t pid = run.start(args, c.env);
        ASSERT_GT(pid, 0) << c.name;
        if (!c.refused) {
            ASSERT_TRUE(run.waitListening()) << c.name << ": " << run.err() << run.log();
            kill(pid, SIGTERM);
        }
        EXPECT_EQ(run.exitStatus(pid), 0) << c.name << ": " << run.err();
        std::string err = run.err();
        for (const std::string& line : c.logged) EXPECT_NE(err.find(line), std::string::npos) << c.name << ": " << err;
        std::string entries = slurp(run.errorLog());
        if (!c.error_log.empty()) {
            EXPECT_NE(entries.find(" master/Master:"), std::string::npos) << c.name << ": " << entries;
        }
        for (const std::string& text : c.error_log)
            EXPECT_NE(entries.find(text), std::string::npos) << c.name << ": " << entries;
        if (std::string(c.name) == "HEAPKIND with -V") {
            EXPECT_EQ(err.find("HEAPKIND"), std::string::npos) << err;
        }
        if (std::string(c.name) == "DCE and VKSEC") {
            EXPECT_EQ(MasterRun::count(err, kVersion), 2u) << err;
        }
        if (!c.refused) {
            EXPECT_EQ(err.find("NOT been started"), std::string::npos) << c.name << ": " << err;
            EXPECT_EQ(err.find("will be terminated"), std::string::npos) << c.name << ": " << err;
            EXPECT_EQ(err.find("cannot continue"), std::string::npos) << c.name << ": " << err;
            EXPECT_EQ(entries, "") << c.name;
        }
    }
}

// SIGINT restarts the daemons and leaves the master running; SIGTERM and SIGQUIT shut it down
// in order, with status 0 and without the buffered log lines.
TEST(MasterProgramTest, TerminatingSignalsShutTheMasterDownWithStatusZero) {
    NEED_ROOT();
    const struct {
        int sig;
        const char* line;
    } cases[] = {
        {SIGTERM, "Received SIGTERM, shutting down master...\n"},
        {SIGQUIT, "Received SIGQUIT, shutting down master...\n"},
    };
    for (const auto& c : cases) {
        MasterRun run;
        run.writeConfig("MASTER_LOG_BUFFER = 65536\n");
        pid_t pid = run.start({"-f"});
        ASSERT_GT(pid, 0);
        ASSERT_TRUE(run.waitListening()) << run.err() << run.log();
        kill(pid, SIGINT);
        ASSERT_TRUE(run.waitLog("Received SIGINT. Killing and restarting all daemons...\n")) << run.log();
        EXPECT_EQ(run.wait(pid, 100), -1);
        kill(pid, c.sig);
        EXPECT_EQ(run.exitStatus(pid), 0) << c.line;
        std::string log = run.log();
        EXPECT_EQ(MasterRun::count(log, c.line), 1u) << log;
        EXPECT_EQ(log.find("=== Start of buffered log lines ==="), std::string::npos) << log;
    }
}

namespace {

// Stands in for the central manager on a loopback port: establishes each connection's identity
// from its first record and keeps its command and the two integers of its body.
class RecordingPeer {
public:
    struct Request {
        int command = -1, first = -1, second = -1;
        std::string user;
    };

    RecordingPeer() {
        string error;
        listener_ = GnSocket::listenTcp("127.0.0.1", 0, 8, &error);
        if (listener_) thread_ = std::thread([this] { serve(); });
    }
    ~RecordingPeer() {
        if (listener_) listener_->shutdown();
        if (thread_.joinable()) thread_.join();
        delete listener_;
    }
    RecordingPeer(const RecordingPeer&) = delete;
    RecordingPeer& operator=(const RecordingPeer&) = delete;

    int port() const { return listener_ ? listener_->localPort() : -1; }
    std::vector<Request> requests() {
        std::lock_guard<std::mutex> g(m_);
        return requests_;
    }
    bool waitFor(size_t n) {
        return waitUntil([&] { return requests().size() >= n; }, 30000);
    }

private:
    void serve() {
        while (GnSocket* sock = listener_->accept()) {
            GnStream s(sock, 10000);
            s.decode();
            string error;
            Request r;
            if (PeerIdentity::readHeader(s, false, "127.0.0.1", error)) {
                r.command = s.commandId();
                r.user = s.userName().c_str();
                if (!s.route(r.first) || !s.route(r.second)) r.first = r.second = -1;
            }
            std::lock_guard<std::mutex> g(m_);
            requests_.push_back(r);
        }
    }

    GnSocket* listener_ = nullptr;
    std::thread thread_;
    std::mutex m_;
    std::vector<Request> requests_;
};

}  // namespace

// A machine that runs neither a job-queue nor an execution daemon tells the central manager so
// (169 with 0 and 0) at every reading of the configuration, on a connection of its own identity.
TEST(MasterProgramTest, MachineWithoutEitherDaemonTellsTheCentralManager) {
    NEED_ROOT();
    MungeDaemon munge;
    ASSERT_TRUE(munge.start()) << munge.error();
    TransSettings::current().munge_socket = munge.socket();
    RecordingPeer cm;
    ASSERT_GT(cm.port(), 0);
    MasterRun run;
    run.writeConfig("CENTRAL_MANAGER_LIST = 127.0.0.1\nNEGOTIATOR_STREAM_PORT = " + std::to_string(cm.port()) + "\n");
    // -n: the central manager's port is in use here, which the start-up report would refuse.
    pid_t pid = run.start({"-f", "-n"}, {"GANTREL_MUNGE_SOCKET=" + munge.socket()});
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(cm.waitFor(1)) << run.err() << run.log();
    ASSERT_TRUE(run.waitListening()) << run.err() << run.log();
    kill(pid, SIGHUP);
    ASSERT_TRUE(cm.waitFor(2)) << run.log();
    for (const RecordingPeer::Request& r : cm.requests()) {
        EXPECT_EQ(r.command, 169);
        EXPECT_EQ(r.first, 0);
        EXPECT_EQ(r.second, 0);
        EXPECT_EQ(r.user, "root");
    }
    EXPECT_NE(run.log().find("Startd and Schedd are both configured to FALSE, updating Central Manager. \n"),
              std::string::npos);
    kill(pid, SIGTERM);
    EXPECT_EQ(run.exitStatus(pid), 0);
    TransSettings::current().munge_socket.clear();
}

// SIGHUP reads the configuration again: a changed value shows in the new reading's traces and
// the start-up script runs again; a refusal at a later reading shuts the running master down.
TEST(MasterProgramTest, HangupReadsTheConfigurationAgain) {
    NEED_ROOT();
    MasterRun run;
    run.writeConfig();
    std::string marker = run.dir().file("gnrc-ran");
    std::ofstream(run.home() + "/.gnrc") << "echo ran >> " << marker << "\n";
    chmod((run.home() + "/.gnrc").c_str(), 0755);
    pid_t pid = run.start({"-f"});
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(run.waitListening()) << run.err() << run.log();
    EXPECT_EQ(slurp(marker), "ran\n");

    run.writeConfig("RESTARTS_PER_HOUR = 7\n");
    kill(pid, SIGHUP);
    ASSERT_TRUE(run.waitLog("CONFIG - Master::init_params - RestartsPerHour = 7\n")) << run.log();
    ASSERT_TRUE(waitUntil([&] { return slurp(marker) == "ran\nran\n"; }, 30000)) << slurp(marker);
    std::string log = run.log();
    size_t hup = log.find("Received SIGHUP. Rereading configuration files...\n");
    size_t write = log.find("Got Configuration write lock", hup);
    size_t reading = log.find("CONFIG - Master::init_params - RestartsPerHour = 7\n");
    size_t unlock = log.find("Unlocked Configuration", reading);
    ASSERT_NE(hup, std::string::npos) << log;
    EXPECT_LT(write, reading) << log;
    EXPECT_NE(unlock, std::string::npos) << log;

    run.writeConfig("GANTR_ADMIN =\n");
    kill(pid, SIGHUP);
    EXPECT_EQ(run.exitStatus(pid), 0);
    log = run.log();
    size_t refused = log.find("GANTR_ADMIN not specified in config file\n");
    ASSERT_NE(refused, std::string::npos) << log;
    EXPECT_NE(log.find("Gantrel will be terminated\n", refused), std::string::npos) << log;
}
