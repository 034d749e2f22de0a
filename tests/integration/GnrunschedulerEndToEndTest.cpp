// gnrunscheduler end to end on the one-machine cluster (support/JobControlCluster.h): with a
// negotiator interval of 0 the central manager runs a dispatch cycle only when asked, and root's
// request starts a waiting step; nobody is refused (-7); under an interval of 2 root is refused
// too (-4).

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/JobControlCluster.h"
#include "support/LogText.h"

namespace {

const std::string kSent = "gnrunscheduler: request has been sent to Gantrel.\n";
const std::string kNotSent = "gnrunscheduler: request has not been sent to Gantrel.\n";
const std::string kCycle = "Do_negotiations time = ";

class GnrunschedulerEndToEndTest : public JobControlClusterTest {
protected:
    GnrunschedulerEndToEndTest() { cm_debug += " D_SCHED"; }
    int interval() override { return 0; }
    CommandResult gnrunscheduler(const std::string& user, const std::vector<std::string>& args = {}) {
        return as(user, "gnrunscheduler", args);
    }
    int cycles(size_t from) { return count(cm.logText().substr(from), kCycle); }
};

class GnrunschedulerIntervalTest : public GnrunschedulerEndToEndTest {
protected:
    int interval() override { return 2; }
};

}  // namespace

// A step waits until root asks; the request is answered and one cycle starts it. With nothing
// waiting, each request is one cycle; -q prints nothing.
TEST_F(GnrunschedulerEndToEndTest, RootsRequestRunsOneCycleThatStartsTheWaitingStep) {
    const std::string step = submitAs("nobody", "waits", "");
    ASSERT_TRUE(reaches(step, "I"));
    EXPECT_EQ(cycles(0), 0) << "no cycle runs unasked";

    size_t mark = cm.logText().size();
    CommandResult r = gnrunscheduler("root");
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.out, kSent);
    EXPECT_TRUE(cmLogs("Posting event to do negotiation.\n", mark)) << cm.logText().substr(mark);
    EXPECT_TRUE(cmLogs(kCycle, mark)) << cm.logText().substr(mark);
    EXPECT_TRUE(cmLogs("GN: Step " + step + ": Running from Schedd\n", mark)) << cm.logText().substr(mark);
    EXPECT_TRUE(cmLogs("@@@ JobCompleted stepid " + step, mark)) << cm.logText().substr(mark);

    // Nothing waits now: each request gives one cycle, the second's line coming only after
    // the second request.
    mark = cm.logText().size();
    r = gnrunscheduler("root", {"-q"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.out, "");
    ASSERT_TRUE(cmLogs(kCycle, mark)) << cm.logText().substr(mark);
    EXPECT_EQ(gnrunscheduler("root", {"-q"}).status, 0);
    ASSERT_TRUE(waitUntil([&] { return cycles(mark) >= 2; }, kWaitMs)) << cm.logText().substr(mark);
    EXPECT_EQ(cycles(mark), 2) << cm.logText().substr(mark);
}

// nobody: the library's message, then "not sent" (also under -q), status 1; nothing is posted.
TEST_F(GnrunschedulerEndToEndTest, NobodyIsRefused) {
    const size_t mark = cm.logText().size();
    for (const std::vector<std::string>& args : {std::vector<std::string>{}, std::vector<std::string>{"-q"}}) {
        const CommandResult r = gnrunscheduler("nobody", args);
        EXPECT_EQ(r.status, 1) << r.out << r.err;
        EXPECT_TRUE(has(r.out, kNotSent)) << r.out;
        EXPECT_NE(r.out, kNotSent) << "the library's message comes first";
    }
    EXPECT_TRUE(cmLogs("nobody has no permissions to issue RunScheduler command\n", mark)) << cm.logText();
    EXPECT_FALSE(has(cm.logText().substr(mark), "Posting event to do negotiation."));
}

// Under a negotiator interval of 2 the central manager keeps its own pace: root is refused.
TEST_F(GnrunschedulerIntervalTest, AnIntervalOtherThanZeroRefusesRoot) {
    const size_t mark = cm.logText().size();
    const CommandResult r = gnrunscheduler("root");
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_TRUE(has(r.out, kNotSent)) << r.out;
    EXPECT_TRUE(cmLogs("Negotiator interval must be zero to issue RunScheduler command\n", mark)) << cm.logText();
    EXPECT_FALSE(has(cm.logText().substr(mark), "Posting event to do negotiation."));
}
