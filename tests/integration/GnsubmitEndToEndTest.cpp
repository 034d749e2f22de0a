// gnsubmit -s end to end on the one-machine cluster: the command waits until the job-queue
// daemon, told by the execution daemon that the step has ended, runs the installed step notifier
// (the build's) with the command's notification address.

#include <gtest/gtest.h>

#include <string>

#include "support/DaemonChild.h"
#include "support/OneMachineCluster.h"

namespace {

class GnsubmitEndToEndTest : public OneMachineClusterTest {
protected:
    void SetUp() override {
        startCluster("STEP_NOTIFIER_DIR = " + DaemonChild::program("peers") + "\n");
    }
};

}  // namespace

TEST_F(GnsubmitEndToEndTest, WaitingSubmitReturnsOnceTheStepHasEnded) {
    CommandRun submit;
    ASSERT_TRUE(submit.start(CommandRun::program("gnsubmit"), {"-s", jobFile("only", "")}, commandEnv()));
    const CommandResult r = submit.finish(4 * kWaitMs);
    EXPECT_EQ(r.status, 0) << r.out << r.err << schedd.logText() << cm.logText();
    const std::string prefix = "gnsubmit: The job \"";
    ASSERT_EQ(r.out.find(prefix), 0u) << r.out;
    const size_t end = r.out.find('"', prefix.size());
    ASSERT_NE(end, std::string::npos) << r.out;
    const std::string job = r.out.substr(prefix.size(), end - prefix.size());
    EXPECT_NE(r.out.find("\" has been submitted.\n"), std::string::npos) << r.out;
    // The job-queue daemon had recorded the step's end before the notifier told the command.
    EXPECT_NE(schedd.logText().find("Step " + job + ".0: Running -> Completed.\n"), std::string::npos)
        << schedd.logText();
    EXPECT_TRUE(cm.waitForLog("@@@ JobCompleted stepid " + job + ".0\n", 0, kWaitMs)) << cm.logText();
}
