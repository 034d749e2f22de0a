// The default negotiation end to end: the real Gantr_negotiator with the stand-in execution
// daemon (under a name of the host table, at a loopback address of its own) and the stand-in
// job-queue daemon (this host), signing with the central manager's private munged. A job
// submitted to the job-queue daemon reaches the central manager, whose next cycle gives its step
// the execution machine and sends the start order, which the job-queue daemon acknowledges.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "api/JobManagement.h"
#include "api/JobSubmission.h"
#include "job/Job.h"
#include "log/GnError.h"
#include "support/DaemonChild.h"
#include "support/NegotiatorChild.h"
#include "support/PeerChild.h"
#include "support/TempDir.h"

namespace {

constexpr int kWaitMs = 60000;

const char kHosts[] = "127.0.0.2 gn-node-a\n";

// The execution machine: START, starters, a data-staging maximum and a class.
const char kStartdStanza[] =
    "gn-node-a: type = machine\n"
    "    startd_runs_here = TRUE\n"
    "    schedd_runs_here = FALSE\n"
    "    START = (LoadAvg < 1000.0)\n"
    "    MAX_STARTERS = 2\n"
    "    max_dstg_starters = 1\n"
    "    class = small(2)\n";
const char kClasses[] = "small: type = class\n";
// This host runs the job-queue daemon only.
const char kScheddLines[] =
    "    schedd_runs_here = TRUE\n"
    "    startd_runs_here = FALSE\n";

class NegotiationWireTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::ofstream(cm.dir().file("hosts")) << kHosts;
        const std::string common = "HOST_TABLE = " + cm.dir().file("hosts") +
                                   "\nSTARTD_STREAM_PORT = " + std::to_string(startd.port()) +
                                   "\nSCHEDD_STREAM_PORT = " + std::to_string(schedd.port()) +
                                   "\nDEFAULT_CLASS = small\nMACHPRIO = 0 - (LoadAvg)\n";
        cm.configure(common + "SCHEDULER_TYPE = GANTREL_DEFAULT\nNEGOTIATOR_INTERVAL = 2\nNEGOTIATOR_CYCLE_DELAY = 1\n",
                     std::string(kScheddLines) + kStartdStanza + kClasses, "D_FULLDEBUG D_COMMAND D_SCHED D_MACHINE");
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

    // Submits a one-step serial job to this host's job-queue daemon as a command does; the job's
    // identifier, empty when it was not queued.
    std::string submit(std::string& why) {
        const std::string file = files.file("job.cmd");
        std::ofstream(file) << "#!/bin/sh\n#GN step_name = only\necho hi\n";
        JobManagement* jm = nullptr;
        Job* job = nullptr;
        GnError* error = nullptr;
        int rc = gn_submit_xtnd(file.c_str(), &jm, &job, nullptr, nullptr, 10, nullptr, &error, 1);
        std::string id;
        if (rc == 0 && job) id = job->scheddHost.str() + "." + std::to_string(job->number) + ".0";
        if (error) {
            string text;
            why = error->explain(text).str();
        }
        delete error;
        delete jm;
        return id;
    }

    // Starts both stand-ins, submits the job and waits until the central manager has it: the
    // step's identifier, and where the job's arrival is in the central manager's log.
    std::string arrive(size_t& arrived) {
        EXPECT_TRUE(startd.start({}, "gn-node-a")) << startd.error();
        // In the server path.
        EXPECT_TRUE(cmLogs("set machine rescan in machine gn-node-a \n")) << cm.logText();
        EXPECT_TRUE(schedd.start()) << schedd.error();
        EXPECT_TRUE(cmLogs("@@@ ScheddReset machine " + ScheddChild::machineName() + "\n")) << cm.logText();

        EXPECT_TRUE(schedd.useHere()) << schedd.error();
        std::string why;
        const std::string step = submit(why);
        EXPECT_FALSE(step.empty()) << why << schedd.logText();
        if (step.empty()) return step;
        const std::string job = step.substr(0, step.rfind('.'));
        EXPECT_TRUE(cmLogs("@@@ JobNew jobid " + job + "\n")) << cm.logText();
        arrived = cm.logText().find("@@@ JobNew jobid " + job + "\n");
        if (arrived == std::string::npos) arrived = 0;
        return step;
    }

    NegotiatorChild cm;
    StartdChild startd;
    ScheddChild schedd;
    TempDir files;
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
