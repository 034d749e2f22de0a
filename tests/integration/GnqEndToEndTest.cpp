// gnq end to end on the one-machine cluster of the central manager and the stand-in daemons.
// The jobs ask for a class that no execution machine offers, so that their steps wait; the user
// may have one step queued.

#include <gtest/gtest.h>

#include <string>

#include "support/OneMachineCluster.h"

namespace {

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

class GnqEndToEndTest : public OneMachineClusterTest {
protected:
    void SetUp() override { startCluster("", "big: type = class\n" + me() + ": type = user\n    maxqueued = 1\n"); }
    CommandResult gnq(const std::vector<std::string>& args) { return command("gnq", args); }
};

}  // namespace

// The submitted job's step is listed by the central manager with the summary line and by the
// job-queue daemon with -x; -s explains that it waits, and that the user's second job may not
// be queued; without the central manager gnq fails.
TEST_F(GnqEndToEndTest, SubmittedStepsAreListedAndEvaluated) {
    const std::string first = submit("first", "#GN class = big\n");
    ASSERT_FALSE(first.empty());

    CommandResult r = commandUntil("gnq", {}, "1 job step(s) in queue, 1 waiting, 0 pending, 0 running, 0 held");
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(has(r.out, "Id                       Owner      Submitted   ST PRI Class        Running On \n"))
        << r.out;
    EXPECT_TRUE(has(r.out, " " + me().substr(0, 10))) << r.out;
    EXPECT_TRUE(has(r.out, " I  ")) << r.out;
    EXPECT_TRUE(has(r.out, " big ")) << r.out;

    r = gnq({"-x"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(has(r.out, "\n1 job step(s) in queue, 1 waiting, 0 pending, 0 running, 0 held, 0 preempted\n"))
        << r.out;
    EXPECT_TRUE(has(r.out, " I ")) << r.out;

    r = gnq({"-s", first + ".0"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(has(r.out, "===== EVALUATIONS FOR JOB STEP ")) << r.out;
    EXPECT_TRUE(has(r.out, "Step state                       : Idle\nThis step is waiting to be scheduled.\n"))
        << r.out;

    // The user's second step is not queued: the user has reached the maximum.
    const std::string second = submit("second", "#GN class = big\n");
    ASSERT_FALSE(second.empty());
    const std::string limit = "User = " + me() + " has reached the maximum number of job steps allowed in the queue.\n";
    r = commandUntil("gnq", {"-s", second + ".0"}, limit);
    EXPECT_EQ(r.status, 0) << r.out << r.err << cm.logText();
    EXPECT_TRUE(has(r.out, "Step state                       : Not Queued\n" + limit)) << r.out;
    EXPECT_FALSE(has(r.out, "This step is waiting to be scheduled.")) << r.out;

    r = gnq({});
    EXPECT_TRUE(has(r.out, "\n2 job step(s) in queue, 1 waiting, 0 pending, 0 running, 1 held, 0 preempted\n"))
        << r.out;

    // The stop may come while a cycle runs (one starts every 2 s): the dispatch loop stops
    // first, so the exit frees nothing a cycle still reads.
    const int status = cm.stop();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << cm.output();
    EXPECT_TRUE(has(cm.logText(), "Dispatching stops for the shutdown.\n")) << cm.logText();
    r = gnq({});
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_TRUE(has(r.out,
                    "gnq: 2512-301 An error occurred while receiving data from the Gantr_negotiator daemon on "
                    "host "))
        << r.out;
}
