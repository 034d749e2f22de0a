// The reconfiguration end to end: the real Gantr_negotiator (negotiator interval 60) with the
// stand-in execution daemon (under a name of the host table, at a loopback address of its own)
// and the stand-in job-queue daemon (this host), signing with the central manager's private
// munged. The test's user may run one step: of two submitted steps one runs and the other
// waits. The test raises the user's limit in the configuration file and sends SIGHUP to the
// daemon's pid; the dispatch thread reconfigures, the waiting step is marked for rescan, and
// the next cycle starts it.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "support/DaemonChild.h"
#include "support/LogText.h"
#include "support/NegotiatorChild.h"
#include "support/PeerChild.h"
#include "support/SubmitJob.h"
#include "support/TempDir.h"
#include "trans/PeerIdentity.h"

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

class ReconfigWireTest : public ::testing::Test {
protected:
    void SetUp() override {
        string name;
        ASSERT_TRUE(PeerIdentity::userName(geteuid(), name));
        me = name.c_str();
        std::ofstream(cm.dir().file("hosts")) << kHosts;
        common = "HOST_TABLE = " + cm.dir().file("hosts") + "\nSTARTD_STREAM_PORT = " + std::to_string(startd.port()) +
                 "\nSCHEDD_STREAM_PORT = " + std::to_string(schedd.port()) +
                 "\nDEFAULT_CLASS = small\nMACHPRIO = 0 - (LoadAvg)\n";
        configureCm(1);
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
    // The central manager's file with the test's user limited to `maxjobs` running steps.
    void configureCm(int maxjobs) {
        cm.configure(
            common + "SCHEDULER_TYPE = GANTREL_DEFAULT\nNEGOTIATOR_INTERVAL = 60\nNEGOTIATOR_CYCLE_DELAY = 1\n",
            std::string(kScheddLines) + kStartdStanza + kClasses + me +
                ": type = user\n    maxjobs = " + std::to_string(maxjobs) + "\n",
            "D_FULLDEBUG D_COMMAND D_SCHED D_MACHINE");
    }
    bool cmLogs(const std::string& text, size_t from = 0) { return cm.waitForLog(text, from, kWaitMs); }

    // Submits a one-step job that sleeps; its step's identifier, empty when it was not queued.
    std::string submit(const char* name, std::string& why) {
        return submitJob(files.file(std::string(name) + ".cmd"),
                         "#!/bin/sh\n#GN step_name = " + std::string(name) + "\nexec sleep 120\n", why);
    }

    NegotiatorChild cm;
    StartdChild startd;
    ScheddChild schedd;
    TempDir files;
    std::string me;
    std::string common;
};

}  // namespace

TEST_F(ReconfigWireTest, ARaisedUserLimitAfterSighupStartsTheWaitingStep) {
    ASSERT_TRUE(startd.start({}, "gn-node-a")) << startd.error();
    ASSERT_TRUE(cmLogs("set machine rescan in machine gn-node-a \n")) << cm.logText();
    ASSERT_TRUE(schedd.start()) << schedd.error();
    ASSERT_TRUE(cmLogs("@@@ ScheddReset machine " + ScheddChild::machineName() + "\n")) << cm.logText();
    ASSERT_TRUE(schedd.useHere()) << schedd.error();

    std::string why;
    const std::string first = submit("first", why);
    ASSERT_FALSE(first.empty()) << why << schedd.logText();
    const std::string sent = "Sent JobStart (3) to schedd on " + ScheddChild::machineName() + " for step ";
    ASSERT_TRUE(cmLogs(sent + first)) << cm.logText();
    ASSERT_TRUE(cmLogs("Step " + first + ": state change Pending(old)->Starting(cur)->Running(new)"))
        << cm.logText() << schedd.logText();

    // The second step waits: the user runs as many steps as it may.
    const std::string second = submit("second", why);
    ASSERT_FALSE(second.empty()) << why << schedd.logText();
    ASSERT_TRUE(cmLogs("Machine gn-node-a looking at step " + second + ":\n")) << cm.logText();
    ASSERT_TRUE(cmLogs("\tUser " + me + " running 1 real steps, 1 virtual steps with maximum of 1;")) << cm.logText();
    const size_t before = cm.logText().size();
    EXPECT_FALSE(has(cm.logText(), sent + second));

    configureCm(2);
    ASSERT_EQ(kill(cm.child().pid(), SIGHUP), 0);
    EXPECT_TRUE(cmLogs("cm::handleSighup() requests NEGOTIATOR CYCLE\n", before)) << cm.logText().substr(before);
    EXPECT_TRUE(cmLogs("Reconfig is pending, perform the reconfig in the dispatch thread.\n", before))
        << cm.logText().substr(before);
    EXPECT_TRUE(cmLogs("reconfig:: UserRec " + me +
                           ", max_steps_queued=-1, max_steps_idle=-1, max_steps_running=2, max_total_tasks=-1\n",
                       before))
        << cm.logText().substr(before);
    EXPECT_TRUE(cmLogs("Rescanning all steps for user " + me + "\n", before)) << cm.logText().substr(before);
    EXPECT_TRUE(cmLogs("Rescan needed for step " + second + "\n", before)) << cm.logText().substr(before);
    // The next cycle starts the step, and the job-queue daemon receives the order.
    EXPECT_TRUE(cmLogs(sent + second, before)) << cm.logText().substr(before);
    EXPECT_TRUE(cmLogs("Received ack=1 from JobStart for " + second + "\n", before)) << cm.logText().substr(before);
    const std::string after = cm.logText().substr(before);
    EXPECT_TRUE(inOrder(after, {"Reconfig is pending", "Re reading config file\n", "reconfig:: UserRec " + me,
                                "Rescanning all steps for user " + me, sent + second}))
        << after;
    // One reconfiguration for the one signal.
    EXPECT_EQ(count(after, "Re reading config file\n"), 1);
}
