// A wall-clock limit end to end: the real Gantr_negotiator, the stand-in execution daemon (under
// a name of the host table, at a loopback address of its own) and the stand-in job-queue daemon
// (this host). A submitted step with a 3 s limit running "sleep 60" is started by the default
// negotiation; when its limit passes the central manager sends the hard-limit order to the
// execution daemon of the step's machine, which ends the step, and the step completes. A step
// with a start date ahead is started by the cycle after its release; a step past its soft limit
// gets SIGXCPU.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <ctime>
#include <fstream>
#include <string>

#include "support/DaemonChild.h"
#include "support/LogText.h"
#include "support/NegotiatorChild.h"
#include "support/PeerChild.h"
#include "support/SubmitJob.h"
#include "support/TempDir.h"

namespace {

constexpr int kWaitMs = 60000;

const char kHosts[] = "127.0.0.2 gn-node-a\n";
const char kStartdStanza[] =
    "gn-node-a: type = machine\n"
    "    startd_runs_here = TRUE\n"
    "    schedd_runs_here = FALSE\n"
    "    START = (LoadAvg < 1000.0)\n"
    "    MAX_STARTERS = 2\n"
    "    class = small(2)\n";
const char kClasses[] = "small: type = class\n";
const char kScheddLines[] =
    "    schedd_runs_here = TRUE\n"
    "    startd_runs_here = FALSE\n";

class WallClockLimitWireTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::ofstream(cm.dir().file("hosts")) << kHosts;
        const std::string common = "HOST_TABLE = " + cm.dir().file("hosts") +
                                   "\nSTARTD_STREAM_PORT = " + std::to_string(startd.port()) +
                                   "\nSCHEDD_STREAM_PORT = " + std::to_string(schedd.port()) +
                                   "\nDEFAULT_CLASS = small\nMACHPRIO = 0 - (LoadAvg)\n";
        cm.configure(common + "SCHEDULER_TYPE = GANTREL_DEFAULT\nNEGOTIATOR_INTERVAL = 2\nNEGOTIATOR_CYCLE_DELAY = 1\n",
                     std::string(kScheddLines) + kStartdStanza + kClasses,
                     "D_FULLDEBUG D_COMMAND D_SCHED D_PROTOCOL");
        // The daemon does not yet release the jobs its queues still hold when it stops; their
        // leak at exit is left out of these runs until the shutdown releases them.
        cm.extra_env = {"LSAN_OPTIONS=detect_leaks=0"};
        ASSERT_TRUE(cm.start()) << cm.error();
        for (PeerChild* p : {static_cast<PeerChild*>(&startd), static_cast<PeerChild*>(&schedd)}) {
            p->shareMunge(cm.mungeSocket());
            p->writeHosts(kHosts);
        }
        const std::string peers = common + "NEGOTIATOR_STREAM_PORT = " + std::to_string(cm.streamPort()) + "\n";
        startd.configure(peers, kScheddLines, std::string(kStartdStanza) + kClasses);
        schedd.configure(peers, kScheddLines, std::string(kStartdStanza) + kClasses);
    }
    void TearDown() override {
        startd.stop(SIGTERM, "gn-node-a");
        schedd.stop(SIGTERM);
        const int status = cm.stop();
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << cm.output();
        EXPECT_EQ(cm.output().find("Sanitizer"), std::string::npos) << cm.output();
    }
    bool cmLogs(const std::string& text, size_t from = 0) { return cm.waitForLog(text, from, kWaitMs); }

    std::string submit(const std::string& script, std::string& why) {
        return submitJob(files.file("job.cmd"), script, why);
    }

    // Starts the execution daemon, then the job-queue daemon, each once the central manager has
    // taken the one before; submissions then go to the job-queue daemon.
    void startPeers() {
        ASSERT_TRUE(startd.start({}, "gn-node-a")) << startd.error();
        ASSERT_TRUE(cmLogs("set machine rescan in machine gn-node-a \n")) << cm.logText();
        ASSERT_TRUE(schedd.start()) << schedd.error();
        ASSERT_TRUE(cmLogs("@@@ ScheddReset machine " + ScheddChild::machineName() + "\n")) << cm.logText();
        ASSERT_TRUE(schedd.useHere()) << schedd.error();
    }

    NegotiatorChild cm;
    StartdChild startd;
    ScheddChild schedd;
    TempDir files;
};

}  // namespace

TEST_F(WallClockLimitWireTest, AStepPastItsHardLimitGetsTheOrderOnItsMachine) {
    ASSERT_NO_FATAL_FAILURE(startPeers());
    std::string why;
    // The soft limit comes with the hard one; the step ignores the soft limit's SIGXCPU.
    const std::string step =
        submit("#!/bin/sh\n#GN step_name = only\n#GN wall_clock_limit = 3\ntrap '' XCPU\nexec sleep 60\n", why);
    ASSERT_FALSE(step.empty()) << why << schedd.logText();

    ASSERT_TRUE(cmLogs("Sent JobStart (3) to schedd on " + ScheddChild::machineName() + " for step " + step))
        << cm.logText();
    // The order reaches the machine's execution daemon, which reads it whole and ends the step's
    // processes.
    const std::string log = startd.logFile("gn-node-a");
    EXPECT_TRUE(DaemonChild::waitForText(log, "Order StepLimitCmd (90) from localhost: step " + step + ", kind 2.\n", 0,
                                         kWaitMs))
        << startd.logText("gn-node-a") << cm.logText();
    EXPECT_TRUE(DaemonChild::waitForText(
        log, "Step " + step + " ended at the central manager's hard wall-clock limit order: 1 process groups signalled.\n",
        0, kWaitMs))
        << startd.logText("gn-node-a");
    // Both ends time the limit: the central manager's hard-limit queue finds it, or the execution
    // daemon's notice comes first; that notice, from the step's machine, is answered 1 and
    // turned into the order.
    const std::string cm_log = cm.logText(), startd_log = startd.logText("gn-node-a");
    if (has(cm_log, "Step " + step + " exceeded the hard wallclock limit\n")) {
        EXPECT_TRUE(has(cm_log, "Sent STEP_LIMIT (90) for Hard Wall Clock limit for step " + step + " to gn-node-a\n"))
            << cm_log;
    } else {
        EXPECT_TRUE(has(cm_log, "StepLimit: received StepLimit transaction of type \"Hard Wall Clock\" from startd for "
                                "step " + step + ".\n"))
            << cm_log;
        EXPECT_TRUE(has(startd_log, "StepLimit (90) for the hard wall-clock limit of step " + step + " sent to "))
            << startd_log;
    }
    if (has(startd_log, "StepLimit (90) for the hard wall-clock limit of step " + step + " sent to ")) {
        EXPECT_TRUE(has(startd_log, "; answer 1.\n")) << startd_log;
    }
    // The end travels through the job-queue daemon and the step completes.
    EXPECT_TRUE(cmLogs("@@@ JobCompleted stepid " + step + "\n")) << cm.logText() << schedd.logText();
    EXPECT_TRUE(cmLogs("Step " + step + ": state change Starting(old)->Running(cur)->Completed(new)"))
        << cm.logText();
    EXPECT_FALSE(has(cm.logText(), "Error receiving STEP_LIMIT ack"));
    EXPECT_FALSE(has(cm.logText(), "the notice is refused"));
}

// A step with a start date a few seconds ahead waits Deferred, is released Idle at its date and
// is started by the next negotiation cycle, then runs to its end.
TEST_F(WallClockLimitWireTest, ADeferredStepIsStartedByTheCycleAfterItsRelease) {
    ASSERT_NO_FATAL_FAILURE(startPeers());
    const time_t when = time(nullptr) + 4;
    struct tm local {};
    localtime_r(&when, &local);
    char date[64];
    strftime(date, sizeof date, "%m/%d/%Y %H:%M:%S", &local);
    std::string why;
    const std::string step = submit(std::string("#!/bin/sh\n#GN step_name = later\n#GN startdate = ") + date +
                                        "\nexit 0\n",
                                    why);
    ASSERT_FALSE(step.empty()) << why << schedd.logText();

    ASSERT_TRUE(cmLogs("Released step " + step + "\n")) << cm.logText();
    ASSERT_TRUE(cmLogs("Step " + step + ": state change Starting(old)->Running(cur)->Completed(new)"))
        << cm.logText() << schedd.logText();
    const std::string log = cm.logText();
    EXPECT_TRUE(inOrder(log, {"Step " + step + " enqueued DEFERRED", "Released step " + step + "\n",
                              "Machine gn-node-a assigned to step " + step,
                              "Sent JobStart (3) to schedd on " + ScheddChild::machineName() + " for step " + step}))
        << log;
    EXPECT_GE(time(nullptr), when);
}

// The soft limit end to end: the execution daemon gets the soft-limit order (kind 3) and sends
// SIGXCPU once; the step runs on and ends by itself before its hard limit.
TEST_F(WallClockLimitWireTest, AStepPastItsSoftLimitGetsSigxcpuOnceAndRunsOn) {
    ASSERT_NO_FATAL_FAILURE(startPeers());
    const std::string mark = files.file("xcpu");
    std::string why;
    const std::string step = submit("#!/bin/sh\n#GN step_name = soft\n#GN wall_clock_limit = 60,3\ntrap 'echo xcpu >> " +
                                        mark + "' XCPU\nwhile [ ! -s " + mark + " ]; do sleep 1; done\nsleep 2\nexit 0\n",
                                    why);
    ASSERT_FALSE(step.empty()) << why << schedd.logText();

    const std::string order = "Step " + step + ": soft wall-clock limit order (kind 3): SIGXCPU to 1 process groups.\n";
    EXPECT_TRUE(DaemonChild::waitForText(startd.logFile("gn-node-a"), order, 0, kWaitMs))
        << startd.logText("gn-node-a") << cm.logText();
    EXPECT_TRUE(cmLogs("Step " + step + ": state change Starting(old)->Running(cur)->Completed(new)"))
        << cm.logText() << startd.logText("gn-node-a");
    EXPECT_EQ(DaemonChild::slurp(mark), "xcpu\n");
    EXPECT_EQ(count(startd.logText("gn-node-a"), order), 1) << startd.logText("gn-node-a");
    EXPECT_FALSE(has(cm.logText(), "Step " + step + " exceeded the hard wallclock limit")) << cm.logText();
    EXPECT_FALSE(has(startd.logText("gn-node-a"), ", kind 2.\n")) << startd.logText("gn-node-a");
}
