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

    NegotiatorChild cm;
    StartdChild startd;
    ScheddChild schedd;
    TempDir files;
};

}  // namespace

TEST_F(NegotiationWireTest, ASubmittedSerialStepIsGivenTheMachineAndStarted) {
    ASSERT_TRUE(startd.start({}, "gn-node-a")) << startd.error();
    // In the server path.
    ASSERT_TRUE(cmLogs("set machine rescan in machine gn-node-a \n")) << cm.logText();
    ASSERT_TRUE(schedd.start()) << schedd.error();
    ASSERT_TRUE(cmLogs("@@@ ScheddReset machine " + ScheddChild::machineName() + "\n")) << cm.logText();

    ASSERT_TRUE(schedd.useHere()) << schedd.error();
    std::string why;
    const std::string step = submit(why);
    ASSERT_FALSE(step.empty()) << why << schedd.logText();

    // The job arrives, and the next cycle gives its step the machine and starts it.
    const std::string job = step.substr(0, step.rfind('.'));
    ASSERT_TRUE(cmLogs("@@@ JobNew jobid " + job + "\n")) << cm.logText();
    const size_t arrived = cm.logText().find("@@@ JobNew jobid " + job + "\n");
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
