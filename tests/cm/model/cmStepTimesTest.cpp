/*
 * Checks the time arithmetic of a job step and the decisions that rest on it: adjusted end times,
 * wall-clock use, remaining time, overlap with a time span, and readiness for scheduling or
 * dependency evaluation. The fixture's tests set state and time fields directly on one fresh step,
 * call the method under test and compare exact numbers, so a field set early in a test still
 * counts in its later checks. The last test builds its own steps from a subclass that changes
 * shape on the return to idle, then looks at which cached vector-map entries survive.
 */
#include <gtest/gtest.h>
#include <sys/time.h>

#include <climits>
#include <string>

#include "cm/core/cm.h"
#include "cm/model/cmJob.h"
#include "cm/model/cmStep.h"
#include "job/VirtualSpaces.h"
#include "log/dprintf.h"
#include "support/CapturePrinter.h"
#include "support/CmSteps.h"

namespace {

// Holds one step per test. The process object is a member, so it is constructed before SetUp makes
// the step and destroyed only after TearDown has released it.
class CmStepTimesTest : public ::testing::Test {
protected:
    void SetUp() override { step = makeStep("t.1.0"); }
    void TearDown() override { step->rel_ref(nullptr); }
    void hardLimit(int64_t seconds) { step->stepVars()->wall_clock_limit().hard(seconds); }
    // Moves the current virtual-space start to t.
    static void spaceStart(int32_t t) {
        VirtualSpaces& vs = virtual_spaces();
        vs.setTime(vs.first, t);
    }
    cm process;
    cmStep* step = nullptr;
};

// A step whose return to idle changes its shape the way a caller-visible restore can.
class ReshapedStep : public cmStep {
public:
    // A value of -1 leaves that part of the shape alone; zero is a real target, as in the case
    // where the task geometry goes from 2 to 0.
    int nodes_after = -1;
    int geometry_after = -1;
    void restoreStepToIdle(bool keep) override {
        // The base class restores first, so the reshaping below is what the caller finds when this
        // call returns.
        cmStep::restoreStepToIdle(keep);
        while (nodes_after >= 0 && nodeCount() > nodes_after) {
            // The cursor starts at null on each pass, so the first node is the one removed and no
            // cursor outlives the link it pointed to.
            UiLink<Node>* c = nullptr;
            removeNode(nodes().next(c));
        }
        while (nodes_after >= 0 && nodeCount() < nodes_after) ::addNode(this);
        if (geometry_after >= 0) task_geometry_count = geometry_after;
    }
};

}  // namespace

TEST_F(CmStepTimesTest, EndTimeAdjustmentsHoldAtNoEnd) {
    struct Case {
        int32_t start;
        int d;
        int32_t expected;
    };
    // INT32_MAX - 59 plus 60 is one past the largest value, the smallest overflow there is, and
    // must stop at INT32_MAX instead of wrapping to a negative time.
    const Case cases[] = {
        {1000, -30, 970},
        {1000, 60, 1060},
        {INT32_MAX - 59, 60, INT32_MAX},
        {INT32_MAX - 10, 60, INT32_MAX},
        {INT32_MAX, 1, INT32_MAX},
        {0, 0, 0},
    };
    for (const Case& c : cases) {
        step->expected_end_time = c.start;
        step->soft_limit_end_time = c.start;
        step->adj_expected_end_time(c.d);
        step->adj_soft_limit_end_time(c.d);
        EXPECT_EQ(step->expected_end_time, c.expected) << c.start << " + " << c.d;
        EXPECT_EQ(step->soft_limit_end_time, c.expected) << c.start << " + " << c.d;
    }
}

TEST_F(CmStepTimesTest, WallClockUsedByState) {
    hardLimit(3600);
    step->state_code = Step::IDLE;
    // The nonzero start value shows that an idle step's use is actually written back to 0.
    step->wall_clock_used = 77;
    step->updateWallClockUsed();
    EXPECT_EQ(step->wall_clock_used, 0);

    struct timeval now;
    gettimeofday(&now, nullptr);
    step->state_code = Step::RUNNING;
    // Use is the hard limit less the time left to the expected end: 3600 - 1000 = 2600.
    step->expected_end_time = static_cast<int32_t>(now.tv_sec) + 1000;
    step->updateWallClockUsed();
    // One second of tolerance for a clock tick between the two readings.
    EXPECT_GE(step->wall_clock_used, 2600);
    EXPECT_LE(step->wall_clock_used, 2601);

    step->ckpt_state = 1;
    // With a checkpoint under way the count stops at its start, 500 seconds before the end: 3600 -
    // 500 = 3100.
    step->ckpt_start_time = step->expected_end_time - 500;
    step->updateWallClockUsed();
    EXPECT_EQ(step->wall_clock_used, 3100);

    // Preempted and Resume Pending count to the preemption, whatever the checkpoint and clock.
    for (int state : {static_cast<int>(Step::PREEMPTED), static_cast<int>(Step::RESUME_PENDING)}) {
        step->state_code = state;
        // Gives 3600 - 1200 = 2400. The checkpoint fields are still set from above, so a result of
        // 3100 would mean they had won over the preemption.
        step->preemptStart = step->expected_end_time - 1200;
        step->updateWallClockUsed();
        EXPECT_EQ(step->wall_clock_used, 2400);
    }
}

TEST_F(CmStepTimesTest, RemainingTimeEndAndSpans) {
    hardLimit(3600);
    step->wall_clock_extension = 10;
    // The limit, the extension and a fixed 5 seconds add up: 3600 + 10 + 5 = 3615.
    EXPECT_EQ(step->expectedWallClockRemaining(), 3615);
    step->state_code = Step::PREEMPTED;
    step->expected_end_time = 50000;
    step->preemptStart = 50000 - 1200;
    // A preempted step has only the part left at its preemption, 50000 - 48800 = 1200, plus the
    // same 10 + 5.
    EXPECT_EQ(step->expectedWallClockRemaining(), 1215);
    step->state_code = Step::RUNNING;

    // Running again, the step counts its full 3615 seconds from the given start; the next check
    // would pass INT32_MAX and is held there.
    EXPECT_EQ(step->expectedEndTime(1000), 4615);
    EXPECT_EQ(step->expectedEndTime(INT32_MAX - 100), INT32_MAX);

    spaceStart(10000);  // the step would end at 13615
    EXPECT_TRUE(step->willEndBy(13615));
    EXPECT_FALSE(step->willEndBy(13614));
    EXPECT_TRUE(step->overlapsTimeRegion(13000, 20000));
    EXPECT_FALSE(step->overlapsTimeRegion(13615, 20000));  // ends as the span begins
    EXPECT_FALSE(step->overlapsTimeRegion(5000, 10000));   // the span ends at the start
    EXPECT_TRUE(step->overlapsTimeRegion(5000, 10001));
}

TEST_F(CmStepTimesTest, SchedulableOnlyWhenIdleOrPreemptedAndNotHeldForStart) {
    struct Case {
        int state;
        int start_pending;
        bool expected;
    };
    // Both accepted states appear with start_pending 0 and 1, so the pending start is shown to
    // block each of them.
    const Case cases[] = {
        {Step::IDLE, 0, true},     {Step::PREEMPTED, 0, true}, {Step::PREEMPTED, 1, false},
        {Step::IDLE, 1, false},    {Step::HOLD, 0, false},     {Step::PENDING, 0, false},
        {Step::RUNNING, 0, false}, {Step::DEFERRED, 0, false},
    };
    for (const Case& c : cases) {
        step->state_code = c.state;
        step->start_pending = c.start_pending;
        EXPECT_EQ(step->isSchedulable(), c.expected) << "state " << c.state << " start_pending " << c.start_pending;
    }
}

TEST_F(CmStepTimesTest, DependencyCanBeJudgedOnceItsNamesAreKnown) {
    cmJob* job = makeJob("t.2");
    job->addStep(step);
    struct Case {
        bool flag;
        const char* text;
        bool expected;
    };
    const Case cases[] = {
        {false, "unknown_name == 1", true},  // no dependency flag
        {true, "", true},                    // flag without text
        {true, "1 == 1", true},
        {true, "1 == 0", true},               // false, but judged
        {true, "unknown_name == 1", false},   // a name not yet known
        {true, "1) || (1", false},            // not one expression: never taken in
        {true, "x = 1", false},
    };
    for (const Case& c : cases) {
        // Flags are assigned whole, so nothing carries over from the case before.
        step->flags = c.flag ? static_cast<uint32_t>(Step::DEPENDENCY) : 0u;
        step->dependency = c.text;
        EXPECT_EQ(step->dependencyCanBeEvaluated(), c.expected) << c.text;
    }
    // A text far longer than any fixed buffer is judged whole.
    std::string literal = "\"" + std::string(5000, 'x') + "\"";
    // Two quoted literals of 5002 characters and the operator make 10008 characters.
    std::string longText = literal + " == " + literal;
    step->flags = Step::DEPENDENCY;
    step->dependency = longText.c_str();
    EXPECT_TRUE(step->dependencyCanBeEvaluated());
    // The unknown name stands at the very end, so a text cut short anywhere before it would not
    // give this answer for the right reason.
    step->dependency = (longText + " && unknown_name == 1").c_str();
    EXPECT_FALSE(step->dependencyCanBeEvaluated());
    // The step leaves the job before the job is released, because TeardDown still has to release
    // the step itself.
    job->removeStep(step);
    job->rel_ref(nullptr);
}

TEST(CmStepTransformTest, VectorMapDroppedOnlyWhenTheShapeChanged) {
    cm process;
    struct Case {
        int nodes_before, geometry_before, nodes_after, geometry_after;
        bool reshaped;
        int deleted;  // entries of the vector map that are dropped
    };
    const Case cases[] = {
        {3, 0, 3, 0, false, 0},  // unchanged, no task geometry
        {3, 2, 3, 2, false, 0},  // task geometry kept
        {3, 0, 2, 0, true, 3},   // node count changed: every entry
        {3, 2, 3, 0, true, 3},   // task geometry gone: every entry
        {3, 2, 1, 2, true, 1},   // still task geometry: the first entry only
    };
    for (const Case& c : cases) {
        // Each case gets a new step with its own reference, since the transformation changes the
        // shape for good.
        ReshapedStep* s = new ReshapedStep;
        s->get_ref(nullptr);
        s->id("t.3.0");
        for (int i = 0; i < c.nodes_before; i++) addNode(s);
        s->task_geometry_count = c.geometry_before;
        s->nodes_after = c.nodes_after;
        s->geometry_after = c.geometry_after;
        for (int i = 0; i < c.nodes_before; i++) s->step_vector[i] = new BitVector(8, 0);
        // Nonzero values here make a reset to 0 distinguishable from fields left untouched.
        s->vector_map_time = 500;
        s->max_nodes = 4;
        ScopedCapture cap(D_ALWAYS);
        s->transformStep();
        int dropped = 0;
        // Walks the original node count, not the new one, because entries beyond a reduced count
        // must be examined too.
        for (int i = 0; i < c.nodes_before; i++) dropped += s->step_vector[i] == nullptr;
        EXPECT_EQ(dropped, c.deleted);
        EXPECT_EQ(s->vector_map_time, c.reshaped ? 0 : 500);
        EXPECT_EQ(s->max_nodes, c.reshaped ? 0 : 4);
        std::string line = "Step t.3.0 node count modified when step returned to IDLE, new node count = " +
                           std::to_string(c.nodes_after) + ".\n";
        // The line is expected for any change of shape, even when only the task geometry went and
        // the count it reports is still 3.
        EXPECT_EQ(cap->all().find(line) != std::string::npos, c.reshaped) << cap->all();
        s->rel_ref(nullptr);
    }
}
