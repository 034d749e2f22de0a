// The reconfiguration end to end: the real Gantr_negotiator (negotiator interval 60) with the
// stand-in execution daemon (under a name of the host table, at a loopback address of its own)
// and the stand-in job-queue daemon (this host), signing with the central manager's private
// munged. The test's user may run one step: of two submitted steps one runs and the other
// waits. The test raises the user's limit in the configuration file and sends SIGHUP to the
// daemon's pid; the dispatch thread reconfigures, the waiting step is marked for rescan, and
// the next cycle starts it. With SYSPRIO of the queue date, the reconfiguration's SYSPRIO reset
// keeps the waiting steps in their class-user queues, where the next evaluation finds them.

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "support/LogText.h"
#include "support/OneMachineCluster.h"

namespace {

class ReconfigWireTest : public OneMachineClusterTest {
protected:
    void SetUp() override {
        ASSERT_FALSE(me().empty());
        cm_debug = "D_FULLDEBUG D_COMMAND D_SCHED D_MACHINE";
        startCluster(globals_, "", 60, userLimit(1));
    }
    // The central manager's stanza of the test's user, limited to `maxjobs` running steps.
    static std::string userLimit(int maxjobs) {
        return me() + ": type = user\n    maxjobs = " + std::to_string(maxjobs) + "\n";
    }

    // Submits a one-step job that sleeps; its step's identifier, empty when it was not queued.
    std::string submit(const char* name, std::string& why) {
        return submitScript(name, "#!/bin/sh\n#GN step_name = " + std::string(name) + "\nexec sleep 120\n", why);
    }

    std::string globals_;
};

// SYSPRIO is the step's queue date, evaluated again every second: the waiting steps' class-user
// queues hold the newest job first.
class ReconfigSysprioWireTest : public ReconfigWireTest {
protected:
    void SetUp() override {
        globals_ = "SYSPRIO = QDate\nNEGOTIATOR_RECALCULATE_SYSPRIO_INTERVAL = 1\n";
        ReconfigWireTest::SetUp();
    }
};

}  // namespace

TEST_F(ReconfigWireTest, ARaisedUserLimitAfterSighupStartsTheWaitingStep) {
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
    ASSERT_TRUE(cmLogs("\tUser " + me() + " running 1 real steps, 1 virtual steps with maximum of 1;")) << cm.logText();
    const size_t before = cm.logText().size();
    EXPECT_FALSE(has(cm.logText(), sent + second));

    configureCm(userLimit(2));
    ASSERT_EQ(kill(cm.child().pid(), SIGHUP), 0);
    EXPECT_TRUE(cmLogs("cm::handleSighup() requests NEGOTIATOR CYCLE\n", before)) << cm.logText().substr(before);
    EXPECT_TRUE(cmLogs("Reconfig is pending, perform the reconfig in the dispatch thread.\n", before))
        << cm.logText().substr(before);
    EXPECT_TRUE(cmLogs("reconfig:: UserRec " + me() +
                           ", max_steps_queued=-1, max_steps_idle=-1, max_steps_running=2, max_total_tasks=-1\n",
                       before))
        << cm.logText().substr(before);
    EXPECT_TRUE(cmLogs("Rescanning all steps for user " + me() + "\n", before)) << cm.logText().substr(before);
    EXPECT_TRUE(cmLogs("Rescan needed for step " + second + "\n", before)) << cm.logText().substr(before);
    // The next cycle starts the step, and the job-queue daemon receives the order.
    EXPECT_TRUE(cmLogs(sent + second, before)) << cm.logText().substr(before);
    EXPECT_TRUE(cmLogs("Received ack=1 from JobStart for " + second + "\n", before)) << cm.logText().substr(before);
    const std::string after = cm.logText().substr(before);
    EXPECT_TRUE(inOrder(after, {"Reconfig is pending", "Re reading config file\n", "reconfig:: UserRec " + me(),
                                "Rescanning all steps for user " + me(), sent + second}))
        << after;
    // One reconfiguration for the one signal.
    EXPECT_EQ(count(after, "Re reading config file\n"), 1);
}

// Reconfiguration sets every step's SYSPRIO back to 0. The waiting steps' class-user and
// class-group queues are ordered by it; the steps stay findable there, and the next evaluation
// gives each its SYSPRIO again and moves it, with the daemon up to its orderly stop.
TEST_F(ReconfigSysprioWireTest, WaitingStepsKeepTheirQueuesThroughTheSysprioReset) {
    std::string why;
    const std::string first = submit("first", why);
    ASSERT_FALSE(first.empty()) << why << schedd.logText();
    ASSERT_TRUE(cmLogs("Step " + first + ": state change Pending(old)->Starting(cur)->Running(new)"))
        << cm.logText() << schedd.logText();
    // Queued in different seconds, the waiting steps have different SYSPRIOs: newest first.
    std::vector<std::string> waiting;
    for (const char* name : {"second", "third", "fourth"}) {
        sleep(1);
        waiting.push_back(submit(name, why));
        ASSERT_FALSE(waiting.back().empty()) << why << schedd.logText();
        ASSERT_TRUE(cmLogs("Machine gn-node-a looking at step " + waiting.back() + ":\n")) << cm.logText();
    }

    const size_t before = cm.logText().size();
    ASSERT_EQ(kill(cm.child().pid(), SIGHUP), 0);
    ASSERT_TRUE(cmLogs("Re reading config file\n", before)) << cm.logText().substr(before);
    const size_t reset = cm.logText().find("Re reading config file\n", before);
    for (const std::string& id : waiting)
        EXPECT_TRUE(cmLogs("Changed sysprio of step " + id + " to ", reset)) << cm.logText().substr(reset);
    EXPECT_EQ(cm.logText().find("not in user class queue", before), std::string::npos) << cm.logText().substr(before);
}
