// The master object in the test process: options, the daemons' environment, the start-up
// script, the communication directory, the listener gate and the command table.

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "config/GnCluster.h"
#include "config/GnConfig.h"
#include "master/Master.h"
#include "master/MasterCommands.h"
#include "master/MasterFixture.h"
#include "master/MasterRun.h"
#include "stream/GnSocket.h"
#include "stream/GnStream.h"
#include "support/CapturePrinter.h"
#include "support/TempDir.h"
#include "support/Waiting.h"
#include "thread/Thread.h"
#include "trans/CommandDriver.h"
#include "trans/InboundTransAction.h"
#include "trans/Machine.h"
#include "trans/TransActionCounter.h"
#include "trans/TransSettings.h"

namespace {

// The tests on this fixture run a Master inside the test process itself, so it acts on
// process-wide state such as Master::theMaster, quietmode, environ and the current TransSettings.
// Paths that end or replace the process are therefore run in the child of a death test.
class MasterTest : public MasterFixture {};

// Copies the strings, so the result stays valid after a test has put the old environ back and its
// own storage is gone. A null environ gives an empty list.
std::vector<std::string> environment() {
    std::vector<std::string> out;
    for (char** e = environ; e && *e; ++e) out.emplace_back(*e);
    return out;
}

}  // namespace

TEST_F(MasterTest, OptionsSetTheirFieldsAndOnlyTheLetterCounts) {
    struct Case {
        std::vector<std::string> args;
        // These are the expected f_count, n_count, t_count, d_flag, quietmode, recycle_count and
        // report_mode. Counts add up over repeated options: "-f", "-f" gives f 2. For report_mode,
        // -V gives 1 and -E gives 2.
        int f, n, t, d, q, r, report;
        const char* option_C;
    } cases[] = {
        {{"-fq"}, 1, 0, 0, 0, 0, 0, 0, ""},  // the rest of the argument is ignored
        {{"-q", "-f"}, 1, 0, 0, 0, 1, 0, 0, ""},
        {{"-f", "-f", "-n", "-t"}, 2, 1, 1, 0, 0, 0, 0, ""},
        {{"-d", "-r", "-V"}, 0, 0, 0, 1, 0, 1, 1, ""},
        {{"-E", "-C", "/var/core"}, 0, 0, 0, 0, 0, 0, 2, "/var/core"},
        {{"-C", "-q"}, 0, 0, 0, 0, 0, 0, 0, "-q"},  // -C takes the next word, whatever it is
    };
    for (const Case& c : cases) {
        // quietmode is a global that outlives the Master. Without this reset the 1 from the "-q",
        // "-f" case would still stand in the next case, which expects 0.
        quietmode = 0;
        Master m(1);
        initialize(m, c.args);
        EXPECT_EQ(Master::theMaster, &m);
        EXPECT_EQ(m.f_count, c.f) << c.args[0];
        EXPECT_EQ(m.n_count, c.n) << c.args[0];
        EXPECT_EQ(m.t_count, c.t) << c.args[0];
        EXPECT_EQ(m.d_flag, c.d) << c.args[0];
        EXPECT_EQ(quietmode, c.q) << c.args[0];
        EXPECT_EQ(m.recycle_count, c.r) << c.args[0];
        EXPECT_EQ(m.report_mode, c.report) << c.args[0];
        EXPECT_EQ(m.option_C, c.option_C) << c.args[0];
        EXPECT_EQ(m.program_name, "Gantr_master");
        EXPECT_EQ(m.process_kind, 3);
        // Asserted, not just expected, because the next line dereferences the table.
        ASSERT_NE(m.commandTable(), nullptr);
        EXPECT_EQ(m.commandTable()->count(), MasterCommands::kEntries);
    }
}

TEST_F(MasterTest, DaemonsEnvironmentAlwaysHoldsPathAndKeepsEveryEntry) {
    const std::string kDefault = "PATH=/bin:/usr/bin:/usr/ucb:/etc:/usr/etc";
    struct Case {
        std::vector<std::string> env, want;
    } cases[] = {
        {{}, {kDefault}},
        {{"A=1", "B=2"}, {"A=1", "B=2", kDefault}},
        {{"A=1", "PATHEXT=.COM", "PATHS=x"}, {"A=1", "PATHEXT=.COM", "PATHS=x", kDefault}},  // names, not prefixes
        {{"A=1", "PATH=/opt/bin", "B=2"}, {"A=1", "PATH=/opt/bin", "B=2"}},
    };
    // environ is pointed at local vectors below, so the real one is put back before they go out of
    // scope. It is also back before each comparison, so gtest reports with the normal environment.
    char** saved = environ;
    Master m(1);
    for (const Case& c : cases) {
        std::vector<std::string> storage = c.env;
        std::vector<char*> env;
        // The pointers refer to the strings inside storage, so storage must not grow or change
        // from here until environ is restored.
        for (auto& s : storage) env.push_back(s.data());
        env.push_back(nullptr);
        environ = env.data();
        m.init_environ();
        std::vector<std::string> got = environment();
        environ = saved;
        // The comparison includes the order: existing entries keep their places and the default
        // PATH is appended last. With a PATH already there, as in the fourth case, the list comes
        // back unchanged.
        EXPECT_EQ(got, c.want);
    }
    // No environment at all.
    environ = nullptr;
    // A null environ has to be taken as an empty list, giving an environment whose one entry is
    // the default PATH.
    m.init_environ();
    std::vector<std::string> got = environment();
    environ = saved;
    EXPECT_EQ(got, std::vector<std::string>{kDefault});
}

TEST_F(MasterTest, LargeEnvironmentIsCopiedWhole) {
    std::vector<std::string> storage;
    // No generated name is PATH, so the default must be added behind them: 5000 entries go in and
    // 5001 come out.
    for (int i = 0; i < 5000; ++i) storage.push_back("VARIABLE_" + std::to_string(i) + "=value");
    std::vector<char*> env;
    for (auto& s : storage) env.push_back(s.data());
    env.push_back(nullptr);
    char** saved = environ;
    environ = env.data();
    Master m(1);
    m.init_environ();
    std::vector<std::string> got = environment();
    environ = saved;
    // This must hold before the next line: std::equal with three iterators reads storage.size()
    // elements from got and would run past the end of a shorter list.
    ASSERT_EQ(got.size(), storage.size() + 1);
    EXPECT_TRUE(std::equal(storage.begin(), storage.end(), got.begin()));
    EXPECT_EQ(got.back(), DefaultPath);
}

TEST_F(MasterTest, StartupScriptRunsAsAProgramWithoutAShell) {
    Master m(1);
    // No script: nothing runs.
    EXPECT_EQ(m.run_gantrrc(), 0);

    // Without an interpreter line it still runs, through the shell as its script; its status
    // comes back.
    std::string marker = dir.file("ran");
    // The script has no "#!" line, so the kernel refuses to execute it directly and it depends on
    // the fallback to the shell. The result is a wait status, not the bare 3, which is why it is
    // decoded with WIFEXITED and WEXITSTATUS.
    writeScript(home, "echo plain >> " + marker + "\nexit 3\n");
    int st = m.run_gantrrc();
    ASSERT_TRUE(WIFEXITED(st));
    EXPECT_EQ(WEXITSTATUS(st), 3);
    EXPECT_EQ(slurp(marker), "plain\n");

    // The scripts append to one marker file. Its whole content is compared after each run, so a
    // script that ran twice or not at all would show.
    writeScript(home, "#!/bin/sh\necho interpreted >> " + marker + "\n");
    st = m.run_gantrrc();
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
    EXPECT_EQ(slurp(marker), "plain\ninterpreted\n");

    // A home whose path holds shell characters runs the script and nothing else (a shell
    // would have made "pwned" in the working directory).
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    // The "touch pwned" in the directory name has a relative path, so a shell would create the
    // file in the working directory. Moving into the temporary directory makes that the path
    // checked below and keeps the real working directory out of it.
    ASSERT_EQ(chdir(dir.path().c_str()), 0);
    std::string pwned = dir.file("pwned");
    std::string odd = dir.file("home;touch pwned;x");
    ASSERT_EQ(mkdir(odd.c_str(), 0755), 0);
    writeScript(odd, "echo odd >> " + marker + "\n");
    // The same Master is used again: run_gantrrc has to follow the home set at the time of the
    // call.
    TransSettings::current().home = odd;
    st = m.run_gantrrc();
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
    EXPECT_EQ(slurp(marker), "plain\ninterpreted\nodd\n");
    EXPECT_NE(access(pwned.c_str(), F_OK), 0);
    // The working directory belongs to the whole process, so it is put back for the tests that
    // follow.
    EXPECT_EQ(chdir(cwd), 0);
}

TEST_F(MasterTest, UsableCommunicationDirectoryIsCheckedOnce) {
    Master m(1);
    EXPECT_EQ(m.commDirectory(), comm);
    // Neither a change of the directory nor of the setting is looked at again.
    chmod(comm.c_str(), 0700);
    // A second check would end the process over either change, as the next test shows for a
    // directory closed to other users and for one that does not exist. Getting the old path back
    // shows that the first result is kept.
    TransSettings::current().comm_directory = dir.file("elsewhere");
    EXPECT_EQ(m.commDirectory(), comm);
}

TEST_F(MasterTest, CommunicationDirectoryNotUsableByAllStopsTheMaster) {
    ::testing::FLAGS_gtest_death_test_style = "threadsafe";
    struct Case {
        mode_t mode;  // 0: the directory is missing
        const char* reason;
    } cases[] = {
        {0755, "errno=13 \\[Permission denied\\]"},  // others may not write
        {0773, "errno=13 \\[Permission denied\\]"},  // nor read
        {0776, "errno=13 \\[Permission denied\\]"},  // nor search
        {0, "errno=2 \\[No such file or directory\\]"},
    };
    for (const Case& c : cases) {
        // The mode is printed in decimal, here and in the expected message: 0755 becomes comm-493,
        // 0773 comm-507 and 0776 comm-510.
        std::string path = dir.file("comm-" + std::to_string(c.mode));
        if (c.mode) {
            mkdir(path.c_str(), 0700);
            // chmod sets the exact mode, while mkdir's mode is cut by the umask: with 022, 0776
            // would become 0754 and the case would no longer test the search bit alone.
            chmod(path.c_str(), c.mode);
        }
        TransSettings::current().comm_directory = path;
        // In the threadsafe style the child runs the test again from its beginning up to this
        // statement, so the directory and the setting above are made a second time there, under
        // the child's own path.
        EXPECT_EXIT(
            {
                Master m(1);
                m.commDirectory();
            },
            ::testing::ExitedWithCode(1),
            // The directory of the dying child is a temporary one of its own.
            "Access is not permitted for all users to the communication directory /.*/comm-" + std::to_string(c.mode) +
                " specified by the COMM configuration keyword. " + c.reason +
                "\nGantrel daemons cannot run on .* with this communication directory access problem.\n"
                "The \"COMM\" keyword in the configuration file must be changed on .*\n"
                "Reporting communication directory access problem to administrators.\n")
            << c.mode;
    }
}

namespace {

// Holds back the report of the second listener until the test gives it.
class GateMaster : public Master {
public:
    // -t and -n: the test's own printer stays, and no start-up report (which would release the
    // test runner as the waiting parent) runs.
    GateMaster() : Master(1) {
        t_count = 1;
        n_count = 1;
    }
    // Each listener's report gives up one read hold on listening_count. Returning early for the
    // second report keeps that hold, so the write lock that startThreads waits for cannot be
    // granted.
    void handleOpenReturn(int failed) override {
        // The atomic increment gives each report its own number, so exactly one of them sees 2
        // even when two listeners report at the same moment.
        if (++reports == 2) {
            held = true;
            return;
        }
        Master::handleOpenReturn(failed);
    }
    std::atomic<int> reports{0};
    // Set by the reporting thread and polled by the test thread, hence atomic.
    std::atomic<bool> held{false};
};

}  // namespace

TEST_F(MasterTest, DaemonsWaitUntilEveryListenerHasReported) {
    ASSERT_TRUE(useConfig("default: type = machine\n    schedd_runs_here = FALSE\n    startd_runs_here = FALSE\n"));
    ScopedCapture log(D_LOCK);
    GateMaster m;
    // startThreads blocks until all listeners have reported, and one report is withheld until the
    // test gives it, so it needs a thread of its own. Called directly, it would hang the test.
    std::thread starting([&] { m.startThreads(); });
    ASSERT_TRUE(eventually([&] { return m.held.load(); }));
    // Waits until the starting thread has reached the lock. Checked earlier, a lock not yet
    // granted would prove nothing.
    ASSERT_TRUE(eventually(
        [&] { return log->all().find("Attempting to lock listening_count for write") != std::string::npos; }));
    // That something does not happen can only be observed for a while: this gives a lock granted
    // too early time to appear in the log.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(log->all().find("Got listening_count write lock"), std::string::npos);
    EXPECT_EQ(m.commDirectory(), comm);  // the daemons' work has not begun: checked only now
    // Delivers the withheld report. The qualified name goes straight to the base class, past the
    // override and its counting.
    m.Master::handleOpenReturn(0);
    starting.join();
    std::string all = log->all();
    size_t granted = all.find("Got listening_count write lock");
    ASSERT_NE(granted, std::string::npos) << all;
    // Looks only at the log before the grant, where there must be one release for the stream
    // listener and one for the datagram listener.
    EXPECT_EQ(MasterRun::count(all.substr(0, granted), "Releasing lock on listening_count."), 2u) << all;
    EXPECT_GT(m.streamListenInfo().port, 0);
    EXPECT_GT(m.dgramListenInfo().port, 0);
}

TEST_F(MasterTest, DatabaseConfigurationAddsTheConfigurationListener) {
    std::string cfg = dir.file("gantrel.cfg");
    // Port 0 lets the system choose a free port, so the test collides with nothing. The port
    // really bound is read back from config_listen below.
    std::ofstream(cfg) << "COMM = " << comm << "\nMASTER_STREAM_PORT = 0\nMASTER_DGRAM_PORT = 0\n"
                       << "MASTER_CONFIG_SERVICE_PORT = 0\n"
                       << "default: type = machine\n    schedd_runs_here = FALSE\n    startd_runs_here = FALSE\n";
    GnConfig::setConfigFile(cfg.c_str());
    GnConfigMaster reader;
    ASSERT_EQ(reader.read(), 1);
    // The configuration still comes from the file. Setting this bit in the installed cluster is
    // what makes startThreads open the third listener, so it must come after the reading and
    // before the Master starts.
    GnConfig::this_cluster->config_source_flags |= 1;
    {
        ScopedCapture log(D_LOCK);
        Master m(1);
        m.t_count = 1;
        m.n_count = 1;
        m.startThreads();
        std::string all = log->all();
        // The lock starts with one read hold for each listener, three here instead of two, and the
        // write lock must wait for three releases.
        EXPECT_NE(all.find("Initialized lock listening_count as held for read by 3 readers."), std::string::npos);
        size_t granted = all.find("Got listening_count write lock");
        ASSERT_NE(granted, std::string::npos) << all;
        EXPECT_EQ(MasterRun::count(all.substr(0, granted), "Releasing lock on listening_count."), 3u) << all;
        ASSERT_GT(m.config_listen.port, 0);
        EXPECT_STREQ(m.config_listen.service_name, "Gantr_master_config");
        string error;
        // A real connection shows that the port is being listened on, not merely recorded.
        GnSocket* s = GnSocket::connectTcp("127.0.0.1", m.config_listen.port, 5000, &error);
        EXPECT_NE(s, nullptr) << error.c_str();
        delete s;
    }
    // The using-declaration makes install callable from the test through this local type.
    struct Uninstall : GnConfigMaster {
        using GnConfig::install;
    };
    // Comes after the block above, so the Master and the log capture are already destroyed when
    // the installed configuration changes.
    Uninstall::install(nullptr);
}

TEST(MasterCommandTableTest, HoldsTheServedNamesAndNothingElse) {
    const std::map<int, std::string> served = {
        {13, "ConfigStats"},
        {15, "GetScheddListTx"},
        {36, "ProtocolReset"},
        {66, "CMtimeout"},
        {67, "CMnotify"},
        {68, "CMheartbeat"},
        {69, "CMrequest"},
        {70, "CMretiring"},
        {71, "Control"},
        {79, "RawCfgCmd"},
        {94, "CkptOrder"},
        {102, "HierarchicalFailure"},
        {103, "HierarchicalMessage"},
        {121, "DisableSavelog"},
        {189, "RegMgrNotify"},
        {192, "RESDtimeout"},
        {193, "RESDnotify"},
        {194, "RESDheartbeat"},
        {195, "RESDrequest"},
        {196, "RESDretiring"},
        {197, "RegMgrTimeout"},
        {198, "RegMgrHeartbeat"},
        {199, "RegMgrRequest"},
        {200, "RegMgrRetiring"},
        {224, "DeregisterHostCmd"},
    };
    std::unique_ptr<CommandTable> t(MasterCommands::makeTable());
    ASSERT_EQ(t->count(), 227);
    // Checks all slots, 0 to 226, in both directions: a served command must have its name, and any
    // other must have neither name nor driver. A command newly added to the table fails here until
    // it is entered in the map.
    for (int n = 0; n < 227; ++n) {
        auto it = served.find(n);
        if (it != served.end()) {
            EXPECT_EQ(t->name(n), it->second.c_str()) << n;
        } else {
            EXPECT_TRUE(t->name(n).empty()) << n;
            EXPECT_EQ(t->driver(n), nullptr) << n;
        }
    }
    // 227 is the first number past the end and must give null, not a read outside the table.
    EXPECT_EQ(t->driver(227), nullptr);
}

namespace {

// Counts do_command calls of both request classes below. It is global because the command driver
// creates the request objects and the test holds no pointer to them.
int g_runs = 0;

class TestRequest : public InboundTransAction {
public:
    TestRequest(GnStream& s, Machine* m) : InboundTransAction(s, m) {}
    void do_command() override {
        ++g_runs;
        // The status left here decides the outcome: 1 makes dispatch return 1, while 0 makes it
        // return 0 and counts a failed inbound transaction.
        status = end_status;
    }
    static int end_status;
};
int TestRequest::end_status = 1;

class FilteredRequest : public TestRequest {
public:
    using TestRequest::TestRequest;
    // A non-zero result keeps do_command from running. The request then still counts as inbound
    // but not as failed, and dispatch returns 0.
    int commandFilter() override { return 1; }
};

}  // namespace

// The master serves a request through the framework's dispatch and CommandDriver<T>::run.
TEST_F(MasterTest, RequestsRunThroughTheCommandDriver) {
    Master m(1);
    m.initCommandTable();
    m.commandTable()->set(40, "Test", CommandSenders::ANY_USER, CommandDriver<TestRequest>::run);
    m.commandTable()->set(41, "Filtered", CommandSenders::ANY_USER, CommandDriver<FilteredRequest>::run);
    Machine* peer = Machine::get_machine("master-test-peer");
    struct Case {
        // inbound and failed are the peer's counters after the dispatch. Command 45 has no handler
        // and leaves both at 0, while the filtered 41 still counts as one inbound.
        int number, end_status, rc, runs, inbound, failed;
        const char* logged;
    } cases[] = {
        {40, 1, 1, 1, 1, 0, nullptr},
        {40, 0, 0, 1, 1, 1, nullptr},
        {41, 1, 0, 0, 1, 0, "Filter prevented transaction from executing.\n"},
        {45, 1, 0, 0, 0, 0, "Command 45 (Drain) from master-test-peer has no handler; the request is refused.\n"},
    };
    for (const Case& c : cases) {
        ScopedCapture log(D_PROTOCOL);
        // The cases share one peer, so its counters are cleared, or each case would add to the
        // numbers of the one before.
        peer->transactionCounter().clear();
        g_runs = 0;
        TestRequest::end_status = c.end_status;
        int fds[2];
        // A connected local pair gives the stream a real descriptor without any network. The
        // stream works on fds[0], and the test itself closes just the other end.
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
        int rc;
        {
            GnStream s(new GnSocket(fds[0]));
            // Nothing is sent through the socket: the command number and, below, the sender's
            // identity are set directly, so dispatch starts as if the request's head had already
            // been read.
            s.setCommandWord(static_cast<uint32_t>(c.number));
            s.setIdentity(string("tester"), false, string("tester"));
            rc = m.dispatch(s, peer, nullptr);
        }
        close(fds[1]);
        EXPECT_EQ(rc, c.rc) << c.number;
        EXPECT_EQ(g_runs, c.runs) << c.number;
        EXPECT_EQ(peer->transactionCounter().getCount(TransActionCounter::INBOUND), c.inbound) << c.number;
        EXPECT_EQ(peer->transactionCounter().getCount(TransActionCounter::FAILED_INBOUND), c.failed) << c.number;
        if (c.logged) {
            EXPECT_NE(log->all().find(c.logged), std::string::npos) << log->all();
        }
    }
    peer->rel_ref(nullptr);
}

// ---------------------------------------------------------------------------------------------
// The configuration reading

// The restart period and the three roles' timings as init_params derives them, read from the
// master object; the configuration is one a reconfiguration reads (no start-up printer).
TEST_F(MasterTest, TimingsComeFromTheConfiguration) {
    struct Case {
        const char* lines;
        // The period is an hour in milliseconds divided by the restarts, cut to a whole number:
        // 3600000 / 7 gives 514285. With 0 restarts there is no division and 32767 is used. The
        // timeout is interval times retries: 60 * 3 = 180.
        int restarts, period_ms, heartbeat, timeout;
        // Texts that must appear somewhere in the log. The CONFIG lines show the value as
        // configured, before correction: 121 is logged although 120 is then used, and RESD_timeout
        // is logged as 3, not 180.
        std::vector<std::string> logged;
    } cases[] = {
        {"RESTARTS_PER_HOUR = 121\n",
         120,
         30000,
         300,
         1800,
         {"CONFIG - Master::init_params - RestartsPerHour = 121\n", "Reduced RESTARTS_PER_HOUR to 120\n"}},
        {"RESTARTS_PER_HOUR = 120\n",
         120,
         30000,
         300,
         1800,
         {"CONFIG - Master::init_params - RestartsPerHour = 120\n"}},
        {"RESTARTS_PER_HOUR = 7\n", 7, 514285, 300, 1800, {}},
        {"RESTARTS_PER_HOUR = 0\n", 0, 32767, 300, 1800, {}},
        {"RESTARTS_PER_HOUR = -3\n",
         0,
         32767,
         300,
         1800,
         {"WARNING: Value specified for RESTARTS_PER_HOUR (-3) is invalid\n"
          "         Default value (0) will be used\n\n"}},
        // One interval and one retry count for the three roles, each role warning on its own.
        {"FAILOVER_HEARTBEAT_INTERVAL = 0\nFAILOVER_HEARTBEAT_RETRIES = 0\n",
         12,
         300000,
         300,
         1800,
         {"CONFIG - Master::init_params - CM_heartbeat = 0\n",
          "WARNING: Value specified for CENTRAL_MANAGER_HEARTBEAT_INTERVAL\n"
          "         (0) is invalid. Default value (300) will be used.\n\n",
          "WARNING: Value specified for CENTRAL_MANAGER_TIMEOUT (0) \n"
          "         is invalid. Default value (1800) will be used.\n\n",
          "WARNING: Value specified for RESOURCE_MANAGER_HEARTBEAT_INTERVAL\n",
          "WARNING: Value specified for RESOURCE_MANAGER_TIMEOUT (0) \n",
          "WARNING: Value specified for FAILOVER_HEARTBEAT_INTERVAL\n",
          "WARNING: Value specified for FAILOVER_HEARTBEAT_RETRIES (0) \n",
          "CONFIG - Master::init_params - REGMGR_timeout = 0\n"}},
        {"CENTRAL_MANAGER_HEARTBEAT_INTERVAL = 60\nCENTRAL_MANAGER_TIMEOUT = 3\n",
         12,
         300000,
         60,
         180,
         {"CONFIG - Master::init_params - CM_heartbeat = 60\n", "CONFIG - Master::init_params - RESD_timeout = 3\n"}},
        // Invalid job policies and a missing BIN only warn.
        {"JOB_LIMIT_POLICY = 0\nJOB_ACCT_Q_POLICY = -1\nBIN =\n",
         12,
         300000,
         300,
         1800,
         {"WARNING: Value specified for JOB_LIMIT_POLICY (0) is invalid\n"
          "         Default value (POLLING_FREQUENCY*POLLS_PER_UPDATE)\n"
          "         will be used\n\n",
          "WARNING: Value specified for JOB_ACCT_Q_POLICY (-1) is invalid\n"
          "         Default value (300) will be used\n\n",
          "BIN not specified in config file; function may be lost.\n"}},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(useConfig(c.lines)) << c.lines;
        ScopedCapture log(D_FULLDEBUG);
        Master m(1);
        // A count above zero makes init_params treat this as a reconfiguration and not as a fresh
        // start.
        m.reconfig_count = 1;
        m.cm_timer_secs = 42;  // neither primary nor alternate: the period stays
        m.init_params();
        EXPECT_EQ(m.restarts_per_hour, c.restarts) << c.lines;
        EXPECT_EQ(m.restart_period_ms, c.period_ms) << c.lines;
        EXPECT_EQ(m.restart_timer.interval, c.period_ms) << c.lines;
        // The three roles draw on the same settings, so even the case that writes CENTRAL_MANAGER_
        // keywords expects the same result for all of them.
        for (int* h : {&m.cm_heartbeat_secs, &m.resd_heartbeat_secs, &m.regmgr_heartbeat_secs})
            EXPECT_EQ(*h, c.heartbeat) << c.lines;
        for (int* t : {&m.cm_timeout_secs, &m.resd_timeout_secs, &m.regmgr_timeout_secs})
            EXPECT_EQ(*t, c.timeout) << c.lines;
        EXPECT_EQ(m.cm_timer_secs, 42);
        // The seconds are left alone but the timer is set from them, in milliseconds: 42 becomes
        // 42000. No period was given for the resd timer, so its interval is 0.
        EXPECT_EQ(m.cm_timer.interval, 42000);
        EXPECT_EQ(m.resd_timer.interval, 0);
        std::string all = log->all();
        for (const std::string& line : c.logged) EXPECT_NE(all.find(line), std::string::npos) << line << all;
        EXPECT_EQ(all.find("will be terminated"), std::string::npos) << all;
        EXPECT_NE(all.find("CONFIG - Master::init_params - Master_executable = /bin/sh\n"), std::string::npos);
        EXPECT_NE(all.find("root is a Gantrel administrator \n"), std::string::npos);
        EXPECT_NE(all.find("Leaving Master::init_params\n"), std::string::npos) << all;
    }
}

// A list whose first administrator is empty (the file format cannot write one) is refused and
// nothing after it is listed; at a fresh start the refusal goes to standard error.
TEST_F(MasterTest, EmptyFirstAdministratorIsRefused) {
    ::testing::FLAGS_gtest_death_test_style = "threadsafe";
    ASSERT_TRUE(useConfig("GANTR_ADMIN = first second\n"));
    // Replaces "first" in the installed cluster after the reading and leaves "second" in place, so
    // a valid later name must not save the list.
    GnConfig::this_cluster->admins[0] = string();
    // The refusal leads to an orderly shutdown on another thread, hence status 0 and the loop that
    // keeps the main thread alive until then. The expression is anchored at the start, so nothing
    // may be printed before the refusal.
    EXPECT_EXIT(
        {
            Master m(1);
            m.init_params();
            for (;;) pause();  // the shutdown thread ends the process
        },
        ::testing::ExitedWithCode(0),
        // The roles' set-up lines follow.
        "^GANTR_ADMIN not specified in config file\nGantrel will be terminated\nCentralManager = ");
}

// A reconfiguration reads the file again and runs init_params under the write lock; the
// start-up script, which the master waits for, runs once no configuration lock is held.
TEST_F(MasterTest, ReconfigurationRunsTheStartupScriptWithoutTheConfigurationLock) {
    // No daemon runs here: the pass after the reading has nothing to start.
    const std::string no_daemons =
        "default: type = machine\n    schedd_runs_here = FALSE\n    startd_runs_here = FALSE\n";
    ASSERT_TRUE(useConfig(no_daemons));
    std::string started = dir.file("started"), release = dir.file("release"), marker = dir.file("ran");
    // The script reports through one file that it has begun and then waits for another, which
    // holds the reconfiguration at this point while the test examines the lock.
    writeScript(home, "touch " + started + "\nwhile [ ! -e " + release + " ]; do sleep 0.02; done\necho ran >> " +
                          marker + "\n");
    // Changes the file without installing it, so the 9 expected below can come only from the
    // reading that reconfigCmd does.
    writeConfig("RESTARTS_PER_HOUR = 9\n" + no_daemons);
    ScopedCapture log(D_LOCK | D_FULLDEBUG);
    Master m(1);
    initialize(m, {});
    // As on the SIGHUP thread: reconfigCmd with "Configuration" held for reading.
    std::thread hup([&] {
        CONFIG_READ_LOCK(m.config_lock);
        m.reconfigCmd();
        CONFIG_UNLOCK(m.config_lock);
    });
    ASSERT_TRUE(waitUntil([&] { return access(started.c_str(), F_OK) == 0; }, 10000));
    // The script is still waiting, so the reconfiguration is in its middle. try_p does not block,
    // and 1 means the lock was free. It is given back at once, before the script is released.
    EXPECT_EQ(m.config_lock.try_p(), 1);
    m.config_lock.v();
    // Opening the stream creates the empty file, which ends the script's loop and lets reconfigCmd
    // return.
    std::ofstream(release).flush();
    hup.join();
    EXPECT_EQ(slurp(marker), "ran\n");
    EXPECT_EQ(m.reconfig_count, 1);
    EXPECT_EQ(m.restarts_per_hour, 9);
    std::string all = log->all();
    size_t write = all.find("Got Configuration write lock");
    size_t read = all.find("CONFIG - Master::init_params - RestartsPerHour = 9\n");
    // Searches from the write lock onwards, since an earlier unlock in the log would not belong to
    // this hold. The order proved is lock granted, init_params run, lock released.
    size_t unlocked = all.find("Unlocked Configuration", write);
    ASSERT_NE(write, std::string::npos) << all;
    EXPECT_LT(write, read) << all;
    EXPECT_LT(read, unlocked) << all;
}

// ---------------------------------------------------------------------------------------------
// Signals and ends. The shutdown thread starts holding "Configuration" for reading, so a test
// that holds it for writing keeps the shutdown waiting. Each runs in a child that the end of
// the master ends.

TEST_F(MasterTest, SigtermTwiceStartsOneShutdownThatEndsWithZero) {
    ::testing::FLAGS_gtest_death_test_style = "threadsafe";
    // HeldShutdown keeps the shutdown thread waiting, so the process is still there for the second
    // signal. Both signals must be logged, but one thread allocated. The wanted end is status 0
    // after release.
    EXPECT_EXIT(
        {
            ScopedCapture log(D_THREAD);
            Master m(1);
            HeldShutdown held(m);
            m.handleSigterm();
            m.handleSigterm();
            std::string all = log->all();
            if (MasterRun::count(all, "Received SIGTERM, shutting down master...\n") != 2 ||
                MasterRun::count(all, "Allocated new thread") != 1 || m.shuttingDown() != 1) {
                // Prints the captured log and leaves with a status other than 0, so the parent
                // reports the failed condition together with its cause.
                std::fprintf(stderr, "%s", all.c_str());
                _exit(3);
            }
            held.release();
            for (;;) pause();
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(MasterTest, ExitDuringTheShutdownEndsAtOnceWithOne) {
    ::testing::FLAGS_gtest_death_test_style = "threadsafe";
    // The hold is not released, so the waiting shutdown cannot end the process with 0. Status 1
    // must therefore come from exit itself. The expression is anchored at both ends and allows no
    // other output.
    EXPECT_EXIT(
        {
            Printer::setDefPrinter(new GnPrinter(D_ALWAYS));
            Master m(1);
            HeldShutdown held(m);
            m.sigShutdown();
            m.exit(1);
        },
        ::testing::ExitedWithCode(1), "^Master::exit\\(\\) called during shutdown, exiting immediately.\n$");
}

// RECYCLE: the process image is replaced by MASTER with the short program name and "-r"; a
// failed exec shuts the master down; during a shutdown it does nothing. (The death test's
// child has a temporary directory of its own: the program tells on standard error.)
TEST_F(MasterTest, RecycleExecutesTheMasterProgramWithDashR) {
    ::testing::FLAGS_gtest_death_test_style = "threadsafe";
    std::string program = dir.file("new-master");
    // Stands in for the master program: it prints its arguments and ends with 7, so the status and
    // the text together prove that the process image was replaced and what it was given.
    std::ofstream(program) << "#!/bin/sh\necho \"recycled with $@\" >&2\nexit 7\n";
    chmod(program.c_str(), 0755);

    // No waiting loop follows restart_master here, because a successful exec does not return.
    EXPECT_EXIT(
        {
            Master m(1);
            initialize(m, {});
            m.master_program = program;
            m.restart_master();
        },
        ::testing::ExitedWithCode(7), "^recycled with -r\n$");

    // Nothing exists at this path, so the exec fails with errno 2 and restart_master returns. The
    // loop then keeps the process alive until the shutdown it started ends it with 0.
    EXPECT_EXIT(
        {
            Printer::setDefPrinter(new GnPrinter(D_ALWAYS));
            Master m(1);
            m.master_program = dir.file("missing");
            m.restart_master();
            for (;;) pause();
        },
        ::testing::ExitedWithCode(0),
        "^Error: Exec of \"Gantr_master\" on \".*\" failed - errno = 2. Gantrel will be terminated.\n$");

    // The program exists here, so a recycle that went ahead would show as status 7 and a line of
    // output. Status 0 and empty standard error show that the pending shutdown won.
    EXPECT_EXIT(
        {
            Master m(1);
            m.master_program = program;
            HeldShutdown held(m);
            m.sigShutdown();
            m.restart_master();
            held.release();
            for (;;) pause();
        },
        ::testing::ExitedWithCode(0), "^$");
}
