// A wall-clock limit end to end: the real Gantr_negotiator, the stand-in execution daemon (under
// a name of the host table, at a loopback address of its own) and the stand-in job-queue daemon
// (this host). A submitted step with a 3 s limit running "sleep 60" is started by the default
// negotiation; when its limit passes the central manager sends the hard-limit order to the
// execution daemon of the step's machine, which ends the step, and the step completes. A step
// with a start date ahead is started by the cycle after its release; a step past its soft limit
// gets SIGXCPU.

#include <gtest/gtest.h>

#include <ctime>
#include <string>

#include "support/DaemonChild.h"
#include "support/LogText.h"
#include "support/OneMachineCluster.h"

namespace {

class WallClockLimitWireTest : public OneMachineClusterTest {
protected:
    void SetUp() override {
        cm_debug = "D_FULLDEBUG D_COMMAND D_SCHED D_PROTOCOL";
        startCluster();
    }

    std::string submit(const std::string& script, std::string& why) { return submitScript("job", script, why); }
};

}  // namespace

TEST_F(WallClockLimitWireTest, AStepPastItsHardLimitGetsTheOrderOnItsMachine) {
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
