// A machine that refuses a step, end to end: the real Gantr_negotiator, the stand-in job-queue
// daemon (this host) and stand-in execution daemons under names of the host table, each at a
// loopback address of its own, all signing with the central manager's private munged. The
// execution daemon of gn-node-a refuses its first start (test control), so the job-queue daemon
// reports the step rejected by it; the central manager gives the step back to Idle and passes
// the machine over for it until the reject-defer interval has passed.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <fstream>
#include <string>

#include "support/DaemonChild.h"
#include "support/LogText.h"
#include "support/NegotiatorChild.h"
#include "support/PeerChild.h"
#include "support/SubmitJob.h"
#include "support/TempDir.h"
#include "support/Waiting.h"

namespace {

constexpr int kWaitMs = 60000;

const char kHosts[] = "127.0.0.2 gn-node-a\n127.0.0.3 gn-node-b\n";
const char kClasses[] = "small: type = class\n";
const char kScheddLines[] =
    "    schedd_runs_here = TRUE\n"
    "    startd_runs_here = FALSE\n";

std::string machineStanza(const char* name) {
    return std::string(name) +
           ": type = machine\n"
           "    startd_runs_here = TRUE\n"
           "    schedd_runs_here = FALSE\n"
           "    START = (LoadAvg < 1000.0)\n"
           "    MAX_STARTERS = 2\n"
           "    class = small(2)\n";
}

class JobRejectedWireTest : public ::testing::Test {
protected:
    void TearDown() override {
        if (refuser_started) refuser.stop(SIGTERM, "gn-node-a");
        if (other_started) other.stop(SIGTERM, "gn-node-b");
        schedd.stop(SIGTERM);
        const int status = cm.stop();
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << cm.output();
        EXPECT_EQ(cm.output().find("Sanitizer"), std::string::npos) << cm.output();
        for (PeerChild* p :
             {static_cast<PeerChild*>(&refuser), static_cast<PeerChild*>(&other), static_cast<PeerChild*>(&schedd)})
            EXPECT_EQ(p->output().find("Sanitizer"), std::string::npos) << p->output();
    }

    // The cluster with the machines named (gn-node-a always, gn-node-b with `two`). Equal
    // MACHPRIO: the server path orders the machines by name, gn-node-a first.
    void startCluster(bool two, int reject_defer) {
        std::ofstream(cm.dir().file("hosts")) << kHosts;
        const std::string stanzas = machineStanza("gn-node-a") + (two ? machineStanza("gn-node-b") : "") + kClasses;
        const std::string common =
            "HOST_TABLE = " + cm.dir().file("hosts") + "\nSTARTD_STREAM_PORT = " + std::to_string(refuser.port()) +
            "\nSCHEDD_STREAM_PORT = " + std::to_string(schedd.port()) + "\nDEFAULT_CLASS = small\nMACHPRIO = 0\n";
        cm.configure(common +
                         "SCHEDULER_TYPE = GANTREL_DEFAULT\nNEGOTIATOR_INTERVAL = 2\nNEGOTIATOR_CYCLE_DELAY = 1\n"
                         "NEGOTIATOR_REJECT_DEFER = " +
                         std::to_string(reject_defer) + "\n",
                     std::string(kScheddLines) + stanzas, "D_FULLDEBUG D_COMMAND D_SCHED D_MACHINE D_NEGOTIATE");
        ASSERT_TRUE(cm.start()) << cm.error();
        for (PeerChild* p :
             {static_cast<PeerChild*>(&refuser), static_cast<PeerChild*>(&other), static_cast<PeerChild*>(&schedd)}) {
            p->shareMunge(cm.mungeSocket());
            p->writeHosts(kHosts);
        }
        const std::string peers = common + "NEGOTIATOR_STREAM_PORT = " + std::to_string(cm.streamPort()) + "\n";
        refuser.configure(peers + "STARTD_TEST_CONTROLS = refuse=1\n", kScheddLines, stanzas);
        other.configure(peers, kScheddLines, stanzas);
        schedd.configure(peers, kScheddLines, stanzas);

        ASSERT_TRUE(refuser.start({}, "gn-node-a")) << refuser.error();
        refuser_started = true;
        ASSERT_TRUE(cmLogs("set machine rescan in machine gn-node-a \n")) << cm.logText();
        if (two) {
            ASSERT_TRUE(other.start({}, "gn-node-b")) << other.error();
            other_started = true;
            ASSERT_TRUE(cmLogs("set machine rescan in machine gn-node-b \n")) << cm.logText();
        }
        ASSERT_TRUE(schedd.start()) << schedd.error();
        ASSERT_TRUE(cmLogs("@@@ ScheddReset machine " + ScheddChild::machineName() + "\n")) << cm.logText();
        ASSERT_TRUE(schedd.useHere()) << schedd.error();
    }
    bool cmLogs(const std::string& text, size_t from = 0) { return cm.waitForLog(text, from, kWaitMs); }

    // Submits a one-step job that sleeps; the step's identifier, empty when it was not queued.
    std::string submit() {
        std::string why;
        const std::string id = submitJob(files.file("job.cmd"), "#!/bin/sh\n#GN step_name = only\nsleep 30\n", why);
        if (!why.empty()) ADD_FAILURE() << why;
        return id;
    }
    // Where the rejection of the step by gn-node-a is in the central manager's log, after it
    // was started there and refused; npos when it did not come.
    size_t rejectedOnA(const std::string& step) {
        EXPECT_TRUE(cmLogs("Machine gn-node-a assigned to step " + step + " as processor 1.\n")) << cm.logText();
        EXPECT_TRUE(cmLogs("@@@ RemoteJobRejected stepid " + step + "  machine gn-node-a\n"))
            << cm.logText() << schedd.logText();
        const std::string adding =
            "Adding rejected_step_mach to rejectqueue for step " + step + " on machine gn-node-a\n";
        EXPECT_TRUE(cmLogs(adding)) << cm.logText();
        // Back to Idle from Pending or Starting (the start's acknowledgement may come first),
        // without its dispatch time.
        EXPECT_TRUE(waitUntil(
            [&] {
                const std::string text = cm.logText();
                return has(text, "Step " + step + ": state change Idle(old)->Pending(cur)->Idle(new)") ||
                       has(text, "Step " + step + ": state change Pending(old)->Starting(cur)->Idle(new)");
            },
            kWaitMs))
            << cm.logText();
        return cm.logText().find(adding);
    }

    NegotiatorChild cm;
    StartdChild refuser;
    StartdChild other;
    ScheddChild schedd;
    TempDir files;
    bool refuser_started = false, other_started = false;
};

}  // namespace

// The first machine of the server path refuses: the next cycle passes it over and starts the
// step on the other machine.
TEST_F(JobRejectedWireTest, ARefusedStepStartsOnTheOtherMachineAtTheNextCycle) {
    ASSERT_NO_FATAL_FAILURE(startCluster(true, 600));
    const std::string step = submit();
    ASSERT_FALSE(step.empty());
    const size_t rejected = rejectedOnA(step);
    ASSERT_NE(rejected, std::string::npos);
    EXPECT_TRUE(
        DaemonChild::waitForText(refuser.logFile("gn-node-a"), "the start is refused (test control)", 0, kWaitMs))
        << refuser.logText("gn-node-a");

    EXPECT_TRUE(cmLogs("Step " + step + " was recently rejected by machine gn-node-a", rejected)) << cm.logText();
    EXPECT_TRUE(cmLogs("Machine gn-node-b assigned to step " + step + " as processor 1.\n", rejected)) << cm.logText();
    EXPECT_TRUE(cmLogs("Sent JobStart (3) to schedd on " + ScheddChild::machineName() + " for step " + step, rejected))
        << cm.logText();
    EXPECT_TRUE(cmLogs("Step " + step + ": state change Pending(old)->Starting(cur)->Running(new)", rejected))
        << cm.logText() << schedd.logText();
    // The step did not go to gn-node-a again.
    EXPECT_FALSE(has(cm.logText().substr(rejected), "Machine gn-node-a assigned to step " + step));
}

// With one machine the step waits; once the reject-defer interval has passed the rejection is
// forgotten, a cycle is asked for and the machine is offered the step again.
TEST_F(JobRejectedWireTest, WithOneMachineTheStepWaitsForTheRejectDeferInterval) {
    ASSERT_NO_FATAL_FAILURE(startCluster(false, 4));
    const std::string step = submit();
    ASSERT_FALSE(step.empty());
    const size_t rejected = rejectedOnA(step);
    ASSERT_NE(rejected, std::string::npos);

    const std::string removing =
        "Removing rejected_step_mach from rejectqueue for Step " + step + " rejected by machine gn-node-a \n";
    EXPECT_TRUE(cmLogs(removing, rejected)) << cm.logText();
    EXPECT_TRUE(cmLogs("RejectQueue::process requests NEGOTIATOR CYCLE\n", rejected)) << cm.logText();
    const size_t forgotten = cm.logText().find(removing, rejected);
    ASSERT_NE(forgotten, std::string::npos);
    // Meanwhile the machine was not given the step.
    EXPECT_FALSE(
        has(cm.logText().substr(rejected, forgotten - rejected), "Machine gn-node-a assigned to step " + step));
    EXPECT_TRUE(cmLogs("Machine gn-node-a assigned to step " + step + " as processor 1.\n", forgotten)) << cm.logText();
    EXPECT_TRUE(cmLogs("Step " + step + ": state change Pending(old)->Starting(cur)->Running(new)", forgotten))
        << cm.logText() << schedd.logText();
}
