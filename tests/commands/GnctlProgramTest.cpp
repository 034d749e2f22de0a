// gnctl run as a program: its command lines and messages, the programs it runs (stand-in
// scripts that record their arguments in place of the remote shell, the resource manager's
// control program, the configuration service and the master), the control transactions that
// recording peers on loopback addresses receive in place of other machines' masters and
// job-queue daemons, and the real Gantr_master stopped or refusing. The peers and the master
// check MUNGE credentials: those cases run as root, with a private munged, and skip otherwise.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "api/Version.h"
#include "commands/CommandRun.h"
#include "commands/gnctl/CtlRuns.h"
#include "master/MasterRun.h"
#include "support/DaemonChild.h"
#include "support/DaemonStandIn.h"
#include "support/HeldConfiguration.h"
#include "support/MungeDaemon.h"
#include "support/PlainUser.h"
#include "support/TempDir.h"
#include "support/Waiting.h"

namespace {

const char* const kShortUsage = "gnctl: Usage: gnctl [-?] [-H] [-v] [-q] [-g | -h <hostname>] <keyword>\n";
const char* const kLongUsageHead = "gnctl: Usage: gnctl [-?] [-H] [-v] [-q] [-g | -h <hostname>] <keyword>\t\t        \n"
                                   "\t-H means \"display usage\"\n";
const char* const kNotAdmin = "gnctl: 2512-025 Only the Gantrel administrator is permitted to issue this command.\n";

// The user the tests run as.
std::string me() {
    const passwd* pw = getpwuid(geteuid());
    return pw ? pw->pw_name : "root";
}

// A stand-in program: each run appends "run" and one "arg <word>" line per argument to
// <path>.calls, then exits with the number in <path>.exit (0 without it).
struct Script {
    std::string path;
    explicit Script(std::string p) : path(std::move(p)) {
        std::ofstream(path) << "#!/bin/sh\n"
                               "{ echo run; for a in \"$@\"; do printf 'arg %s\\n' \"$a\"; done; } >> \"$0.calls\"\n"
                               "[ -f \"$0.exit\" ] && exit \"$(cat \"$0.exit\")\"\n"
                               "exit 0\n";
        chmod(path.c_str(), 0755);
    }
    void exitWith(int status) const { std::ofstream(path + ".exit") << status << "\n"; }
    // The arguments of each run, in order.
    std::vector<std::vector<std::string>> calls() const {
        std::vector<std::vector<std::string>> out;
        std::ifstream in(path + ".calls");
        for (std::string line; std::getline(in, line);) {
            if (line == "run")
                out.emplace_back();
            else if (!out.empty() && line.rfind("arg ", 0) == 0)
                out.back().push_back(line.substr(4));
        }
        return out;
    }
};

using Words = std::vector<std::string>;

class GnctlProgramTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { munge = MungeDaemon::startedOrNull(); }
    static void TearDownTestSuite() {
        delete munge;
        munge = nullptr;
    }

    GnctlProgramTest() {
        chmod(dir.path().c_str(), 0755);
        mkdir(dir.file("bin").c_str(), 0755);
        mkdir(dir.file("comm").c_str(), 0755);
        std::ofstream(dir.file("hosts")) << "127.0.0.2 hostB\n127.0.0.3 hostC\n127.0.0.4 hostD\n";
    }

    // The configuration: three machines hostB, hostC, hostD (the host table puts them on
    // 127.0.0.2 to .4), the stand-ins as the programs; extra lines come after the global ones.
    void configure(const std::string& extra = "") {
        std::ofstream(dir.file("gantrel.cfg"))
            << "COMM = " << dir.file("comm") << "\nLOG = " << dir.path() << "\nBIN = " << dir.file("bin")
            << "\nMASTER = " << master.path << "\nGANTR_ADMIN = " << me() << "\nCENTRAL_MANAGER_LIST = hostB\n"
            << "HOST_TABLE = " << dir.file("hosts") << "\nMASTER_STREAM_PORT = " << master_port
            << "\nSCHEDD_STREAM_PORT = " << schedd_port << "\nGN_RSH_COMMAND = " << rsh.path
            << "\nRESMGR_CONTROL_PROGRAM = " << gnrctl.path << "\nCONFIGURATOR_PROGRAM = " << configurator.path
            << "\n"
            << extra
            << "small: type = class\nlarge: type = class\n"
               "default: type = machine\n    class = small(2)\n"
               "hostB: type = machine\nhostC: type = machine\n    class = large(1)\nhostD: type = machine\n";
    }

    std::vector<std::string> env() const {
        std::vector<std::string> e = {"GANTR_CONFIG=" + dir.file("gantrel.cfg"), "LANG=C"};
        if (munge) e.push_back("GANTREL_MUNGE_SOCKET=" + munge->socket());
        e.insert(e.end(), extra_env.begin(), extra_env.end());
        return e;
    }
    // More "NAME=value" entries of the command's environment.
    std::vector<std::string> extra_env;
    CommandResult gnctl(const Words& args) {
        CommandRun c;
        if (!c.start(CommandRun::program("gnctl"), args, env())) return CommandResult();
        return c.finish();
    }

    // A recording peer for the master (or, with schedd, the job-queue daemon) of a machine.
    struct Peer {
        DaemonStandIn standin;
        DaemonChild child;
        Peer(const std::string& path, const std::string& address, int port, int answer)
            : standin(path) {
            standin.control("listen " + std::to_string(port) + "\naddress " + address + "\nanswer " +
                            std::to_string(answer) + "\n");
        }
    };
    std::unique_ptr<Peer> peer(const std::string& name, const std::string& address, bool schedd = false,
                               int answer = 0) {
        auto p = std::make_unique<Peer>(dir.file(name), address, schedd ? schedd_port : master_port, answer);
        const bool up = p->child.startUntilReady(
            p->standin.path(), {}, env(), dir.file(name + ".out"), [&] { return p->standin.waitListening(0); },
            30000);
        EXPECT_TRUE(up) << name << " " << DaemonChild::slurp(dir.file(name + ".out"));
        return p;
    }
    // The control requests (71) a peer recorded.
    static std::vector<std::string> controls(const Peer& p) { return p.standin.requests(71); }

    static MungeDaemon* munge;
    TempDir dir;
    Script master{dir.file("master")};
    Script rsh{dir.file("rsh")};
    Script gnrctl{dir.file("gnrctl")};
    Script configurator{dir.file("configurator")};
    int master_port = ClusterDir::freePort(SOCK_STREAM, INADDR_ANY);
    int schedd_port = ClusterDir::freePort(SOCK_STREAM, INADDR_ANY);
};
MungeDaemon* GnctlProgramTest::munge = nullptr;

#define NEED_MUNGE()                                                                        \
    do {                                                                                    \
        if (!munge) GTEST_SKIP() << "the recording peers check MUNGE credentials: run as root"; \
    } while (0)

}  // namespace

// Command lines that end before anything is sent or run: the usages, the option conflicts,
// the keyword parser's refusals, a remote shell that is not there.
TEST_F(GnctlProgramTest, CommandLinesThatEndEarly) {
    NEED_MUNGE();
    configure();
    auto b = peer("peerB", "127.0.0.2");
    const std::string conflict =
        "gnctl: 2512-039 The -g option is not compatible with any of the following options: -h.\n";
    struct Case {
        Words args;
        std::string out;  // what standard output begins with ("" : it is empty)
        int status;
    } cases[] = {
        {{"-q", "-H"}, "", 0},
        {{"-H"}, kLongUsageHead, 0},
        {{"-?", "-h", "hostB", "stop"}, kLongUsageHead, 0},
        {{"-q", "-?", "-h", "hostB", "stop"}, kLongUsageHead, 0},
        {{"-h", "a", "-g", "stop"}, conflict + kShortUsage, 1},
        {{"-g", "-h", "a", "stop"},
         "gnctl: 2512-039 The -h option is not compatible with any of the following options: -g.\n" +
             std::string(kShortUsage),
         1},
        {{"-x", "stop"}, kShortUsage, 1},
        {{"-h"}, kShortUsage, 1},
        {{"-a", "stop"}, kLongUsageHead, 1},
        {{"-q", "-s", "stop"}, "", 1},
        {{}, kLongUsageHead, 1},
        {{"-h", "hostB", "stop", "-q"}, kLongUsageHead, 1},
        {{"-h", "hostB", "restart"}, std::string("gnctl: 2512-182 The keyword restart is not valid.\n") + kLongUsageHead,
         1},
        {{"-h", "hostB", "purge"},
         std::string("gnctl: 2512-181 No machinelist specified for purge. Command was not sent.\n") + kLongUsageHead, 1},
        {{"-h", "hostB", "capture"},
         std::string("gnctl: 2512-185 No event name specified for capture. Command was not sent.\n") + kLongUsageHead,
         1},
        {{"-q", "-h", "hostB", "capture"},
         "gnctl: 2512-185 No event name specified for capture. Command was not sent.\n", 1},
        {{"-h", "hostB", "drain", "startd", "nosuch"},
         "gnctl: The class nosuch is not defined in the configuration.\n", 22},
        {{"-h", "hostB", "resume", "startd", "large"}, "gnctl: The class large is not configured on machine hostB.\n",
         22},
    };
    for (const Case& c : cases) {
        std::string line;
        for (const std::string& w : c.args) line += w + " ";
        CommandResult r = gnctl(c.args);
        EXPECT_EQ(r.status, c.status) << line << r.out << r.err;
        if (c.out.empty())
            EXPECT_EQ(r.out, "") << line;
        else
            EXPECT_EQ(r.out.rfind(c.out, 0), 0u) << line << r.out;
    }
    EXPECT_TRUE(controls(*b).empty());
    EXPECT_TRUE(rsh.calls().empty());
    EXPECT_TRUE(gnrctl.calls().empty());

    // -v prints the banner.
    CommandResult v = gnctl({"-v"});
    EXPECT_EQ(v.status, 0);
    EXPECT_EQ(v.out.rfind("gnctl ", 0), 0u) << v.out;

    // A remote shell that is not there.
    configure("GN_RSH_COMMAND = " + dir.file("no-rsh") + "\n");
    CommandResult r = gnctl({"-h", "hostB", "stop"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "gnctl: 2512-629 The configuration keyword GN_RSH_COMMAND is set to \"" + dir.file("no-rsh") +
                         "\".  However, \"" + dir.file("no-rsh") +
                         "\" is not found on the system.  Please verify that the full path name of the executable is "
                         "specified.\n");
    EXPECT_TRUE(controls(*b).empty());
}

// One target and every machine: the transactions, the messages, the count of failures while the
// other targets are still served, the pauses of reconfig, purge to the job-queue daemon.
TEST_F(GnctlProgramTest, ControlTransactionsToTheTargets) {
    NEED_MUNGE();
    configure();
    auto b = peer("peerB", "127.0.0.2");
    auto c = peer("peerC", "127.0.0.3");
    auto sb = peer("scheddB", "127.0.0.2", true);

    CommandResult r = gnctl({"-h", "hostB", "capture", "nightly"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, "gnctl: Sent capture command to host hostB\n");
    EXPECT_EQ(controls(*b), (std::vector<std::string>{"root code 15 event nightly classes "}));

    // hostD's master does not answer: 2512-183 for it, the others served, status 1.
    r = gnctl({"-g", "stop"});
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_EQ(r.out, "gnctl: Sent stop command to host hostB\ngnctl: Sent stop command to host hostC\n"
                     "gnctl: 2512-183 Error occurred sending stop command to hostD\n");
    EXPECT_EQ(controls(*c), (std::vector<std::string>{"root code 1 event  classes "}));

    // Three targets of reconfig, 0.1 s after each; quiet, so nothing is printed.
    auto d = peer("peerD", "127.0.0.4");
    const auto begin = std::chrono::steady_clock::now();
    r = gnctl({"-q", "-g", "reconfig"});
    const auto took = std::chrono::steady_clock::now() - begin;
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, "");
    EXPECT_GE(took, std::chrono::milliseconds(300));
    for (const Peer* p : {b.get(), c.get(), d.get()}) EXPECT_EQ(controls(*p).back(), "root code 3 event  classes ");
    EXPECT_EQ(controls(*d).size(), 1u);

    // A class drain that passes the class check; purge goes to the job-queue daemon.
    r = gnctl({"-h", "hostB", "drain", "startd", "small"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(controls(*b).back(), "root code 7 event  classes small");
    r = gnctl({"-h", "hostB", "purge", "node1", "node2"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, "gnctl: Sent purge command to host hostB\n");
    EXPECT_EQ(controls(*sb), (std::vector<std::string>{"root code 9 event  classes  machines node1,node2"}));
    EXPECT_EQ(controls(*b).size(), 4u);

    // A master that refuses the requester: 2512-025 for that host.
    d.reset();
    d = peer("refusingD", "127.0.0.4", false, -1);
    r = gnctl({"-g", "flush"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "gnctl: Sent flush command to host hostB\ngnctl: Sent flush command to host hostC\n" +
                         std::string(kNotAdmin));
}

// drain and resume run the resource manager's control program once, before the targets; the
// schedd forms send nothing.
TEST_F(GnctlProgramTest, ResourceManagerRunsBeforeTheTargets) {
    NEED_MUNGE();
    configure();
    auto b = peer("peerB", "127.0.0.2");
    CommandResult r = gnctl({"-h", "hostB", "drain", "schedd"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(controls(*b).empty());
    r = gnctl({"-h", "hostB", "drain"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(controls(*b), (std::vector<std::string>{"root code 4 event  classes "}));
    r = gnctl({"-q", "-g", "resume", "schedd"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(gnrctl.calls(), (std::vector<Words>{{"-h", "hostB", "drain"}, {"-h", "hostB", "drain"},
                                                  {"-g", "resume"}}));
    EXPECT_EQ(controls(*b).size(), 1u);
}

// start: here, the master with -q, -d and -C as asked; elsewhere, the remote shell with the
// command line (less -h and its host), each word quoted for the remote shell.
TEST_F(GnctlProgramTest, StartRunsTheMasterHereOrThroughTheRemoteShell) {
    configure();
    CommandResult r = gnctl({"-q", "start"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, "");
    r = gnctl({"start", "drained"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out.rfind("gnctl: Attempting to start Gantrel on host ", 0), 0u) << r.out;
    configure("MASTER_COREDUMP_DIR = /var/cores\n");
    r = gnctl({"-q", "start"});
    configure("MASTER_COREDUMP_DIR =\n");
    r = gnctl({"-q", "start"});
    EXPECT_EQ(master.calls(), (std::vector<Words>{{"-q"}, {"-d"}, {"-q", "-C", "/var/cores"}, {"-q"}}));

    r = gnctl({"-q", "-h", "hostB", "start", "drained"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, "");
    const std::string bin = dir.file("bin");
    EXPECT_EQ(rsh.calls(), (std::vector<Words>{{"hostB", "-n", "'" + bin + "/gnctl' '-q' 'start' 'drained'"}}));
    EXPECT_EQ(master.calls().size(), 4u);

    // Every machine: the remote shell for each, the local master for none of them.
    r = gnctl({"-g", "-q", "start"});
    EXPECT_EQ(r.status, 0) << r.out;
    std::vector<Words> calls = rsh.calls();
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_EQ(calls[3], (Words{"hostD", "-n", "'" + bin + "/gnctl' '-q' 'start'"}));

    // Only listed machines, when MACHINE_LIST_ONLY holds.
    configure("MACHINE_LIST_ONLY = TRUE\n");
    r = gnctl({"-h", "elsewhere", "start"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, "gnctl: Host name elsewhere not in machine list.\ngnctl: Not starting Gantrel on elsewhere.\n");
    EXPECT_EQ(rsh.calls().size(), 4u);
}

// version and ckconfig run the master here; -g ckconfig is refused for -g and checks here only.
TEST_F(GnctlProgramTest, VersionAndCheckRunTheMaster) {
    configure();
    CommandResult r = gnctl({"-g", "ckconfig"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, "gnctl: 2512-040 Invalid input specified: \"-g\" is not valid for \"ckconfig\".\n");
    EXPECT_EQ(master.calls(), (std::vector<Words>{{"-c"}}));
    EXPECT_TRUE(rsh.calls().empty());
    r = gnctl({"-h", "hostC", "version"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(rsh.calls(), (std::vector<Words>{{"hostC", "-n", "LANG='C' '" + master.path + "' '-V'"}}));
    // rmshm alone runs the configuration service here.
    r = gnctl({"rmshm"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(configurator.calls(), (std::vector<Words>{{"-d"}}));
}

// A configuration held in the database (its file removed once loaded): stop goes to the
// configuration service through the remote shell, and the command ends with 0 even when the
// host cannot be reached; -g reconfig runs it once on each registered host.
TEST_F(GnctlProgramTest, DatabaseHeldConfigurationRunsTheConfigurationService) {
    NEED_MUNGE();
    HeldConfiguration held;
    std::string why;
    if (!held.set(why)) GTEST_SKIP() << why;
    configure();
    ASSERT_TRUE(HeldConfiguration::load(held.dsn(), {dir.file("gantrel.cfg")}, why)) << why;
    HeldConfiguration::writeMaster(dir.file("Gantr.cfg"), held.dsn());
    extra_env = {"GANTREL_MASTER_CONFIG=" + dir.file("Gantr.cfg")};
    auto b = peer("peerB", "127.0.0.2");
    std::remove(dir.file("gantrel.cfg").c_str());
    rsh.exitWith(1);
    CommandResult r = gnctl({"-h", "hostB", "stop"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, "gnctl: Unable to reach host hostB.\n");
    EXPECT_EQ(rsh.calls(), (std::vector<Words>{{"hostB", "-n", "'" + configurator.path + "' '-u' 'stop'"}}));
    rsh.exitWith(0);
    r = gnctl({"-h", "hostB", "recycle"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, "gnctl: Sent recycle command to host hostB\n");
    EXPECT_EQ(rsh.calls().back(), (Words{"hostB", "-n", "'" + configurator.path + "' '-u' 'recycle'"}));
    // Without registered hosts -g runs nothing.
    r = gnctl({"-g", "reconfig"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(rsh.calls().size(), 2u);
    string error;
    ASSERT_EQ(ConfigDatabase::registerHost(held.dsn(), "hostC", "hostB", error), ConfigDatabase::OK) << error;
    ASSERT_EQ(ConfigDatabase::registerHost(held.dsn(), "hostD", "hostB", error), ConfigDatabase::OK) << error;
    r = gnctl({"-g", "reconfig"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.out, "gnctl: Sent reconfig command to host hostC\ngnctl: Sent reconfig command to host hostD\n");
    const std::vector<Words> calls = rsh.calls();
    ASSERT_EQ(calls.size(), 4u);
    const std::string reconfig = "'" + configurator.path + "' '-u' 'reconfig'";
    EXPECT_EQ(calls[2], (Words{"hostC", "-n", reconfig}));
    EXPECT_EQ(calls[3], (Words{"hostD", "-n", reconfig}));
    EXPECT_TRUE(controls(*b).empty());
}

// The caller's own rights: a user who is no administrator is refused before anything is sent,
// but may start the master.
TEST_F(GnctlProgramTest, OnlyAdministratorsControlTheDaemons) {
    if (geteuid() != 0) GTEST_SKIP() << "runs the command as another user: run as root";
    PlainUser user;
    std::string why;
    ASSERT_TRUE(PlainUser::find(user, why)) << why;
    configure();
    chmod(dir.file("gantrel.cfg").c_str(), 0644);
    CommandRun c;
    ASSERT_TRUE(c.start(CommandRun::program("gnctl"), {"-h", "hostB", "stop"}, env(), "", &user));
    const CommandResult r = c.finish();
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_EQ(r.out, kNotAdmin);
    EXPECT_TRUE(rsh.calls().empty());
}

// A text that a shell reads keeps each word one word, whatever it holds; a text longer than the
// buffer is refused.
TEST(GnctlShellText, WordsStayWordsAndTheTextIsBounded) {
    const Words words = {"it's", "a b", "$(touch x); `id`", "\\\"", ""};
    std::string text;
    ASSERT_TRUE(composeShellText(words, text));
    TempDir dir;
    const std::string out = dir.file("out");
    const std::string script = "for a in " + text + "; do printf '%s|' \"$a\"; done > " + shellQuote(out);
    CommandResult r = CommandRun::run("/bin/sh", {"-c", script}, {});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(DaemonChild::slurp(out), "it's|a b|$(touch x); `id`|\\\"||");

    EXPECT_TRUE(composeShellText({std::string(kCommandBuffer - 3, 'x')}, text));
    EXPECT_EQ(text.size(), kCommandBuffer - 1);
    EXPECT_FALSE(composeShellText({std::string(kCommandBuffer - 2, 'x')}, text));
    EXPECT_EQ(text, "");
}

// The real master: an administrator's stop ends it and its daemon; a user whom this
// configuration names administrator but the master's does not is refused for that host.
TEST_F(GnctlProgramTest, StopsTheRealMaster) {
    NEED_MUNGE();
    MasterRun run;
    DaemonStandIn startd(run.dir().file("startd"));
    startd.control("");
    run.writeConfig("STARTD = " + startd.path() + "\nSTARTD_LOG = " + run.dir().file("log/StartdLog") +
                        "\nSTARTER = " + startd.path() + "\nSTARTER_LOG = " + run.dir().file("log/StarterLog") + "\n",
                    "default: type = machine\n    schedd_runs_here = FALSE\n    startd_runs_here = TRUE\n");
    const std::vector<std::string> master_env = {"GANTREL_MUNGE_SOCKET=" + munge->socket()};
    pid_t pid = run.start({"-f"}, master_env);
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(run.waitListening()) << run.err() << run.log();
    ASSERT_TRUE(startd.waitRuns(1)) << run.log();
    const int startd_pid = startd.run(1).pid;

    CommandRun c;
    ASSERT_TRUE(c.start(CommandRun::program("gnctl"), {"stop"},
                        {"GANTR_CONFIG=" + run.config(), "GANTREL_MUNGE_SOCKET=" + munge->socket()}));
    CommandResult r = c.finish();
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.out, "gnctl: Sent stop command to host " + MasterRun::hostName() + "\n");
    EXPECT_EQ(run.exitStatus(pid), 0) << run.log();
    EXPECT_TRUE(waitUntil([&] { return ::kill(startd_pid, 0) != 0; }, 30000));

    // The master's configuration names another administrator.
    MasterRun other;
    other.writeConfig("GANTR_ADMIN = nobody\n");
    pid = other.start({"-f"}, master_env);
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(other.waitListening()) << other.err() << other.log();
    std::string text = DaemonChild::slurp(other.config());
    const std::string theirs = "GANTR_ADMIN = nobody\n";
    const size_t at = text.find(theirs);
    ASSERT_NE(at, std::string::npos) << text;
    const std::string mine = other.dir().file("gnctl.cfg");
    std::ofstream(mine) << text.replace(at, theirs.size(), "GANTR_ADMIN = root\n");
    CommandRun refused;
    ASSERT_TRUE(refused.start(CommandRun::program("gnctl"), {"stop"},
                              {"GANTR_CONFIG=" + mine, "GANTREL_MUNGE_SOCKET=" + munge->socket()}));
    r = refused.finish();
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_EQ(r.out, kNotAdmin);
    EXPECT_TRUE(
        other.waitLog(" refused: the sender is not an administrator; the sender is root (uid 0, MUNGE "
                      "credential from "))
        << other.log();
    EXPECT_EQ(other.wait(pid, 200), -1);
}

// version: the real master lists its banner and those of the daemons and commands it is
// configured with, each printed by the program itself (-v); an administrator who is not root
// is served too.
TEST_F(GnctlProgramTest, VersionListsEveryDaemonsBanner) {
    if (geteuid() != 0) GTEST_SKIP() << "runs the command as another user: run as root";
    PlainUser user;
    std::string why;
    ASSERT_TRUE(PlainUser::find(user, why)) << why;
    // The commands the listing is to show, in BIN.
    for (const char* command : {"gnq", "gnsubmit"}) CommandRun::program(command);
    const std::string gnctl = CommandRun::program("gnctl");
    const std::string bin = gnctl.substr(0, gnctl.rfind('/'));
    MasterRun run;
    chmod(run.dir().path().c_str(), 0755);
    run.writeConfig("GANTR_ADMIN = " + user.name + "\nBIN = " + bin +
                        "\nNEGOTIATOR = " + DaemonChild::program("cm/Gantr_negotiator") +
                        "\nSCHEDD = " + DaemonChild::program("peers/Gantr_schedd") +
                        "\nSTARTD = " + DaemonChild::program("peers/Gantr_startd") +
                        "\nSTARTER = " + DaemonChild::program("peers/Gantr_startd") + "\n",
                    "default: type = machine\n    schedd_runs_here = TRUE\n    startd_runs_here = TRUE\n");
    chmod(run.config().c_str(), 0644);
    CommandRun c;
    ASSERT_TRUE(c.start(gnctl, {"version"}, {"GANTR_CONFIG=" + run.config()}, "", &user));
    CommandResult r = c.finish();
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(
        r.out.rfind("***********************************************\n" + MasterRun::hostName() + "\nGantr_master     ",
                    0),
        0u)
        << r.out;
    for (const char* program : {"Gantr_negotiator ", "Gantr_schedd     ", "Gantr_startd     ", "gnctl            ",
                                "gnq              ", "gnsubmit         "}) {
        const size_t at = r.out.find(std::string("\n") + program + gantrel_release() + "  ");
        EXPECT_NE(at, std::string::npos) << program << "\n" << r.out;
    }
    EXPECT_EQ(r.out.find("is not an argument"), std::string::npos) << r.out;
}
