// The supervised daemons and the administrator mail in the test process: validation, the
// daemons' argument vectors, supervision with restarts and forgiveness, stopping, the mails and
// the user programs. The daemons are the stand-in program (tests/support/standin); the mail
// program is a recording script. Spawning as another user needs root: those tests skip without.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "config/GnCluster.h"
#include "config/GnConfig.h"
#include "log/LocalMailer.h"
#include "log/gnexcept.h"
#include "master/DaemonProcess.h"
#include "master/Master.h"
#include "master/MasterFixture.h"
#include "master/MasterRun.h"
#include "master/MasterUserProcess.h"
#include "support/CapturePrinter.h"
#include "support/DaemonStandIn.h"
#include "support/MailRecorder.h"
#include "support/PlainUser.h"
#include "support/Waiting.h"
#include "thread/Credential.h"
#include "thread/FileDesc.h"
#include "thread/SemaphoreConfig.h"
#include "thread/Thread.h"
#include "trans/ProcessNames.h"
#include "util/OsAccess.h"

namespace {

// A one-machine configuration whose daemons are stand-ins in the test's directory and whose
// mail goes to a recording script; the error log is a file there too.
class DaemonProcessTest : public MasterFixture {
protected:
    void SetUp() override {
        MasterFixture::SetUp();
        mail = std::make_unique<MailRecorder>(dir.path());
        LocalMailer::setMailProgram(mail->program().c_str());
        setErrorLogFile(dir.file("errorlog").c_str());
    }
    void TearDown() override {
        setErrorLogFile(nullptr);
        LocalMailer::setMailProgram(LocalMailer::kDefaultProgram);
        MasterFixture::TearDown();
    }

    // The configuration lines of one daemon: its program and log, and its -C value when given.
    static std::string daemonLines(const std::string& keyword, const std::string& program, const std::string& log,
                                   const char* third = nullptr) {
        std::string s = keyword + " = " + program + "\n" + keyword + "_LOG = " + log + "\n";
        if (third) s += keyword + "_COREDUMP_DIR = " + third + "\n";
        return s;
    }
    // This machine holds the central-manager role and runs no other daemon.
    static std::string managerHere() { return "CENTRAL_MANAGER_LIST = " + MasterRun::hostName() + "\n"; }
    static std::string noOtherDaemons() {
        return "default: type = machine\n    schedd_runs_here = FALSE\n    startd_runs_here = FALSE\n";
    }
    std::string errorLog() { return slurp(dir.file("errorlog")); }

    std::unique_ptr<MailRecorder> mail;
};

// The starts a stand-in recorded are the starts of the daemon (the child is the stand-in).
bool waitPosted(Event& e, int ms = 30000) {
    return waitUntil([&] { return e.isPosted() != 0; }, ms);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Validation

TEST_F(DaemonProcessTest, ValidationRefusesWhatCannotRunWithItsMessages) {
    const std::string exe = DaemonStandIn::program();
    const std::string plain = dir.file("not-executable");
    std::ofstream(plain) << "#!/bin/sh\n";
    chmod(plain.c_str(), 0644);
    const std::string missing = dir.file("missing");
    const std::string log = dir.file("DaemonLog");
    struct Case {
        const char* name;
        int index;
        std::string lines;
        int valid;
        std::string logged, entry;
    } cases[] = {
        {"no program", Master::CM_DAEMON, "", -1, "Gantr_negotiator not specified in config file.\n",
         "7E329831 master/DaemonProcess:"},
        {"not executable", Master::CM_DAEMON, daemonLines("NEGOTIATOR", plain, log), -1,
         "Gantr_negotiator=" + plain + ": cannot execute. accessx rc = -1, errno = 13\n",
         " Gantr_negotiator=" + plain + ": cannot execute.\n"},
        {"missing program", Master::SCHEDD_DAEMON, daemonLines("SCHEDD", missing, log), -1,
         "Gantr_schedd=" + missing + ": cannot execute. accessx rc = -1, errno = 2\n",
         " Gantr_schedd=" + missing + ": cannot execute.\n"},
        {"no log", Master::KBDD_DAEMON, "KBDD = " + exe + "\n", -1, "Gantr_kbdd log not specified in config file.\n",
         " Gantr_kbdd log not specified in config file.\n"},
        {"starter without log", Master::STARTD_DAEMON, daemonLines("STARTD", exe, log) + "STARTER = " + exe + "\n", -1,
         "Gantr_starter log not specified in config file.\n", " Gantr_starter log not specified in config file.\n"},
        {"no starter", Master::STARTD_DAEMON, daemonLines("STARTD", exe, log), -1,
         "Gantr_starter not specified in config file.\n", " Gantr_starter not specified in config file.\n"},
        {"manager", Master::CM_DAEMON, daemonLines("NEGOTIATOR", exe, log), 1, "", ""},
        {"execution daemon with its starter", Master::STARTD_DAEMON,
         daemonLines("STARTD", exe, log) + daemonLines("STARTER", exe, log), 1, "", ""},
    };
    Master m(1);
    for (const Case& c : cases) {
        ASSERT_TRUE(useConfig(c.lines)) << c.name;
        std::remove(dir.file("errorlog").c_str());
        ScopedCapture capture(D_ALWAYS);
        DaemonProcess* d = DaemonProcess::allocateDaemonProcess(c.index);
        ASSERT_NE(d, nullptr);
        d->get_ref("test");
        EXPECT_EQ(d->validate(), c.valid) << c.name;
        EXPECT_EQ(capture->all(), c.logged) << c.name;
        if (c.entry.empty())
            EXPECT_EQ(errorLog(), "") << c.name;
        else
            EXPECT_NE(errorLog().find(c.entry), std::string::npos) << c.name << ": " << errorLog();
        d->rel_ref("test");
    }
    EXPECT_EQ(DaemonProcess::allocateDaemonProcess(6), nullptr);
    EXPECT_EQ(DaemonProcess::allocateDaemonProcess(-1), nullptr);
}

// A wanted daemon that fails validation is not started; the daemons that validate start, and
// the pass then shuts the master down (status 0) with "Gantrel will be terminated.".
TEST_F(DaemonProcessTest, StartStepLeavesAnInvalidDaemonOutStartsTheOthersAndShutsDown) {
    DaemonStandIn schedd(dir.file("schedd"));
    ASSERT_TRUE(schedd.ok());
    ASSERT_TRUE(useConfig(managerHere() + daemonLines("SCHEDD", schedd.path(), dir.file("ScheddLog")) +
                          "default: type = machine\n    startd_runs_here = FALSE\n"));
    ::testing::FLAGS_gtest_death_test_style = "threadsafe";
    EXPECT_EXIT(
        {
            Printer::setDefPrinter(new GnPrinter(D_ALWAYS));
            Master m(1);
            // As while the configuration is read: the shutdown asked for waits, so that the
            // table can be looked at first; then the shutdown runs here.
            WRITE_LOCK(m.shutting_down_lock, "shutting_down_lock");
            m.reading = true;
            RELEASE_LOCK(m.shutting_down_lock, "shutting_down_lock");
            m.moveDaemons();
            if (!schedd.waitRuns(1) || m.shuttingDown() != 1) _exit(3);
            READ_LOCK(m.daemon_list_lock, "daemon_list_lock");
            bool table = m.daemons[Master::CM_DAEMON] == nullptr && m.daemons[Master::SCHEDD_DAEMON] != nullptr;
            RELEASE_LOCK(m.daemon_list_lock, "daemon_list_lock");
            if (!table) _exit(4);
            Master::startShutdown(&m);
        },
        ::testing::ExitedWithCode(0),
        "Gantr_negotiator not specified in config file.\n(.|\n)*Gantrel will be terminated.\n");
}

// ---------------------------------------------------------------------------------------------
// The argument vectors

TEST_F(DaemonProcessTest, EachKindGetsItsArgumentVector) {
    DaemonStandIn standin(dir.file("daemon"));
    ASSERT_TRUE(standin.ok());
    standin.control("default exit 0\n");
    const std::string log = dir.file("DaemonLog");
    struct Case {
        int index;
        std::string lines;
        int d_flag;
        std::vector<std::string> args;
    } cases[] = {
        {Master::CM_DAEMON,
         daemonLines("NEGOTIATOR", standin.path(), log, ""),
         0,
         {"Gantr_negotiator", "-f", "-c", comm}},
        {Master::CM_DAEMON,
         daemonLines("NEGOTIATOR", standin.path(), log, "/var/core"),
         1,
         {"Gantr_negotiator", "-f", "-c", comm, "-C", "/var/core"}},
        // Without a _COREDUMP_DIR line the third string is "/tmp".
        {Master::SCHEDD_DAEMON,
         daemonLines("SCHEDD", standin.path(), log),
         0,
         {"Gantr_schedd", "-f", "-c", comm, "-C", "/tmp"}},
        {Master::STARTD_DAEMON, daemonLines("STARTD", standin.path(), log, ""), 0, {"Gantr_startd", "-f", "-c", comm}},
        {Master::STARTD_DAEMON,
         daemonLines("STARTD", standin.path(), log, ""),
         1,
         {"Gantr_startd", "-f", "-d", "-c", comm}},
        {Master::STARTD_DAEMON,
         daemonLines("STARTD", standin.path(), log, "/var/core"),
         0,
         {"Gantr_startd", "-f", "-C", "/var/core", "-c", comm}},
        {Master::STARTD_DAEMON,
         daemonLines("STARTD", standin.path(), log, "/var/core"),
         1,
         {"Gantr_startd", "-f", "-d", "-C", "/var/core", "-c", comm}},
    };
    Master m(1);
    setenv("GANTREL_STANDIN_MARK", "inherited", 1);
    int run = 0;
    for (const Case& c : cases) {
        ASSERT_TRUE(useConfig(c.lines + daemonLines("STARTER", standin.path(), log)));
        m.d_flag = c.d_flag;
        DaemonProcess* d = DaemonProcess::allocateDaemonProcess(c.index);
        d->get_ref("test");
        ASSERT_EQ(d->validate(), 1);
        d->termination.reset();
        ASSERT_GT(d->spawn(), 0);
        ASSERT_TRUE(waitPosted(d->termination));
        ASSERT_TRUE(standin.waitRuns(++run));
        DaemonStandIn::Run r = standin.run(run);
        EXPECT_EQ(r.args, c.args) << c.args[0];
        EXPECT_EQ(r.pid, d->childPid());
        // The daemon inherits the master's environment.
        EXPECT_NE(std::find(r.env.begin(), r.env.end(), "GANTREL_STANDIN_MARK=inherited"), r.env.end());
        d->rel_ref("test");
    }
    unsetenv("GANTREL_STANDIN_MARK");
}

// A program that validates but cannot be executed: the child says so on its standard error
// and ends with 127, a death like any other.
TEST_F(DaemonProcessTest, ChildWhoseExecFailsSaysSo) {
    const std::string garbage = dir.file("garbage");
    std::ofstream(garbage) << "\x7f"
                              "ELF not really\n";
    chmod(garbage.c_str(), 0755);
    ASSERT_TRUE(useConfig(daemonLines("NEGOTIATOR", garbage, dir.file("NegotiatorLog"))));
    Master m(1);
    CMProcess d;
    ASSERT_EQ(d.validate(), 1);
    d.termination.reset();
    // The child's standard error is the test's at the fork: a file for that moment.
    const std::string err = dir.file("stderr");
    int saved = dup(2);
    int f = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(f, 0);
    dup2(f, 2);
    int pid = d.spawn();
    dup2(saved, 2);
    ::close(saved);
    ::close(f);
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(waitPosted(d.termination));
    EXPECT_TRUE(WIFEXITED(d.wait_status) && WEXITSTATUS(d.wait_status) == 127) << d.wait_status;
    EXPECT_EQ(slurp(err), "Error: exec of Gantr_negotiator process failed, errno = 8.\n");
}

// ---------------------------------------------------------------------------------------------
// Supervision

// A spawn that makes no child ends supervision with 1, the event posted; a daemon whose run flag
// was cleared before supervision starts nothing and ends with 0.
TEST_F(DaemonProcessTest, SupervisionEndsWithoutAChildWhenNoneCanBeMade) {
    struct NoChild : CMProcess {
        int spawn() override { return -1; }
    };
    ASSERT_TRUE(useConfig(daemonLines("NEGOTIATOR", DaemonStandIn::program(), dir.file("NegotiatorLog"))));
    Master m(1);
    {
        NoChild d;
        ASSERT_EQ(d.validate(), 1);
        ScopedCapture capture(D_ALWAYS);
        EXPECT_EQ(d.runDaemon(), DAEMON_SPAWN_FAILED);
        EXPECT_TRUE(d.termination.isPosted());
        EXPECT_EQ(capture->all(), "Cannot spawn new Gantr_negotiator Process\n");
    }
    CMProcess stopped;
    ASSERT_EQ(stopped.validate(), 1);
    stopped.terminateDaemon();
    ScopedCapture capture(D_ALWAYS);
    EXPECT_EQ(stopped.runDaemon(), DAEMON_STOPPED);
    EXPECT_TRUE(stopped.termination.isPosted());
    EXPECT_EQ(stopped.childPid(), -1);
    EXPECT_EQ(capture->all(), "");
}

// RESTARTS_PER_HOUR 1: the stand-in exits at once (status 1) on its first start and, on each
// later start k, once the file "go.<k>" exists. Without forgiveness the second death is past
// the limit; one run of the restart timer's action between the first and the second death
// allows one more start. The shutdown that the end of supervision asks for is taken as under
// way already, so that the test process goes on.
TEST_F(DaemonProcessTest, RestartLimitEndsSupervisionAndForgivenessAllowsOneMore) {
    for (bool forgive : {false, true}) {
        TempDir run_dir;
        DaemonStandIn standin(run_dir.file("negotiator"));
        ASSERT_TRUE(standin.ok());
        std::string control = "run 1 exit 1\n";
        for (int k = 2; k <= 4; ++k)
            control += "run " + std::to_string(k) + " after " + run_dir.file("go." + std::to_string(k)) + " exit 1\n";
        standin.control(control);
        MailRecorder mails(run_dir.path());
        LocalMailer::setMailProgram(mails.program().c_str());
        ASSERT_TRUE(useConfig(managerHere() + daemonLines("NEGOTIATOR", standin.path(), dir.file("NegotiatorLog")) +
                              noOtherDaemons()));
        Master m(1);
        m.restarts_per_hour = 1;
        m.publish_obituaries = 1;
        m.obituary_lines = 5;
        m.moveDaemons();
        DaemonProcess* d = m.daemons[Master::CM_DAEMON];
        ASSERT_NE(d, nullptr);
        WRITE_LOCK(m.shutting_down_lock, "shutting_down_lock");
        m.shutting_down = 1;
        RELEASE_LOCK(m.shutting_down_lock, "shutting_down_lock");

        const int starts = forgive ? 3 : 2;
        for (int k = 2; k <= starts; ++k) {
            ASSERT_TRUE(standin.waitRuns(k)) << forgive;
            if (k == 2 && forgive) m.restart_timer.IntervalAction();
            std::ofstream(run_dir.file("go." + std::to_string(k))).flush();
        }
        // Supervision has ended once the supervisor gave back its reference.
        ASSERT_TRUE(waitUntil([&] { return d->display_ref() == 1; }, 30000)) << forgive;
        EXPECT_EQ(standin.runs(), starts) << forgive;
        std::vector<MailRecorder::Mail> got = mails.mails();
        // An obituary for each death that came with nothing to forgive, then the notice.
        ASSERT_EQ(got.size(), forgive ? 3u : 2u) << forgive;
        EXPECT_NE(got[0].body.find("exited with status 1.\n"), std::string::npos) << got[0].body;
        EXPECT_EQ(got.back().body, "HELP!\n\nThe Gantr_master Daemon on [" + MasterRun::hostName() +
                                       "] has exceeded 1 restarts/hour for [Gantr_negotiator]\nGantrel will be "
                                       "terminated.\n");
        EXPECT_EQ(got.back().args, (std::vector<std::string>{"-s", "Gantrel Problem", "root"}));
        m.terminateDaemons();
    }
}

// Stopping a running daemon: SIGTERM, no restart and no obituary; the table is empty after.
TEST_F(DaemonProcessTest, TerminateDaemonsStopsARunningDaemonWithoutRestartOrObituary) {
    DaemonStandIn standin(dir.file("negotiator"));
    ASSERT_TRUE(standin.ok());
    ASSERT_TRUE(useConfig(managerHere() + daemonLines("NEGOTIATOR", standin.path(), dir.file("NegotiatorLog")) +
                          noOtherDaemons()));
    Master m(1);
    m.publish_obituaries = 1;
    ScopedCapture capture(D_ALWAYS | D_LOCK);
    m.moveDaemons();
    ASSERT_TRUE(standin.waitRuns(1));
    DaemonProcess* d = m.daemons[Master::CM_DAEMON];
    ASSERT_NE(d, nullptr);
    const int pid = standin.run(1).pid;
    ASSERT_TRUE(waitUntil([&] { return d->childPid() == pid; }, 30000));
    d->get_ref("test");
    m.terminateDaemons();
    EXPECT_EQ(m.daemons[Master::CM_DAEMON], nullptr);
    EXPECT_TRUE(d->termination.isPosted());
    int status = d->wait_status;
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
    // The supervisor ends with the stop and gives back its reference.
    EXPECT_TRUE(waitUntil([&] { return d->display_ref() == 1; }, 30000));
    d->rel_ref("test");
    std::string all = capture->all();
    EXPECT_NE(all.find("Gantr_negotiator started, pid = " + std::to_string(pid) + "\n"), std::string::npos) << all;
    // The supervisor's reference, after the table's, traced with the operations that take and
    // give it back.
    EXPECT_NE(all.find("int DaemonProcess::startDaemonThread() : Gantr_negotiator reference count incremented to 2\n"),
              std::string::npos)
        << all;
    EXPECT_NE(all.find("static void DaemonProcess::startDaemon(void*) : Gantr_negotiator reference count decremented"),
              std::string::npos)
        << all;
    EXPECT_EQ(all.find("attempting to restart"), std::string::npos) << all;
    EXPECT_EQ(standin.runs(), 1);
    EXPECT_TRUE(mail->mails().empty());
}

// A daemon never spawned: stopping it only clears the run flag; with -n no supervisor starts and
// stopping the set does not wait.
TEST_F(DaemonProcessTest, DaemonNeverSpawnedStopsAtOnce) {
    CMProcess idle;
    idle.terminateDaemon();
    EXPECT_EQ(idle.run_flag, 0);
    EXPECT_EQ(idle.childPid(), -1);
    EXPECT_TRUE(idle.termination.isPosted());

    DaemonStandIn standin(dir.file("negotiator"));
    ASSERT_TRUE(standin.ok());
    ASSERT_TRUE(useConfig(managerHere() + daemonLines("NEGOTIATOR", standin.path(), dir.file("NegotiatorLog")) +
                          noOtherDaemons()));
    Master m(1);
    m.n_count = 1;
    ScopedCapture capture(D_ALWAYS);
    const int threads = Thread::active_thread_list.count();
    m.moveDaemons();
    ASSERT_NE(m.daemons[Master::CM_DAEMON], nullptr);
    EXPECT_EQ(m.daemons[Master::CM_DAEMON]->display_ref(), 1);  // the table's only
    EXPECT_EQ(Thread::active_thread_list.count(), threads);
    EXPECT_EQ(capture->all(), "NOT Starting \"" + standin.path() + "\" because the -n option was specified.\n");
    m.terminateDaemons();
    EXPECT_EQ(m.daemons[Master::CM_DAEMON], nullptr);
    EXPECT_EQ(standin.runs(), 0);
}

TEST_F(DaemonProcessTest, RestartTimerForgivesOneDeathOfEachDaemon) {
    Master m(1);
    auto* cm = new CMProcess;
    auto* schedd = new ScheddProcess;
    cm->get_ref("test");
    schedd->get_ref("test");
    cm->restart_count = 2;
    schedd->restart_count = 0;
    m.daemons[Master::CM_DAEMON] = cm;
    m.daemons[Master::SCHEDD_DAEMON] = schedd;
    ScopedCapture capture(D_FULLDEBUG);
    m.restart_timer.IntervalAction();
    EXPECT_EQ(cm->restart_count, 1);
    EXPECT_EQ(schedd->restart_count, 0);  // never below 0
    m.restart_timer.IntervalAction();
    m.restart_timer.IntervalAction();
    EXPECT_EQ(cm->restart_count, 0);
    EXPECT_EQ(MasterRun::count(capture->all(), "Entering RestartTimer::IntervalAction \n"), 3u);
    // The master's end gives back the table's references.
}

// ---------------------------------------------------------------------------------------------
// Mail

TEST_F(DaemonProcessTest, ObituaryCarriesTheDeathAndTheLastLinesOfTheLogWithoutAShell) {
    // A log whose path would run a command in a shell: "tail ... a; touch <dir>/pwned;/..."
    const std::string pwned = dir.file("pwned");
    const std::string log_dir = dir.file("a; touch " + pwned + ";");
    std::filesystem::create_directories(log_dir);
    const std::string log = log_dir + "/Negotiator Log";
    {
        std::ofstream out(log);
        for (int i = 1; i <= 60; ++i) out << "line " << i << "\n";
    }
    ASSERT_TRUE(useConfig("GANTR_ADMIN = root operator\n"));
    Master m(1);
    m.publish_obituaries = 1;
    m.obituary_lines = 50;
    const std::string host = MasterRun::hostName();
    std::string tail;
    for (int i = 11; i <= 60; ++i) tail += "line " + std::to_string(i) + "\n";
    const std::string head = "***** The last 50 lines of the \"Gantr_negotiator\" logfile follow: *****\n\n";
    const std::string end = "\n ***** End of the last 50 lines of the \"Gantr_negotiator\" logfile *****\n\n";

    m.obituary(SIGSEGV, "Gantr_negotiator", "/opt/bin/negotiator", log);
    m.obituary(3 << 8, "Gantr_negotiator", "/opt/bin/negotiator", log);
    ASSERT_TRUE(mail->waitMails(2));
    std::vector<MailRecorder::Mail> got = mail->mails();
    EXPECT_EQ(got[0].args, (std::vector<std::string>{"-s", "Gantrel Problem", "root", "operator"}));
    EXPECT_EQ(got[0].body, "\"Gantr_negotiator\" on \"" + host + "\" died due to signal 11\n\n" + head + tail + end);
    EXPECT_EQ(got[1].body, "\"Gantr_negotiator (configured as /opt/bin/negotiator)\" on \"" + host +
                               "\" exited with status 3.\n\n" + head + tail + end);
    EXPECT_NE(access(pwned.c_str(), F_OK), 0);
    EXPECT_NE(access((log + ".temp").c_str(), F_OK), 0);

    // A log that cannot be read: said in the mail and the master's log; the mail still goes.
    ScopedCapture capture(D_ALWAYS);
    const std::string gone = dir.file("no such log");
    m.obituary(SIGSEGV, "Gantr_negotiator", "/opt/bin/negotiator", gone);
    ASSERT_TRUE(mail->waitMails(3));
    EXPECT_NE(mail->mails()[2].body.find(head + "Can't open " + gone + "\n" + end), std::string::npos);
    EXPECT_EQ(capture->all(), "Can't open " + gone + "\n");

    // Fewer lines than asked for: all of them; a last line without its end keeps its text.
    std::ofstream(dir.file("short")) << "first\nsecond";
    m.obituary(SIGSEGV, "Gantr_negotiator", "/opt/bin/negotiator", dir.file("short"));
    ASSERT_TRUE(mail->waitMails(4));
    EXPECT_NE(mail->mails()[3].body.find(head + "first\nsecond\n" + end), std::string::npos);

    // Obituaries off, or no administrator: no mail.
    m.publish_obituaries = 0;
    m.obituary(SIGSEGV, "Gantr_negotiator", "/opt/bin/negotiator", log);
    m.publish_obituaries = 1;
    GnConfig::this_cluster->admins[0] = string();
    m.obituary(SIGSEGV, "Gantr_negotiator", "/opt/bin/negotiator", log);
    m.mail_to_admin("Gantrel Information\n", "text", 0);
    m.mail_exceeded_restarts_per_hour("Gantr_schedd");
    EXPECT_EQ(mail->mails().size(), 4u);
}

TEST_F(DaemonProcessTest, AdministratorMailHoldsTheTextAndTheLastLinesOfTheMastersLog) {
    ASSERT_TRUE(useConfig(""));
    Master m(1);
    m.master_log = dir.file("MasterLog");
    {
        std::ofstream out(m.master_log.c_str());
        for (int i = 1; i <= 30; ++i) out << "master line " << i << "\n";
    }
    m.mail_to_admin("Gantrel Information\n", "The save-log directory cannot be used.", 0);
    ASSERT_TRUE(mail->waitMails(1));
    EXPECT_EQ(mail->mails()[0].body, "The save-log directory cannot be used.\n\n");
    EXPECT_EQ(mail->mails()[0].args, (std::vector<std::string>{"-s", "Gantrel Information", "root"}));

    m.mail_to_admin("Gantrel Information\n", "Five lines follow.", 5);
    ASSERT_TRUE(mail->waitMails(2));
    std::string want = "Five lines follow.\n\n***** The last 5 lines of the \"" + std::string(m.master_log.c_str()) +
                       "\" logfile follow: *****\n\n";
    for (int i = 26; i <= 30; ++i) want += "master line " + std::to_string(i) + "\n";
    want += "\n ***** End of the last 5 lines of the \"" + std::string(m.master_log.c_str()) + "\"  *****\n\n";
    EXPECT_EQ(mail->mails()[1].body, want);
}

// ---------------------------------------------------------------------------------------------
// User programs

namespace {

// Runs `script` with /bin/sh as a user program; its standard output and error, read before
// the wait, and its wait status.
struct UserRun {
    std::string out, err;
    int status = -1;
    int pid = -1;
};

UserRun runUserProgram(MasterUserProcess& p, const char* program, const std::string& script) {
    UserRun r;
    Event done;
    FileDesc* out[2];
    FileDesc* err[2];
    if (FileDesc::pipe(out) != 0 || FileDesc::pipe(err) != 0) return r;
    FileDesc* child[3] = {nullptr, out[1], err[1]};
    char* argv[] = {const_cast<char*>("sh"), const_cast<char*>("-c"), const_cast<char*>(script.c_str()), nullptr};
    r.pid = p.spawnv(&done, 3, child, program, argv);
    delete out[1];
    delete err[1];
    if (r.pid > 0) {
        string text;
        Process::reportStdErr(out[0], "test", 1, text);
        r.out = text.str();
        Process::reportStdErr(err[0], "test", 1, text);
        r.err = text.str();
        done.wait();
        r.status = p.wait_status;
    }
    delete out[0];
    delete err[0];
    return r;
}

}  // namespace

TEST_F(DaemonProcessTest, UserProgramRunsAsItsUserInAGroupOfItsOwn) {
    if (geteuid() != 0) GTEST_SKIP() << "taking another user's credential needs root";
    PlainUser user;
    std::string why;
    if (!PlainUser::find(user, why)) GTEST_SKIP() << why;
    const uid_t uid = user.uid;
    const gid_t gid = user.gid;
    ASSERT_TRUE(useConfig(""));
    auto* cred = new Credential(string(user.name));
    cred->get_ref("test");
    ASSERT_TRUE(cred->valid());
    {
        MasterUserProcess p(cred, string("checker"), string());
        UserRun r =
            runUserProgram(p, "/bin/sh", "id -u; id -g; cut -d' ' -f5 /proc/self/stat; echo \"[$GN_BRENNOC_LOG]\"");
        EXPECT_EQ(r.out, std::to_string(uid) + "\n" + std::to_string(gid) + "\n" + std::to_string(r.pid) + "\n[]\n");
        EXPECT_EQ(r.err, "");
        EXPECT_TRUE(WIFEXITED(r.status) && WEXITSTATUS(r.status) == 0) << r.status;
    }
    // The checkpoint program gets its log variable when checkpoint lines are logged.
    for (bool logged : {false, true}) {
        ScopedCapture capture(logged ? D_CKPT : D_ALWAYS);
        MasterUserBrennocCheckpointProcess p(cred, string("gn_brennoc-checkpoint"), string());
        EXPECT_EQ(p.type(), 1);
        UserRun r = runUserProgram(p, "/bin/sh", "echo \"[$GN_BRENNOC_LOG]\"");
        EXPECT_EQ(r.out, logged ? "[" + comm + "/ckptlog." + std::to_string(r.pid) + "]\n" : "[]\n");
    }
    cred->rel_ref("test");
}

TEST_F(DaemonProcessTest, UserProgramThatCannotStartSaysWhyOnItsStandardError) {
    ASSERT_TRUE(useConfig(""));
    {
        MasterUserProcess p(new Credential(string("no-such-gantrel-user")), string("checker"), string());
        UserRun r = runUserProgram(p, "/bin/sh", "echo ran");
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err,
                  "checker: Unable to run as user no-such-gantrel-user: the user is not known on this machine.\n");
        EXPECT_TRUE(WIFEXITED(r.status) && WEXITSTATUS(r.status) == 1) << r.status;
    }
    if (geteuid() != 0) return;
    MasterUserProcess p(new Credential(string("root")), string("checker"), string());
    UserRun r = runUserProgram(p, dir.file("missing").c_str(), "echo ran");
    EXPECT_EQ(r.err, "checker: Unable to exec. errno=2 [No such file or directory].\n");
    EXPECT_TRUE(WIFEXITED(r.status) && WEXITSTATUS(r.status) == 127) << r.status;
}

TEST_F(DaemonProcessTest, TerminateUserProcessesSendsSigtermToEachAndWaitsForNone) {
    if (geteuid() != 0) GTEST_SKIP() << "a user program takes its user's credential: that needs root";
    ASSERT_TRUE(useConfig(""));
    Master m(1);
    auto* p = new MasterUserProcess(new Credential(string("root")), string("sleeper"), string());
    p->get_ref("test");
    Event done;
    char* argv[] = {const_cast<char*>("sleep"), const_cast<char*>("60"), nullptr};
    ASSERT_GT(p->spawnv(&done, -1, nullptr, "/bin/sleep", argv), 0);
    m.user_processes.insert_last(p);
    ScopedCapture capture(D_ALWAYS);
    m.terminateUserProcesses();
    EXPECT_EQ(capture->all(),
              "void Master::terminateUserProcesses(): Sending SIGTERM to pid " + std::to_string(p->childPid()) + ".\n");
    EXPECT_EQ(m.user_processes.count, 1);
    done.wait();
    EXPECT_TRUE(WIFSIGNALED(p->wait_status) && WTERMSIG(p->wait_status) == SIGTERM);
    m.user_processes.delete_first();
    p->rel_ref("test");
}

// ---------------------------------------------------------------------------------------------
// The daemon set

// Which daemons run here follows the configuration: the managers only where their list names
// this machine first, the job-queue and execution daemons' flags as configured (a flag of 2
// starts the daemon, traces "false" and is not validated), the keyboard daemon by its switch.
TEST_F(DaemonProcessTest, WantedFlagsFollowTheConfiguration) {
    const std::string host = MasterRun::hostName();
    const std::string op = "void Master::runnableDaemons(SimpleVector<int>&) - ";
    struct Case {
        const char* name;
        std::string lines;
        std::vector<int> wanted;
        int valid;
        std::vector<std::string> traced;
    } cases[] = {
        {"manager named first",
         "CENTRAL_MANAGER_LIST = " + host + " elsewhere\n" + noOtherDaemons(),
         {1, 0, 0, 0, 0, 0},
         -1,
         {op + "CM_runs_here = true\n", op + "Startd_runs_here = false\n"}},
        {"manager named second",
         "CENTRAL_MANAGER_LIST = elsewhere " + host + "\n" + noOtherDaemons(),
         {0, 0, 0, 0, 0, 0},
         1,
         {op + "Schedd_runs_here = false\n", op + "RegMgr_runs_here = false\n"}},
        {"resource manager named first",
         "RESOURCE_MANAGER_LIST = " + host + "\n" + noOtherDaemons(),
         {0, 0, 0, 0, 0, 1},
         -1,
         {op + "RESD_runs_here = true\n"}},
        {"job-queue daemon flag 2",
         "default: type = machine\n    schedd_runs_here = 2\n    startd_runs_here = FALSE\n",
         {0, 2, 0, 0, 0, 0},
         1,
         {op + "Schedd_runs_here = false\n"}},
        {"both machine daemons and the keyboard daemon",
         "KBDD_RUNS_HERE = TRUE\ndefault: type = machine\n    schedd_runs_here = TRUE\n",
         {0, 1, 1, 1, 0, 0},
         -1,
         {op + "Startd_runs_here = true\n", op + "Schedd_runs_here = true\n", op + "Kbdd_runs_here = true\n"}},
        {"region manager named first for this machine's region",
         "REGION_MANAGER_LIST[east] = " + host + " elsewhere\n" + noOtherDaemons() + "    region = east\n" +
             host + ": type = machine\n",
         {0, 0, 0, 0, 1, 0},
         -1,
         {op + "RegMgr_runs_here = true\n"}},
        {"region manager named second, or of another region",
         "REGION_MANAGER_LIST[east] = elsewhere " + host + "\nREGION_MANAGER_LIST[west] = " + host + "\n" +
             noOtherDaemons() + "    region = east\n" + host + ": type = machine\nelsewhere: type = machine\n",
         {0, 0, 0, 0, 0, 0},
         1,
         {op + "RegMgr_runs_here = false\n"}},
    };
    Master m(1);
    for (const Case& c : cases) {
        ASSERT_TRUE(useConfig(c.lines)) << c.name;
        ScopedCapture capture(D_FULLDEBUG);
        SimpleVector<int> wanted(0, 5);
        // No program is configured: every daemon flagged 1 fails its validation.
        EXPECT_EQ(m.validateRunnableDaemons(wanted), c.valid) << c.name;
        ASSERT_EQ(wanted.size(), 6) << c.name;
        for (int i = 0; i < 6; ++i) EXPECT_EQ(wanted[i], c.wanted[static_cast<size_t>(i)]) << c.name << " " << i;
        const std::string all = capture->all();
        for (const std::string& t : c.traced) EXPECT_NE(all.find(t), std::string::npos) << c.name << ": " << all;
        if (c.wanted[1] == 2) {
            EXPECT_EQ(all.find("Gantr_schedd not specified"), std::string::npos) << c.name;
        }
    }
}
