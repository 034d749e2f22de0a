// The default negotiation end to end: the real Gantr_negotiator with the stand-in execution
// daemon (under a name of the host table, at a loopback address of its own) and the stand-in
// job-queue daemon (this host), signing with the central manager's private munged. A job
// submitted to the job-queue daemon reaches the central manager, whose next cycle gives its step
// the execution machine and sends the start order, which the job-queue daemon acknowledges.

#include <gtest/gtest.h>

#include <string>

#include "support/DaemonChild.h"
#include "support/OneMachineCluster.h"

namespace {

class NegotiationWireTest : public OneMachineClusterTest {
protected:
    void SetUp() override {
        cm_debug = "D_FULLDEBUG D_COMMAND D_SCHED D_MACHINE";
        startCluster();
    }

    // Submits a one-step serial job and waits until the central manager has it: the step's
    // identifier, and where the job's arrival is in the central manager's log.
    std::string arrive(size_t& arrived) {
        std::string why;
        const std::string step = submitScript("job", "#!/bin/sh\n#GN step_name = only\necho hi\n", why);
        EXPECT_FALSE(step.empty()) << why << schedd.logText();
        if (step.empty()) return step;
        const std::string job = step.substr(0, step.rfind('.'));
        EXPECT_TRUE(cmLogs("@@@ JobNew jobid " + job + "\n")) << cm.logText();
        arrived = cm.logText().find("@@@ JobNew jobid " + job + "\n");
        if (arrived == std::string::npos) arrived = 0;
        return step;
    }
};

}  // namespace

TEST_F(NegotiationWireTest, ASubmittedSerialStepIsGivenTheMachineAndStarted) {
    size_t arrived = 0;
    const std::string step = arrive(arrived);
    ASSERT_FALSE(step.empty());

    // The job arrives, and the next cycle gives its step the machine and starts it.
    EXPECT_TRUE(cmLogs("Machine gn-node-a looking at step " + step + ":\n", arrived)) << cm.logText();
    EXPECT_TRUE(cmLogs("Machine gn-node-a assigned to step " + step + " as processor 1.\n", arrived)) << cm.logText();
    EXPECT_TRUE(cmLogs("Step " + step + ": state change Idle(old)->Idle(cur)->Pending(new)", arrived)) << cm.logText();
    // The job-queue daemon receives the start order (3) and acknowledges it: Starting.
    EXPECT_TRUE(cmLogs("Sent JobStart (3) to schedd on " + ScheddChild::machineName() + " for step " + step, arrived))
        << cm.logText();
    EXPECT_TRUE(DaemonChild::waitForText(schedd.logFile(), "Order JobStart (3) from ", 0, kWaitMs)) << schedd.logText();
    EXPECT_TRUE(cmLogs("Received ack=1 from JobStart for " + step + "\n", arrived)) << cm.logText();
    EXPECT_TRUE(cmLogs("Step " + step + ": state change Idle(old)->Pending(cur)->Starting(new)", arrived))
        << cm.logText() << schedd.logText();
    EXPECT_TRUE(cmLogs("Do_negotiations time = ", arrived)) << cm.logText();
}

// The job-queue daemon's reports carry the started step through to its end: Starting by the
// start order's acknowledgement (the JobStarting that follows finds it so, unless it came
// first), Running on JobStarted, Completed with the code JobCompleted carried; the job, all of
// whose steps ended, is then forgotten (a remove-completed interval of 0).
TEST_F(NegotiationWireTest, TheStartedStepRunsToItsEndOnItsDaemonsReportsAndItsJobIsForgotten) {
    size_t arrived = 0;
    const std::string step = arrive(arrived);
    ASSERT_FALSE(step.empty());
    const std::string job = step.substr(0, step.rfind('.'));
    ASSERT_TRUE(cmLogs("Step " + step + ": state change Idle(old)->Pending(cur)->Starting(new)", arrived))
        << cm.logText() << schedd.logText();
    EXPECT_TRUE(cmLogs("Got JobStarting command for " + step + " errorCode 1 \n", arrived)) << cm.logText();
    EXPECT_TRUE(cmLogs("GN: Step " + step + ": Running from Schedd\n", arrived)) << cm.logText();
    EXPECT_TRUE(cmLogs("Step " + step + ": state change Pending(old)->Starting(cur)->Running(new)", arrived))
        << cm.logText() << schedd.logText();
    EXPECT_TRUE(cmLogs("@@@ JobCompleted stepid " + step + "\n", arrived)) << cm.logText() << schedd.logText();
    EXPECT_TRUE(cmLogs("Step " + step + ": state change Starting(old)->Running(cur)->Completed(new)", arrived))
        << cm.logText();
    // The code is the step's wait status as the execution daemon saw it.
    EXPECT_TRUE(cmLogs("Step " + step + " enqueued COMPLETED; completion code ", arrived)) << cm.logText();
    EXPECT_TRUE(cmLogs("Terminating job " + job + "\n", arrived)) << cm.logText();
    EXPECT_TRUE(cmLogs("Job " + job + " terminated\n", arrived)) << cm.logText();
    const std::string text = cm.logText().substr(arrived);
    // The JobStarting report found the step Starting already, or moved it there itself.
    EXPECT_TRUE(text.find("Step " + step + " not found in pending or resume pending state by JobStarting command.\n") !=
                    std::string::npos ||
                text.find("Got JobStarting command for " + step) < text.find("Received ack=1 from JobStart for " + step))
        << text;
    EXPECT_EQ(text.find("dispatch time, "), std::string::npos) << text;
}
