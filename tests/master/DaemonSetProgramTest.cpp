// The built Gantr_master's start-up report and daemon set for real: started from a "shell" (a
// parent that waits for it) or with -f, on a configuration in a temporary directory, with
// stand-in programs as its daemons; ports in use are loopback listeners of the test. Elsewhere
// than as root these tests skip.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "master/MasterRun.h"
#include "support/DaemonChild.h"
#include "support/DaemonStandIn.h"
#include "support/MailRecorder.h"
#include "support/MungeDaemon.h"
#include "support/Waiting.h"

namespace {

#define NEED_ROOT()                                                                                     \
    do {                                                                                                \
        if (!MasterRun::isRoot()) GTEST_SKIP() << "Gantr_master runs as root: start the tests as root"; \
    } while (0)

// A loopback listener on a port of the system's choosing.
struct Listener {
    Listener() {
        fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && listen(fd, 8) == 0 &&
            getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
            port = ntohs(a.sin_port);
    }
    ~Listener() { ::close(fd); }
    int fd = -1;
    int port = -1;
};

// A port nothing listens on, below the ephemeral range, so that no other test's outgoing
// connection takes it before the daemon it is meant for listens on it.
int unusedPort() { return MasterRun::freePort(SOCK_STREAM); }

// The daemons' ports, all unused unless a test passes its listener's; the central manager is
// elsewhere unless `manager` says otherwise.
std::string ports(int negotiator = unusedPort(), int schedd = unusedPort(), int startd = unusedPort()) {
    return "NEGOTIATOR_STREAM_PORT = " + std::to_string(negotiator) +
           "\nSCHEDD_STREAM_PORT = " + std::to_string(schedd) + "\nSTARTD_STREAM_PORT = " + std::to_string(startd) +
           "\n";
}
const std::string kElsewhere = "CENTRAL_MANAGER_LIST = elsewhere\nBIN = /opt/gantrel/bin\n";

// The job-queue daemon runs here (a machine without either daemon would tell the central
// manager, which is not there).
const std::string kScheddHere = "default: type = machine\n    startd_runs_here = FALSE\n    schedd_runs_here = TRUE\n";

// A master run whose job-queue daemon is a stand-in.
struct ReportRun {
    MasterRun run;
    DaemonStandIn schedd{run.dir().file("schedd")};
    void configure(const std::string& extra) {
        run.writeConfig(
            kElsewhere + "SCHEDD = " + schedd.path() + "\nSCHEDD_LOG = " + run.dir().file("ScheddLog") + "\n" + extra,
            kScheddHere);
    }
};

std::string banner() { return "Gantr_master"; }

bool killedBySigkill(int status) { return status != -1 && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL; }

}  // namespace

// From a shell (no -f first): the banner and "CentralManager = <host>" on standard output, the
// waiting parent killed (the shell's prompt comes back) and the master running on. -q leaves
// the two lines out; -n gives no report, so the parent goes on waiting.
TEST(DaemonSetProgramTest, ReportFromAShellReleasesTheTerminal) {
    NEED_ROOT();
    struct Case {
        std::vector<std::string> args;
        bool lines;
        bool released;
    } cases[] = {{{}, true, true}, {{"-q"}, false, true}, {{"-n"}, false, false}};
    for (const Case& c : cases) {
        const std::string name = c.args.empty() ? "no option" : c.args[0];
        ReportRun r;
        MasterRun& run = r.run;
        r.configure(ports());
        pid_t parent = run.start(c.args);
        ASSERT_GT(parent, 0);
        ASSERT_TRUE(run.waitListening()) << name << ": " << run.err() << run.log();
        if (c.released) {
            EXPECT_TRUE(killedBySigkill(run.wait(parent, 10000))) << name;
            EXPECT_TRUE(waitUntil([&] { return !run.usingConfig().empty(); }, 5000)) << name;
        } else {
            EXPECT_EQ(run.wait(parent, 300), -1) << name;
            EXPECT_EQ(MasterRun::children(parent).size(), 1u) << name;
        }
        const std::string out = run.out();
        if (c.lines) {
            EXPECT_EQ(out.rfind(banner(), 0), 0u) << name << ": " << out;
            EXPECT_NE(out.find("\nCentralManager = elsewhere\n"), std::string::npos) << name << ": " << out;
            EXPECT_EQ(MasterRun::count(out, "\n"), 2u) << name << ": " << out;
        } else {
            EXPECT_EQ(out, "") << name;
        }
        EXPECT_EQ(run.err().find("not started"), std::string::npos) << name << ": " << run.err();
    }
}

// A port already served refuses the start: the two headings once, one line per port in use,
// "Gantrel not started." and status 1 (passed on by the waiting parent).
TEST(DaemonSetProgramTest, PortInUseRefusesTheStart) {
    NEED_ROOT();
    const std::string head =
        "Gantrel daemons are already running on this machine or the ports they require are already in use.\n"
        "The following daemons must be killed, or the corresponding ports made available, before startup can "
        "continue:\n";
    {
        ReportRun r;
        MasterRun& run = r.run;
        Listener manager;
        r.configure(ports(manager.port));
        pid_t pid = run.start({"-f"});
        ASSERT_GT(pid, 0);
        EXPECT_EQ(run.exitStatus(pid), 1);
        EXPECT_EQ(run.reportErr(),
                  head + "\tGantr_negotiator, port " + std::to_string(manager.port) + "\nGantrel not started.\n");
    }
    {
        ReportRun r;
        MasterRun& run = r.run;
        Listener schedd, startd;
        r.configure(ports(unusedPort(), schedd.port, startd.port));
        pid_t parent = run.start({});
        ASSERT_GT(parent, 0);
        EXPECT_EQ(run.exitStatus(parent), 1);
        EXPECT_EQ(run.reportErr(), head + "\tGantr_startd, port " + std::to_string(startd.port) +
                                       "\n\tGantr_schedd, port " + std::to_string(schedd.port) +
                                       "\nGantrel not started.\n");
        EXPECT_EQ(run.out(), "");
    }
}

// Version files whose first lines differ stop the master (shutdown, status 0) before anything
// starts; equal lines or a missing file let it start.
TEST(DaemonSetProgramTest, DifferingInstalledVersionsStopTheMaster) {
    NEED_ROOT();
    struct Case {
        const char* name;
        const char* scheduler;  // null: no file
        const char* resmgr;
        bool refused;
    } cases[] = {
        {"differ", "3.1.0.0\n", "3.2.0.0\n", true},
        {"equal", "3.1.0.0\n", "3.1.0.0\n", false},
        {"one missing", "3.1.0.0\n", nullptr, false},
    };
    for (const Case& c : cases) {
        ReportRun r;
        MasterRun& run = r.run;
        r.configure(ports());
        const std::string sched = run.dir().file("scheduler.vrmf"), res = run.dir().file("resmgr.vrmf");
        if (c.scheduler) std::ofstream(sched) << c.scheduler << "ignored\n";
        if (c.resmgr) std::ofstream(res) << c.resmgr;
        pid_t pid = run.start({"-f"}, {"GANTREL_SCHEDULER_VRMF=" + sched, "GANTREL_RESMGR_VRMF=" + res});
        ASSERT_GT(pid, 0);
        if (c.refused) {
            EXPECT_EQ(run.exitStatus(pid), 0) << c.name;
            EXPECT_EQ(run.reportErr(),
                      "Gantrel cannot start because different versions of the scheduler and resource manager are "
                      "installed on this machine:\n\tScheduler version = 3.1.0.0\n\tResource manager version = "
                      "3.2.0.0\n")
                << c.name;
            EXPECT_EQ(run.out(), "") << c.name;
        } else {
            ASSERT_TRUE(run.waitListening()) << c.name << ": " << run.err();
            EXPECT_NE(run.out().find("CentralManager = elsewhere\n"), std::string::npos) << c.name;
        }
    }
}

// START_DAEMONS = FALSE: after the report, its two lines (the error log's and standard error's)
// and status 1.
TEST(DaemonSetProgramTest, StartDaemonsFalseEndsWithOne) {
    NEED_ROOT();
    ReportRun r;
    MasterRun& run = r.run;
    r.configure(ports() + "START_DAEMONS = FALSE\n");
    pid_t pid = run.start({"-f"});
    ASSERT_GT(pid, 0);
    EXPECT_EQ(run.exitStatus(pid), 1);
    EXPECT_EQ(run.reportErr(), "START_DAEMONS flag was set to False.  Exiting.\n");
    EXPECT_NE(slurp(run.errorLog()).find("START_DAEMONS flag was set to False. Exiting."), std::string::npos);
    EXPECT_NE(run.out().find("CentralManager = elsewhere\n"), std::string::npos);
}

// -V: heading, machine name and banner, then each installed program's own -v line, in order;
// a missing program gives no line, and a configured path with shell characters is run as the
// path it is (not by a shell). -E lists the resource manager's programs. Without BIN or the
// directory: the reason and status 1.
TEST(DaemonSetProgramTest, VersionListingsRunEachProgramWithDashV) {
    NEED_ROOT();
    MasterRun run;
    const std::string bin = run.dir().file("bin"), resd = run.dir().file("resmgr");
    mkdir(bin.c_str(), 0755);
    mkdir(resd.c_str(), 0755);
    auto program = [](const std::string& path, const std::string& line) {
        std::ofstream(path) << "#!/bin/sh\necho \"" << line << " $#:$1\"\n";
        chmod(path.c_str(), 0755);
    };
    program(bin + "/Gantr_region_mgr", "region manager");
    program(bin + "/gnq", "gnq");
    program(bin + "/gnctl", "gnctl");
    program(resd + "/gnrq", "gnrq");
    program(run.dir().file("schedd"), "schedd");
    const std::string pwned = run.dir().file("pwned");
    const std::string hostile = run.dir().file("startd; touch " + pwned);
    const std::string machine =
        "CENTRAL_MANAGER_LIST = elsewhere\nSCHEDD = " + run.dir().file("schedd") + "\nSTARTD = " + hostile + "\n";
    const std::string head = "***********************************************\n" + MasterRun::hostName() + "\n";

    run.writeConfig(machine + "BIN = " + bin + "\n", kScheddHere);
    pid_t pid = run.start({"-f", "-V"});
    ASSERT_GT(pid, 0);
    EXPECT_EQ(run.exitStatus(pid), 0);
    std::string out = run.out();
    ASSERT_EQ(out.rfind(head + banner(), 0), 0u) << out;
    EXPECT_EQ(out.substr(out.find('\n', head.size()) + 1), "region manager 1:-v\nschedd 1:-v\ngnctl 1:-v\ngnq 1:-v\n");
    EXPECT_NE(access(pwned.c_str(), F_OK), 0);

    pid = run.start({"-f", "-E"}, {"GANTREL_RESMGR_BIN=" + resd});
    ASSERT_GT(pid, 0);
    EXPECT_EQ(run.exitStatus(pid), 0);
    out = run.out();
    EXPECT_EQ(out.substr(out.find('\n', head.size()) + 1), "region manager 1:-v\nschedd 1:-v\ngnrq 1:-v\n");

    pid = run.start({"-f", "-E"}, {"GANTREL_RESMGR_BIN=" + run.dir().file("none")});
    ASSERT_GT(pid, 0);
    EXPECT_EQ(run.exitStatus(pid), 1);
    EXPECT_EQ(run.reportErr(), run.dir().file("none") + " does not exist; version option cannot complete.\n");

    run.writeConfig(machine, kScheddHere);
    pid = run.start({"-f", "-V"});
    ASSERT_GT(pid, 0);
    EXPECT_EQ(run.exitStatus(pid), 1);
    EXPECT_EQ(run.reportErr(),
              "BIN not specified in config file; function may be lost.\n"
              "BIN not specified in config file; version option cannot complete.\n");
}

// Reconfiguration brings the set into line: a daemon added starts; a running one is told with
// SIGHUP; one removed gets SIGTERM and is awaited, without obituary or restart. SIGINT restarts
// every daemon. A running daemon whose program is no longer executable keeps running, and the
// master logs "Gantrel will be terminated." and shuts down (status 0).
TEST(DaemonSetProgramTest, ReconfigurationAndSigintBringTheSetIntoLine) {
    NEED_ROOT();
    MasterRun run;
    DaemonStandIn manager(run.dir().file("negotiator")), schedd(run.dir().file("schedd"));
    MailRecorder mail(run.dir().path());
    ASSERT_TRUE(manager.ok() && schedd.ok());
    const std::string fixed = "CENTRAL_MANAGER_LIST = " + MasterRun::hostName() + "\nBIN = /opt/gantrel/bin\n" +
                              ports() + "SCHEDD = " + schedd.path() + "\nSCHEDD_LOG = " + run.dir().file("ScheddLog") +
                              "\nNEGOTIATOR_LOG = " + run.dir().file("NegotiatorLog") + "\n";
    auto configure = [&](const std::string& negotiator, bool schedd_here) {
        run.writeConfig(fixed + "NEGOTIATOR = " + negotiator + "\n",
                        std::string("default: type = machine\n    startd_runs_here = FALSE\n    schedd_runs_here = ") +
                            (schedd_here ? "TRUE\n" : "FALSE\n"));
    };
    auto gone = [](int pid) { return waitUntil([pid] { return kill(pid, 0) != 0; }, 30000); };

    configure(manager.path(), false);
    pid_t pid = run.start({"-f"}, {"GANTREL_MAIL_PROGRAM=" + mail.program()});
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(manager.waitRuns(1)) << run.err() << run.log();
    const int first = manager.run(1).pid;

    configure(manager.path(), true);
    kill(pid, SIGHUP);
    ASSERT_TRUE(schedd.waitRuns(1)) << run.log();
    ASSERT_TRUE(waitUntil([&] { return manager.hups() == "hup " + std::to_string(first) + "\n"; }, 30000))
        << manager.hups();
    EXPECT_EQ(schedd.hups(), "");

    configure(manager.path(), false);
    kill(pid, SIGHUP);
    EXPECT_TRUE(gone(schedd.run(1).pid));
    ASSERT_TRUE(run.waitLog("void Master::moveDaemons() : Gantr_schedd reference count decremented to ")) << run.log();

    kill(pid, SIGINT);
    ASSERT_TRUE(manager.waitRuns(2)) << run.log();
    EXPECT_TRUE(gone(first));
    const int second = manager.run(2).pid;
    EXPECT_NE(second, first);

    const std::string plain = run.dir().file("not-executable");
    std::ofstream(plain) << "#!/bin/sh\n";
    chmod(plain.c_str(), 0644);
    configure(plain, false);
    kill(pid, SIGHUP);
    EXPECT_EQ(run.exitStatus(pid), 0);
    const std::string log = run.log();
    size_t refused = log.find("Gantr_negotiator=" + plain + ": cannot execute.");
    ASSERT_NE(refused, std::string::npos) << log;
    EXPECT_NE(log.find("Gantrel will be terminated.\n", refused), std::string::npos) << log;
    // The running manager was not told to reconfigure; the shutdown stopped it.
    EXPECT_EQ(MasterRun::count(manager.hups(), "hup " + std::to_string(second)), 0u);
    EXPECT_TRUE(gone(second));
    EXPECT_EQ(manager.runs(), 2);
    EXPECT_EQ(schedd.runs(), 1);
    EXPECT_TRUE(mail.mails().empty());
}

namespace {

// The words of a process's command line.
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

// True once something accepts connections on the loopback port.
bool listening(int port) {
    return waitUntil(
        [port] {
            int fd = socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_port = htons(static_cast<uint16_t>(port));
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            bool ok = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
            ::close(fd);
            return ok;
        },
        30000);
}

void replaceAll(std::string& text, const std::string& what, const std::string& with) {
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
        text.replace(at, what.size(), with);
}

}  // namespace

// The sample configuration, its central manager set to this host and its
// directories and programs pointed into the test directory and the build: the master starts
// the real central manager and job-queue daemon, which listen on their ports, and the
// execution daemon (a stand-in here) with their argument vectors.
TEST(DaemonSetProgramTest, SampleConfigurationStartsTheMachinesDaemons) {
    NEED_ROOT();
    const std::string sample = GANTREL_SAMPLE_CONFIG;
    std::string text = slurp(sample);
    ASSERT_FALSE(text.empty()) << sample;
    MungeDaemon munge;
    ASSERT_TRUE(munge.start()) << munge.error();

    MasterRun run;
    const std::string bin = run.dir().file("bin");
    mkdir(bin.c_str(), 0755);
    mkdir(run.dir().file("spool").c_str(), 0755);
    mkdir(run.dir().file("execute").c_str(), 0755);
    ASSERT_EQ(symlink(MasterRun::program().c_str(), (bin + "/Gantr_master").c_str()), 0);
    ASSERT_EQ(symlink(DaemonChild::program("cm/Gantr_negotiator").c_str(), (bin + "/Gantr_negotiator").c_str()), 0);
    ASSERT_EQ(symlink(DaemonChild::program("peers/Gantr_schedd").c_str(), (bin + "/Gantr_schedd").c_str()), 0);
    DaemonStandIn startd(bin + "/Gantr_startd");
    ASSERT_TRUE(startd.ok());
    const int negotiator = unusedPort(), schedd = unusedPort();
    replaceAll(text, "BIN = $(RELEASEDIR)/bin\n", "BIN = " + bin + "\n");
    replaceAll(text, "LOCAL_DIR = /var/gantrel\n",
               "LOCAL_DIR = " + run.dir().path() + "\nNEGOTIATOR_STREAM_PORT = " + std::to_string(negotiator) +
                   "\nCOLLECTOR_DGRAM_PORT = " + std::to_string(unusedPort()) + "\nSCHEDD_STREAM_PORT = " +
                   std::to_string(schedd) + "\nSTARTD_STREAM_PORT = " + std::to_string(unusedPort()) +
                   "\nMASTER_STREAM_PORT = " + std::to_string(run.streamPort()) +
                   "\nMASTER_DGRAM_PORT = " + std::to_string(run.dgramPort()) + "\n");
    replaceAll(text, "GantrUserid = gantrel\n", "GantrUserid = root\n");
    replaceAll(text, "GantrHome = /var/lib/gantrel\n", "GantrHome = " + run.home() + "\n");
    // The central manager is this host; the machine stanza stays "localhost", the name the
    // job-queue daemon takes from the loopback address that reaches it.
    replaceAll(text, "CENTRAL_MANAGER_LIST = localhost\n", "CENTRAL_MANAGER_LIST = " + MasterRun::hostName() + "\n");
    replaceAll(text, "central_managers = localhost\n", "central_managers = " + MasterRun::hostName() + "\n");
    std::ofstream(run.config()) << text;

    pid_t pid = run.start({"-f"}, {"GANTREL_MUNGE_SOCKET=" + munge.socket()});
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(run.waitListening()) << run.err() << run.log();
    EXPECT_TRUE(listening(negotiator)) << run.log();
    EXPECT_TRUE(listening(schedd)) << run.log();
    ASSERT_TRUE(startd.waitRuns(1)) << run.log();
    EXPECT_EQ(startd.run(1).args, (std::vector<std::string>{"Gantr_startd", "-f", "-C", "/tmp", "-c", run.comm()}));
    std::vector<std::vector<std::string>> lines;
    for (pid_t child : MasterRun::children(pid)) lines.push_back(commandLine(child));
    const std::vector<std::string> manager = {"Gantr_negotiator", "-f", "-c", run.comm(), "-C", "/tmp"};
    const std::vector<std::string> queue = {"Gantr_schedd", "-f", "-c", run.comm(), "-C", "/tmp"};
    EXPECT_NE(std::find(lines.begin(), lines.end(), manager), lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), queue), lines.end());
    EXPECT_EQ(lines.size(), 3u);

    kill(pid, SIGTERM);
    EXPECT_EQ(run.exitStatus(pid), 0);
}
