// The built Gantr_master supervising its daemons for real: stand-in programs as the configured
// daemons, a recording mail program, the master started as root on a configuration in a
// temporary directory and stopped by its pid. Elsewhere these tests skip.

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "master/MasterRun.h"
#include "support/DaemonStandIn.h"
#include "support/MailRecorder.h"

namespace {

#define NEED_ROOT()                                                                                     \
    do {                                                                                                \
        if (!MasterRun::isRoot()) GTEST_SKIP() << "Gantr_master runs as root: start the tests as root"; \
    } while (0)

// The master with a stand-in as its central manager (this machine holds the role) and the
// recording mail program; `log` is the manager's configured log.
struct ManagerRun {
    MasterRun run;
    DaemonStandIn manager{run.dir().file("negotiator")};
    MailRecorder mail{run.dir().path()};

    void configure(const std::string& log, const std::string& extra = "") {
        run.writeConfig("CENTRAL_MANAGER_LIST = " + MasterRun::hostName() + "\nNEGOTIATOR = " + manager.path() +
                        "\nNEGOTIATOR_LOG = " + log + "\n" + extra);
    }
    pid_t start(const std::vector<std::string>& args) {
        return run.start(args, {"GANTREL_MAIL_PROGRAM=" + mail.program()});
    }
};

std::string lines(int from, int to, const char* prefix) {
    std::string s;
    for (int i = from; i <= to; ++i) s += std::string(prefix) + std::to_string(i) + "\n";
    return s;
}

}  // namespace

// The first death gets an obituary (unless by signal 9) and every death a restart; a second
// death before forgiveness gets none. The manager's log path holds blanks and ";": its last
// lines are read without a shell and without a copy beside it.
TEST(SupervisionProgramTest, DeathsRestartTheDaemonAndTheFirstIsMailed) {
    NEED_ROOT();
    struct Case {
        const char* name;
        std::string control;
        int starts;
        std::vector<std::string> logged;
        std::string mailed;  // the death's line in the obituary; empty: no mail
    } cases[] = {
        {"signal 11, then exit 3",
         "run 1 signal 11\nrun 2 exit 3\n",
         3,
         {"\"Gantr_negotiator\" on \"" + MasterRun::hostName() + "\" died due to signal 11, attempting to restart\n",
          "\"Gantr_negotiator (configured as @PROGRAM@)\" on \"" + MasterRun::hostName() +
              "\" exited with status 3, attempting to restart.\n"},
         "\"Gantr_negotiator\" on \"" + MasterRun::hostName() + "\" died due to signal 11\n\n"},
        {"exit 3",
         "run 1 exit 3\n",
         2,
         {},
         "\"Gantr_negotiator (configured as @PROGRAM@)\" on \"" + MasterRun::hostName() +
             "\" exited with status 3.\n\n"},
        {"signal 9", "run 1 signal 9\n", 2, {"died due to signal 9, attempting to restart\n"}, ""},
    };
    for (const Case& c : cases) {
        ManagerRun m;
        ASSERT_TRUE(m.manager.ok());
        const std::string pwned = m.run.dir().file("pwned");
        const std::string log_dir = m.run.dir().file("logs; touch " + pwned + ";");
        std::filesystem::create_directories(log_dir);
        const std::string log = log_dir + "/Negotiator Log";
        m.manager.control(c.control + "log " + log + "\nlines 6\n");
        m.configure(log, "OBITUARY_LOG_LENGTH = 4\n");
        pid_t pid = m.start({"-f"});
        ASSERT_GT(pid, 0);
        ASSERT_TRUE(m.manager.waitRuns(c.starts)) << c.name << ": " << m.run.log();
        std::vector<MailRecorder::Mail> mails = m.mail.mails();
        std::string want_log = m.run.log();
        for (std::string line : c.logged) {
            size_t at = line.find("@PROGRAM@");
            if (at != std::string::npos) line.replace(at, 9, m.manager.path());
            EXPECT_NE(want_log.find(line), std::string::npos) << c.name << ": " << want_log;
        }
        if (c.mailed.empty()) {
            EXPECT_TRUE(mails.empty()) << c.name;
        } else {
            ASSERT_EQ(mails.size(), 1u) << c.name;
            std::string death = c.mailed;
            size_t at = death.find("@PROGRAM@");
            if (at != std::string::npos) death.replace(at, 9, m.manager.path());
            // The mail goes before the restart: the last four lines of the first start's six.
            EXPECT_EQ(mails[0].body,
                      death + "***** The last 4 lines of the \"Gantr_negotiator\" logfile follow: *****\n\n" +
                          lines(3, 6, "Gantr_negotiator run 1 line ") +
                          "\n ***** End of the last 4 lines of the \"Gantr_negotiator\" logfile *****\n\n")
                << c.name;
            EXPECT_EQ(mails[0].args, (std::vector<std::string>{"-s", "Gantrel Problem", "root"}));
        }
        EXPECT_NE(access(pwned.c_str(), F_OK), 0) << c.name;
        EXPECT_NE(access((log + ".temp").c_str(), F_OK), 0) << c.name;

        // The shutdown stops the last start with SIGTERM: no restart and no obituary.
        const size_t restarts = MasterRun::count(m.run.log(), "attempting to restart");
        kill(pid, SIGTERM);
        EXPECT_EQ(m.run.exitStatus(pid), 0) << c.name;
        EXPECT_EQ(m.manager.runs(), c.starts) << c.name;
        EXPECT_EQ(MasterRun::count(m.run.log(), "attempting to restart"), restarts) << c.name;
        EXPECT_EQ(m.mail.mails().size(), mails.size()) << c.name;
    }
}

// RESTARTS_PER_HOUR N: N restarts, then the death after them ends supervision with the notice
// and the master shuts down (status 0).
TEST(SupervisionProgramTest, DeathsPastTheHourlyLimitShutTheMasterDown) {
    NEED_ROOT();
    for (int limit : {3, 0}) {
        ManagerRun m;
        ASSERT_TRUE(m.manager.ok());
        m.manager.control("default signal 11\n");
        m.configure(m.run.dir().file("log/NegotiatorLog"), "RESTARTS_PER_HOUR = " + std::to_string(limit) + "\n");
        pid_t pid = m.start({"-f"});
        ASSERT_GT(pid, 0);
        EXPECT_EQ(m.run.exitStatus(pid), 0) << limit << ": " << m.run.log();
        EXPECT_EQ(m.manager.runs(), limit + 1) << limit;
        std::string log = m.run.log();
        EXPECT_EQ(MasterRun::count(log, "died due to signal 11, attempting to restart\n"),
                  static_cast<size_t>(limit + 1))
            << log;
        size_t exceeded = log.find("Gantr_negotiator daemon exceeded Restarts_Per_Hour\n");
        ASSERT_NE(exceeded, std::string::npos) << log;
        EXPECT_NE(log.find("Gantrel will be terminated.\n", exceeded), std::string::npos) << log;
        // The first death's obituary, then the notice.
        std::vector<MailRecorder::Mail> mails = m.mail.mails();
        ASSERT_EQ(mails.size(), 2u) << limit;
        EXPECT_EQ(mails[0].body.rfind(
                      "\"Gantr_negotiator\" on \"" + MasterRun::hostName() + "\" died due to signal 11\n\n", 0),
                  0u)
            << mails[0].body;
        EXPECT_EQ(mails[1].body, "HELP!\n\nThe Gantr_master Daemon on [" + MasterRun::hostName() + "] has exceeded " +
                                     std::to_string(limit) +
                                     " restarts/hour for [Gantr_negotiator]\nGantrel will be terminated.\n");
    }
}

// The execution daemon as the master starts it: "-f", "-d" with the master's -d, "-C" and its
// value, then "-c" and the communication directory; as root, in a process group of its own,
// with the master's environment (PATH added when it had none).
TEST(SupervisionProgramTest, ExecutionDaemonGetsItsArgumentsAndTheMastersEnvironment) {
    NEED_ROOT();
    MasterRun run;
    DaemonStandIn startd(run.dir().file("startd"));
    ASSERT_TRUE(startd.ok());
    run.writeConfig("STARTD = " + startd.path() + "\nSTARTD_LOG = $(LOG)/StartdLog\nSTARTD_COREDUMP_DIR = " +
                        run.dir().file("core") + "\nSTARTER = " + startd.path() + "\nSTARTER_LOG = $(LOG)/StarterLog\n",
                    "default: type = machine\n    schedd_runs_here = FALSE\n");
    pid_t pid = run.start({"-f", "-d"}, {"GANTREL_MARK=from-the-master"});
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(startd.waitRuns(1)) << run.log();
    DaemonStandIn::Run r = startd.run(1);
    EXPECT_EQ(r.args,
              (std::vector<std::string>{"Gantr_startd", "-f", "-d", "-C", run.dir().file("core"), "-c", run.comm()}));
    EXPECT_NE(std::find(r.env.begin(), r.env.end(), "GANTREL_MARK=from-the-master"), r.env.end());
    // The stand-in may record its run before the master has written its lines of the start.
    const std::string started = "Gantr_startd started, pid = " + std::to_string(r.pid) + "\n";
    EXPECT_TRUE(waitUntil([&] { return run.log().find(started) != std::string::npos; }, 10000)) << run.log();
    const std::string entry = "Started Gantr_startd, pid and pgroup = " + std::to_string(r.pid);
    EXPECT_TRUE(waitUntil([&] { return slurp(run.errorLog()).find(entry) != std::string::npos; }, 10000))
        << slurp(run.errorLog());
    std::string entries = slurp(run.errorLog());
    EXPECT_NE(entries.find("AF2764D6 master/DaemonProcess:"), std::string::npos) << entries;
    std::ifstream stat("/proc/" + std::to_string(r.pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    std::istringstream rest(line.substr(line.rfind(')') + 1));
    char state;
    int ppid = 0, pgrp = 0;
    rest >> state >> ppid >> pgrp;
    EXPECT_EQ(ppid, pid);
    EXPECT_EQ(pgrp, r.pid);
    kill(pid, SIGTERM);
    EXPECT_EQ(run.exitStatus(pid), 0);
}

// With -n the daemons are not started, and the shutdown does not wait for them.
TEST(SupervisionProgramTest, DashNStartsNoDaemonAndStopsAtOnce) {
    NEED_ROOT();
    ManagerRun m;
    ASSERT_TRUE(m.manager.ok());
    m.configure(m.run.dir().file("log/NegotiatorLog"));
    pid_t pid = m.start({"-f", "-n"});
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(m.run.waitLog("NOT Starting \"" + m.manager.path() + "\" because the -n option was specified.\n"))
        << m.run.log();
    kill(pid, SIGTERM);
    EXPECT_EQ(m.run.exitStatus(pid), 0);
    EXPECT_EQ(m.manager.runs(), 0);
    EXPECT_TRUE(MasterRun::children(pid).empty());
}
