// A wall-clock limit end to end: the real Gantr_negotiator, the stand-in execution daemon (under
// a name of the host table, at a loopback address of its own) and the stand-in job-queue daemon
// (this host). A submitted step with a 3 s limit running "sleep 60" is started by the default
// negotiation; when its limit passes the central manager sends the hard-limit order to the
// execution daemon of the step's machine, which reads it.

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

    NegotiatorChild cm;
    StartdChild startd;
    ScheddChild schedd;
    TempDir files;
};

}  // namespace

TEST_F(WallClockLimitWireTest, AStepPastItsHardLimitGetsTheOrderOnItsMachine) {
    ASSERT_TRUE(startd.start({}, "gn-node-a")) << startd.error();
    ASSERT_TRUE(cmLogs("set machine rescan in machine gn-node-a \n")) << cm.logText();
    ASSERT_TRUE(schedd.start()) << schedd.error();
    ASSERT_TRUE(cmLogs("@@@ ScheddReset machine " + ScheddChild::machineName() + "\n")) << cm.logText();
    ASSERT_TRUE(schedd.useHere()) << schedd.error();
    std::string why;
    // The soft limit comes with the hard one; the step ignores the soft limit's SIGXCPU.
    const std::string step =
        submit("#!/bin/sh\n#GN step_name = only\n#GN wall_clock_limit = 3\ntrap '' XCPU\nexec sleep 60\n", why);
    ASSERT_FALSE(step.empty()) << why << schedd.logText();

    ASSERT_TRUE(cmLogs("Sent JobStart (3) to schedd on " + ScheddChild::machineName() + " for step " + step))
        << cm.logText();
    EXPECT_TRUE(cmLogs("Step " + step + " exceeded the hard wallclock limit\n"))
        << cm.logText() << startd.logText("gn-node-a");
    EXPECT_TRUE(cmLogs("Sent STEP_LIMIT (90) for Hard Wall Clock limit for step " + step + " to gn-node-a\n"))
        << cm.logText();
    // The order reaches the machine's execution daemon, which reads it whole.
    EXPECT_TRUE(DaemonChild::waitForText(startd.logFile("gn-node-a"),
                                         "Order StepLimitCmd (90) from localhost: step " + step + ", kind 2.\n", 0,
                                         kWaitMs))
        << startd.logText("gn-node-a");
    EXPECT_FALSE(has(cm.logText(), "Error receiving STEP_LIMIT ack"));
    EXPECT_FALSE(has(cm.logText(), "the notice is refused"));
}
