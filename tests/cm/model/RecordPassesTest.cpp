#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "log/dprintf.h"
#include "support/CapturePrinter.h"
#include "support/QueuedSteps.h"

namespace {

class RecordPassesTest : public QueuedSteps {
protected:
    UserRec* user() { return cm::do_get_user(const_cast<char*>("ann")); }
    GroupRec* group() { return cm::do_get_group(const_cast<char*>("grp")); }
    // A step whose dependency names nothing the job knows yet: it cannot be evaluated.
    cmStep* dependent(cmJob* j, const char* name, const char* cls = "batch") {
        cmStep* s = step(j, name, Step::IDLE, "grp", cls);
        s->dependency = "later == 1";
        return add(s);
    }
    static bool admitted(cmStep* s) { return s->state_code == Step::IDLE && (s->cm_flags & cmStep::QUEUED); }
};

}  // namespace

// A candidate with a dependency is tested with the dependent steps counted: with maxqueued 3,
// 3 queued and 1 of them dependent, a step without a dependency passes (2 counted) and one with
// a dependency does not (3 counted).
TEST_F(RecordPassesTest, GroupPassCountsDependentStepsOnlyForDependentCandidates) {
    configure("grp: type = group\n    max_steps_queued = 3\n");
    cmJob* j = job("schedd.example.1");
    cmStep* d = dependent(j, "d");
    ASSERT_EQ(d->state_code, Step::NOTQUEUED);
    add(j, "q1");
    add(j, "q2");
    ASSERT_EQ(group()->steps_queued, 3);
    ASSERT_EQ(group()->dependent_steps_queued, 1);
    // Two steps held back by the group while it took none.
    group()->max_steps_queued = 0;
    cmStep* h = add(j, "h");
    cmStep* hd = dependent(j, "hd");
    for (cmStep* s : {h, hd}) ASSERT_EQ(s->flags & cmStep::LIMIT_HOLDS, 0x40u);
    group()->max_steps_queued = 3;

    underQueues([&] { group()->check_maxqueued_group(); });
    EXPECT_TRUE(admitted(h));
    EXPECT_EQ(h->flags & cmStep::LIMIT_HOLDS, 0u);
    EXPECT_EQ(hd->state_code, Step::NOTQUEUED);
    EXPECT_EQ(hd->flags & cmStep::LIMIT_HOLDS, 0x40u);
    EXPECT_EQ(group()->steps_queued, 4);
    EXPECT_TRUE(group()->flags & GroupRec::AT_MAX_QUEUED);
}

// A held-back step whose dependency cannot be evaluated yet is counted as queued and dependent
// where it is and, without its reason bits, is not offered again.
TEST_F(RecordPassesTest, UnevaluableCandidateIsCountedAsDependentOnce) {
    configure("grp: type = group\n    max_steps_queued = 0\n");
    cmStep* s = dependent(job("schedd.example.1"), "s");
    ASSERT_EQ(s->flags & cmStep::LIMIT_HOLDS, 0x40u);
    ASSERT_EQ(group()->steps_queued, 0);
    group()->max_steps_queued = 5;
    ScopedCapture cap(D_FULLDEBUG);
    underQueues([&] { group()->check_maxqueued_group(); });
    EXPECT_EQ(s->state_code, Step::NOTQUEUED);
    EXPECT_FALSE(s->cm_flags & cmStep::QUEUED);
    EXPECT_EQ(s->flags & cmStep::LIMIT_HOLDS, 0u);
    EXPECT_GE(s->queued_time, static_cast<int32_t>(time(nullptr)) - 5);
    EXPECT_EQ(group()->steps_queued, 1);
    EXPECT_EQ(group()->dependent_steps_queued, 1);
    EXPECT_EQ(user()->steps_queued, 1);
    EXPECT_EQ(user()->dependent_steps_queued, 1);
    EXPECT_EQ(s->uclass->stepsQueued(), 1);
    EXPECT_EQ(s->uclass->dependentStepsQueued(), 1);
    EXPECT_EQ(inTree(s->gclass->not_queued_steps), std::vector<cmStep*>{s});
    std::string log = cap->all();
    size_t first = log.find("Step schedd.example.1.s dependency cannot be evaluated yet.\n");
    ASSERT_NE(first, std::string::npos);
    EXPECT_EQ(log.find("Step schedd.example.1.s dependency cannot be evaluated yet.\n", first + 1), std::string::npos);
    EXPECT_FALSE(group()->flags & GroupRec::AT_MAX_QUEUED);
}

// The slot a step of the class-user record gives back goes to the record's held-back step.
TEST_F(RecordPassesTest, ClassUserPassTakesInTheRecordsHeldBackStep) {
    configure("batch: type = class\n    class_user[ann] = max_steps_queued = 1\n");
    cmJob* j = job("schedd.example.1");
    cmStep* a = add(j, "a");
    cmStep* b = add(j, "b");
    ASSERT_EQ(b->flags & cmStep::LIMIT_HOLDS, 0x80u);
    ASSERT_EQ(b->uclass->limit_hit, 1);
    ASSERT_FALSE(user()->flags & UserRec::AT_MAX_QUEUED);
    terminate(a);
    EXPECT_TRUE(admitted(b));
    EXPECT_EQ(b->uclass->stepsQueued(), 1);
    // At its limit again, the record keeps its mark.
    EXPECT_EQ(b->uclass->limit_hit, 1);
}

// Of the first held-back steps of the user's class-user records the best by the system order
// is taken: here the step of the earlier job, although its class comes later by name. A user
// already at its limit changes no step.
TEST_F(RecordPassesTest, UserPassTakesTheBestHeldBackStepOfAllItsClasses) {
    configure("ann: type = user\n    max_steps_queued = 1\n");
    cmStep* first = add(job("schedd.example.1", "ann", 1700000000), "first");
    cmStep* late = add(step(job("schedd.example.2", "ann", 1700000900), "late", Step::IDLE, "grp", "batch"));
    cmStep* early = add(step(job("schedd.example.3", "ann", 1700000100), "early", Step::IDLE, "grp", "small"));
    for (cmStep* s : {late, early}) ASSERT_EQ(s->flags & cmStep::LIMIT_HOLDS, 0x20u);

    underQueues([&] { user()->check_maxqueued_user(); });
    EXPECT_EQ(late->state_code, Step::NOTQUEUED);
    EXPECT_EQ(early->state_code, Step::NOTQUEUED);
    EXPECT_TRUE(user()->flags & UserRec::AT_MAX_QUEUED);

    terminate(first);
    EXPECT_TRUE(admitted(early));
    EXPECT_EQ(late->state_code, Step::NOTQUEUED);
    EXPECT_EQ(late->flags & cmStep::LIMIT_HOLDS, 0x20u);
    EXPECT_EQ(user()->steps_queued, 1);
}

// A step that a pass counted as queued and dependent, its dependency not yet evaluable, is
// evaluated again when the step it waits for completes: the release takes back its dependent
// count and admits it once its dependency holds.
TEST_F(RecordPassesTest, StepCountedAsDependentByAPassIsAdmittedWhenItsDependencyEnds) {
    configure("grp: type = group\n    max_steps_queued = 1\n");
    cmJob* j = job("schedd.example.1");
    cmStep* a = add(j, "a");
    cmStep* d = step(j, "d");
    d->dependency = "a == 0";
    add(d);
    ASSERT_EQ(d->flags & cmStep::LIMIT_HOLDS, 0x40u);
    group()->max_steps_queued = 5;
    underQueues([&] { group()->check_maxqueued_group(); });
    ASSERT_EQ(d->state_code, Step::NOTQUEUED);
    ASSERT_EQ(d->flags & cmStep::LIMIT_HOLDS, 0u);
    ASSERT_EQ(group()->dependent_steps_queued, 1);

    change(a, [&] { a->changeState(Step::COMPLETED); });
    EXPECT_TRUE(admitted(d));
    EXPECT_FALSE(d->flags & Step::DEPENDENCY);
    EXPECT_EQ(inTree(process.globalwaitpath), std::vector<cmStep*>{d});
    for (int queued : {user()->steps_queued, group()->steps_queued, d->uclass->stepsQueued()}) EXPECT_EQ(queued, 1);
    for (int dep : {user()->dependent_steps_queued, group()->dependent_steps_queued, d->uclass->dependentStepsQueued()})
        EXPECT_EQ(dep, 0);
}
