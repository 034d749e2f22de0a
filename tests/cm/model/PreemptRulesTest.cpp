/*
 * Checks how the preemption rules decide whether one step may preempt another, and with which
 * extent and method. Each test makes steps through the fixture, which stores a class view (a
 * record and its rule entries) per step; the functions under test read these views through a
 * lookup callback. Extent and method come back through reference parameters that are meaningful
 * only when the result is 1. For co-scheduled steps the rule is worked out over the whole set on
 * either side, so the tests build such sets by giving several steps one job.
 */
#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "cm/model/PreemptRules.h"
#include "cm/model/cmJob.h"
#include "cm/model/cmStep.h"
#include "support/CmSteps.h"

namespace {

// Class records stand in as distinct addresses; the rules are a table per step.
int classA, classB, classC, classD;

// Builds one rule entry. A null record is allowed and has two readings, told apart by the name:
// "allclasses" covers classes in general, while another name stands for a class that has no
// record.
PreemptRuleEntry entry(const char* name, const void* record, int extent, int method) {
    PreemptRuleEntry e;
    e.class_name = name;
    e.record = record;
    e.extent = extent;
    e.method = method;
    return e;
}

class PreemptRulesTest : public ::testing::Test {
protected:
    void TearDown() override {
        // Steps are released before the jobs they were made with.
        for (cmStep* s : steps) s->rel_ref(nullptr);
        for (cmJob* j : jobs) j->rel_ref(nullptr);
    }
    // Makes a running step and registers its class view. Steps given the same job and cosched =
    // true form one co-scheduled set; without a job the step is made with a null one.
    cmStep* step(const char* id, const void* record, std::vector<PreemptRuleEntry> rule = {}, cmJob* job = nullptr,
                 bool cosched = false) {
        cmStep* s = makeStep(id, job, Step::RUNNING, cosched ? uint32_t(StepVars::COSCHEDULE) : 0u);
        steps.push_back(s);
        views[s].record = record;
        views[s].entries = rule;
        return s;
    }
    cmJob* job(const char* id) {
        jobs.push_back(makeJob(id));
        return jobs.back();
    }
    int rule(cmStep* p, cmStep* v, int& extent, int& method) {
        // The callback captures the fixture and returns a copy of the view. A step that wasn't
        // made through step() would get an empty view, because operator[] inserts one.
        return preemptRuleForStep(p, v, extent, method, [this](const cmStep* s) { return views[s]; });
    }
    int rule_single(cmStep* p, cmStep* v, int& extent, int& method) {
        return preemptRuleForSingleStep(p, v, extent, method, [this](const cmStep* s) { return views[s]; });
    }
    bool canPreempt(cmStep* s) {
        return canPreemptWith(s, [this](const cmStep* x) { return views[x]; });
    }

    std::map<const cmStep*, PreemptClassView> views;
    std::vector<cmStep*> steps;
    std::vector<cmJob*> jobs;
};

}  // namespace

// The pairs walk up the ranking of the methods: suspend, user hold, system hold, vacate, remove.
// For the extents, ALL outranks ENOUGH. The two are folded independently: REMOVE with ENOUGH,
// joined by VACATE with ALL, gives ALL from one pair and REMOVE from the other.
TEST(PreemptRanks, StrongestMethodAndExtentWin) {
    const int ALL = PREEMPT_EXTENT_ALL, ENOUGH = PREEMPT_EXTENT_ENOUGH;
    const int SUSPEND = PREEMPT_SUSPEND, VACATE = PREEMPT_VACATE, REMOVE = PREEMPT_REMOVE;
    const int SYS_HOLD = PREEMPT_SYSTEM_HOLD, USER_HOLD = PREEMPT_USER_HOLD;
    // Current extent and method, the pair folded in, the result.
    struct Case {
        int extent, method, e, m, want_extent, want_method;
    } cases[] = {
        {ENOUGH, SUSPEND, ALL, USER_HOLD, ALL, USER_HOLD},  {ALL, USER_HOLD, ENOUGH, SYS_HOLD, ALL, SYS_HOLD},
        {ENOUGH, SYS_HOLD, ENOUGH, VACATE, ENOUGH, VACATE}, {ENOUGH, VACATE, ENOUGH, REMOVE, ENOUGH, REMOVE},
        {ENOUGH, REMOVE, ALL, VACATE, ALL, REMOVE},         {ENOUGH, USER_HOLD, ENOUGH, SUSPEND, ENOUGH, USER_HOLD},
        // Values outside the known ranges rank lowest and never replace a known one.
        {ENOUGH, SUSPEND, 7, 9, ENOUGH, SUSPEND},
    };
    for (const Case& c : cases) {
        // Copies, since foldPreemptRule writes the result into its last two arguments and the
        // messages below still need the starting values.
        int extent = c.extent, method = c.method;
        foldPreemptRule(c.e, c.m, extent, method);
        EXPECT_EQ(extent, c.want_extent) << c.e << " into " << c.extent;
        EXPECT_EQ(method, c.want_method) << c.m << " into " << c.method;
    }
}

TEST_F(PreemptRulesTest, FirstCoveringEntryOfTheClassRuleDecides) {
    // The order of the entries is part of the rule. Within one class rule nothing is folded: the
    // second entry for B has the wider extent, and "allclasses" the stronger method, but for a
    // victim in B neither is used.
    std::vector<PreemptRuleEntry> rule = {entry("B", &classB, PREEMPT_EXTENT_ENOUGH, PREEMPT_VACATE),
                                          entry("B", &classB, PREEMPT_EXTENT_ALL, PREEMPT_SUSPEND),
                                          entry("allclasses", nullptr, PREEMPT_EXTENT_ALL, PREEMPT_REMOVE)};
    cmStep* p = step("p.1.0", &classA, rule);
    struct Case {
        const char* id;
        const void* record;
        int want, extent, method;
    } cases[] = {
        {"b.1.0", &classB, 1, PREEMPT_EXTENT_ENOUGH, PREEMPT_VACATE},  // the first of two entries for B
        {"d.1.0", &classD, 1, PREEMPT_EXTENT_ALL, PREEMPT_REMOVE},     // only "allclasses" covers D
        {"a.1.0", &classA, 0, -1, -1},                                 // one class: never, despite allclasses
    };
    for (const Case& c : cases) {
        cmStep* v = step(c.id, c.record);
        // The value -1 is neither a known extent nor a known method, so finding it afterwards
        // shows that a result of 0 left both outputs untouched.
        int extent = -1, method = -1;
        EXPECT_EQ(rule_single(p, v, extent, method), c.want) << c.id;
        EXPECT_EQ(extent, c.extent) << c.id;
        EXPECT_EQ(method, c.method) << c.id;
    }
}

TEST_F(PreemptRulesTest, MissingRulesAndRecordlessEntriesCoverNothing) {
    cmStep* v = step("v.1.0", &classB);
    int extent = -1, method = -1;
    EXPECT_EQ(rule_single(step("none.1.0", &classA), v, extent, method), 0);
    // An entry for a class without a record covers no victim, not even one without a record.
    cmStep* p = step("p.1.0", &classA, {entry("gone", nullptr, PREEMPT_EXTENT_ALL, PREEMPT_REMOVE)});
    // The entry's null record must not be read as "allclasses", whose record is null as well.
    EXPECT_EQ(rule_single(p, v, extent, method), 0);
    // Here both records are null, so a bare comparison of pointers would find a match.
    EXPECT_EQ(rule_single(p, step("x.1.0", nullptr), extent, method), 0);
    EXPECT_EQ(extent, -1);
    EXPECT_EQ(method, -1);
    EXPECT_FALSE(canPreempt(step("bare.1.0", &classC)));
    // The question is only whether the class has entries. This one covers no victim and still
    // answers true.
    EXPECT_TRUE(canPreempt(p));
}

TEST_F(PreemptRulesTest, CoscheduledPreemptorTakesTheStrongestMethodOfAllItsSteps) {
    cmJob* pj = job("pj");
    step("p.1.0", &classA, {entry("D", &classD, PREEMPT_EXTENT_ENOUGH, PREEMPT_SUSPEND)}, pj, true);
    // The set is asked about through this step, but p.1.0 counts too: suspend from there and user
    // hold from here fold to user hold.
    cmStep* p1 = step("p.1.1", &classB, {entry("D", &classD, PREEMPT_EXTENT_ENOUGH, PREEMPT_USER_HOLD)}, pj, true);
    cmStep* v = step("v.1.0", &classD);
    int extent = -1, method = -1;
    EXPECT_EQ(rule(p1, v, extent, method), 1);
    EXPECT_EQ(extent, PREEMPT_EXTENT_ENOUGH);
    EXPECT_EQ(method, PREEMPT_USER_HOLD);

    // A third co-scheduled step whose class does not cover the victim spoils the whole set.
    step("p.1.2", &classC, {entry("B", &classB, PREEMPT_EXTENT_ALL, PREEMPT_REMOVE)}, pj, true);
    // Only the result is checked, since extent and method still hold the values of the call
    // before.
    EXPECT_EQ(rule(p1, v, extent, method), 0);
    EXPECT_TRUE(canPreempt(p1));  // every class of the set has entries
    // One step without entries is enough to turn the answer for the whole set, even though p1
    // itself has some.
    step("p.1.3", &classC, {}, pj, true);
    EXPECT_FALSE(canPreempt(p1));
}

TEST_F(PreemptRulesTest, CoscheduledVictimSetMustBeCoveredWhole) {
    // Neither entry alone gives the expected pair: ALL comes from the entry for C and VACATE from
    // the one for B, folded over the two victims.
    cmStep* p = step("p.1.0", &classA,
                     {entry("B", &classB, PREEMPT_EXTENT_ENOUGH, PREEMPT_VACATE),
                      entry("C", &classC, PREEMPT_EXTENT_ALL, PREEMPT_SYSTEM_HOLD)});
    cmJob* vj = job("vj");
    cmStep* v0 = step("v.1.0", &classB, {}, vj, true);
    step("v.1.1", &classC, {}, vj, true);
    int extent = -1, method = -1;
    EXPECT_EQ(rule(p, v0, extent, method), 1);
    EXPECT_EQ(extent, PREEMPT_EXTENT_ALL);  // from C's entry
    EXPECT_EQ(method, PREEMPT_VACATE);      // vacate outranks system hold

    // "allclasses" is absent from p's rule, so a victim in D has no entry and the whole set is
    // refused, B and C included.
    step("v.1.2", &classD, {}, vj, true);  // covered by nothing
    EXPECT_EQ(rule(p, v0, extent, method), 0);
}

TEST_F(PreemptRulesTest, CoscheduledPreemptorWithoutActiveSetMayPreemptAsEnoughSuspend) {
    // Its only co-scheduled step has completed: the job lists none.
    cmJob* pj = job("pj");
    cmStep* p = step("p.1.0", &classA, {}, pj, true);
    // Set after the step was made, as step() makes running ones. The step has no rule entries
    // either, so the 1 below comes from the empty set and not from a rule.
    p->state_code = Step::COMPLETED;
    int extent = -1, method = -1;
    EXPECT_EQ(rule(p, step("v.1.0", &classB), extent, method), 1);
    EXPECT_EQ(extent, PREEMPT_EXTENT_ENOUGH);
    EXPECT_EQ(method, PREEMPT_SUSPEND);
    EXPECT_TRUE(canPreempt(p));
}

TEST_F(PreemptRulesTest, PreemptableFlagOfTheWholeCoscheduledSet) {
    cmStep* single = step("s.1.0", &classA);
    EXPECT_FALSE(single->isStepPreemptable());
    // A step outside a set answers for itself alone.
    single->preemptable = 1;
    EXPECT_TRUE(single->isStepPreemptable());

    cmJob* j = job("j");
    cmStep* a = step("c.1.0", &classA, {}, j, true);
    cmStep* b = step("c.1.1", &classA, {}, j, true);
    // Asked on a, the answer depends on b as well: it stays false until both flags are set.
    a->preemptable = 1;
    EXPECT_FALSE(a->isStepPreemptable());
    b->preemptable = 1;
    EXPECT_TRUE(a->isStepPreemptable());
}
