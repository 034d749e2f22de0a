// The one-machine cluster (OneMachineCluster: the real central manager, the stand-ins as
// separate machines) with its execution daemon killed while a step runs and kept down past the
// central manager's machine update interval: the machine goes down, the step's job-queue daemon
// hears it and vacates the step, the central manager frees the initiator and requeues it; the
// execution daemon started again ends the tasks its death left running, and the step runs again
// to its end.

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <fstream>
#include <string>

#include "support/OneMachineCluster.h"

namespace {

class ExecutionDaemonDownTest : public OneMachineClusterTest {
protected:
    void SetUp() override { startCluster("MACHINE_UPDATE_INTERVAL = 2\nSTARTD_END_GRACE = 2\n"); }

    size_t runs() {
        const std::string text = DaemonChild::slurp(files.file("a.runs"));
        return static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
    }
};

}  // namespace

TEST_F(ExecutionDaemonDownTest, AStepOfAMachineThatStaysDownIsRequeuedAndRunsAgain) {
    const std::string runs_file = files.file("a.runs"), pids = files.file("a.pids"), go = files.file("a.go");
    std::string why;
    const std::string step = submitScript(
        "a", "#!/bin/sh\n#GN step_name = a\necho $$ >> " + pids + "\necho run >> " + runs_file +
                 "\ni=0\nwhile [ ! -e " + go + " ] && [ $i -lt 1200 ]; do sleep 0.1; i=$((i+1)); done\n",
        why);
    ASSERT_FALSE(step.empty()) << why;
    ASSERT_TRUE(DaemonChild::waitForText(schedd.logFile(), "Step " + step + ": Starting -> Running.", 0, kWaitMs))
        << schedd.logText();
    ASSERT_TRUE(waitUntil([&] { return runs() >= 1; }, kWaitMs)) << schedd.logText() << cm.logText();
    const int first = std::stoi(DaemonChild::slurp(pids));

    // Killed and kept down: the machine goes down, the job-queue daemon hears of it and vacates
    // the step, and the central manager takes the step back into its queue.
    startd.stop(SIGKILL, "gn-node-a");
    ASSERT_TRUE(cmLogs("Queued command MachineMayBeDown for step " + step + " to ")) << cm.logText();
    ASSERT_TRUE(DaemonChild::waitForText(schedd.logFile(), "Step " + step + ": Running -> Idle.", 0, kWaitMs))
        << schedd.logText() << startd.logText("gn-node-a");
    ASSERT_TRUE(cmLogs("@@@ JobVacated stepid " + step + "\n")) << cm.logText();
    CommandResult r = commandUntil("gnq", {}, " I  ");
    EXPECT_NE(r.out.find(step.substr(step.find('.') + 1)), std::string::npos) << r.out;
    EXPECT_EQ(kill(first, 0), 0) << "the tasks run on without their daemon";

    // Started again, the execution daemon takes the old tasks up, hears that nothing wants them
    // and ends them; the step runs again and to its end.
    ASSERT_TRUE(startd.start({}, "gn-node-a")) << startd.error();
    ASSERT_TRUE(waitUntil([&] { return kill(-first, 0) != 0; }, kWaitMs)) << startd.logText("gn-node-a");
    EXPECT_NE(startd.logText("gn-node-a").find("Step " + step + ": its job-queue daemon holds no dispatch"),
              std::string::npos)
        << startd.logText("gn-node-a");
    ASSERT_TRUE(waitUntil([&] { return runs() >= 2; }, kWaitMs)) << schedd.logText() << cm.logText();
    std::ofstream(go) << "go\n";
    ASSERT_TRUE(DaemonChild::waitForText(schedd.logFile(), "Step " + step + ": Running -> Completed.", 0, kWaitMs))
        << schedd.logText();
    EXPECT_TRUE(cmLogs("@@@ JobCompleted stepid " + step + "\n")) << cm.logText();
}
