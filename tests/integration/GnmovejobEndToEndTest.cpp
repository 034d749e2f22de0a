// gnmovejob end to end on the one-machine cluster: the real central manager, the stand-in
// job-queue daemon on this host and the stand-in execution daemon gn-node-a (class small). Root
// is the administrator. What the central manager finds after its answer reaches the command as
// return data over TCP. The class big is offered by no machine, so that its steps wait.

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <vector>

#include "support/OneMachineCluster.h"

namespace {

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

class GnmovejobEndToEndTest : public OneMachineClusterTest {
protected:
    void SetUp() override {
        if (geteuid() != 0) GTEST_SKIP() << "needs root, the cluster's administrator";
        started_ = true;
        startCluster("GANTR_ADMIN = root\n", "big: type = class\n");
    }
    void TearDown() override {
        if (started_) OneMachineClusterTest::TearDown();
    }
    CommandResult gnmovejob(const std::string& job) { return command("gnmovejob", {"-C", "west", "-j", job}); }

    // The ST column of the step in the central manager's gnq listing ("" when it is not listed).
    std::string state(const std::string& step) {
        const CommandResult r = command("gnq", {step});
        std::istringstream in(r.out);
        for (std::string line; std::getline(in, line);) {
            std::istringstream words(line);
            std::vector<std::string> w;
            for (std::string word; words >> word;) w.push_back(word);
            if (w.size() >= 5 && step.find(w[0]) != std::string::npos && w[0].find('.') != std::string::npos)
                return w[4];
        }
        return std::string();
    }
    bool reaches(const std::string& step, const std::string& st) {
        std::string last;
        const bool ok = waitUntil([&] { return (last = state(step)) == st; }, kWaitMs);
        if (!ok) ADD_FAILURE() << step << " is " << last << ", not " << st;
        return ok;
    }

    bool started_ = false;
};

}  // namespace

// A job the central manager does not have: its refusal, status 1.
TEST_F(GnmovejobEndToEndTest, AnUnknownJobIsRefused) {
    const CommandResult r = gnmovejob(ScheddChild::machineName() + ".999");
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_TRUE(has(r.out, "(code -2)")) << r.out << r.err << cm.logText();
}

// A running step: the central manager answers 0 and then sends 2512-383 naming the step and
// its state, which the command prints; status 1; the step runs on unmarked.
TEST_F(GnmovejobEndToEndTest, ARunningStepRefusesTheMoveAfterTheAnswer) {
    std::string why;
    const std::string step =
        submitScript("busy", "#!/bin/sh\n#GN step_name = busy\n#GN class = small\nsleep 60\n", why);
    ASSERT_FALSE(step.empty()) << why;
    const std::string job = step.substr(0, step.rfind('.'));
    ASSERT_TRUE(cmLogs("GN: Step " + job + ".0: Running from Schedd\n")) << cm.logText();
    const CommandResult r = gnmovejob(job);
    EXPECT_EQ(r.status, 1) << r.out << r.err << cm.logText();
    EXPECT_TRUE(has(r.out, "gnmovejob: 2512-383 Cannot move job " + job + " because step " + job +
                               ".0 is not in an idle state, current state is "))
        << r.out << r.err << cm.logText();
    EXPECT_TRUE(has(cm.logText(), "User root requested to move job " + job + " to cluster west\n")) << cm.logText();
}

// The job-queue daemon stopped (its shutdown notice marks it down): the order is tried once and
// given up; the command prints 2512-021 and ends with 1, and the step leaves the hold the move
// put it on.
TEST_F(GnmovejobEndToEndTest, AStoppedJobQueueDaemonGivesTheMoveUp) {
    const std::string job = submit("waits", "#GN class = big\n");
    ASSERT_FALSE(job.empty());
    ASSERT_TRUE(reaches(job + ".0", "I"));
    const size_t mark = cm.logText().size();
    EXPECT_EQ(schedd.stop(SIGTERM), 0);
    ASSERT_TRUE(cmLogs("@@@ ScheddShutdown", mark)) << cm.logText().substr(mark);
    const CommandResult r = gnmovejob(job);
    EXPECT_EQ(r.status, 1) << r.out << r.err << cm.logText().substr(mark);
    EXPECT_TRUE(has(r.out, "2512-021 Cannot connect to Gantr_schedd on host " + ScheddChild::machineName() + ".\n"))
        << r.out << r.err << cm.logText().substr(mark);
    const std::string log = cm.logText().substr(mark);
    EXPECT_FALSE(has(log, "will retry")) << log;
    EXPECT_NE(state(job + ".0"), "H") << log;
}
