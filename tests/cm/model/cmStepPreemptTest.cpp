/*
 * Checks what a preempted step does with its switch windows, and how class records decide which
 * step may preempt another. The fixture puts a step's 4 tasks on one machine with one adapter, and
 * the tests then empty, start, suspend, recover or release the step. They watch the adapter's
 * window counts, the machine's semaphore and recovery list, and captured log text. The rule test
 * needs no machine and ties steps to class records by hand.
 */
#include <gtest/gtest.h>

#include <string>

#include "cm/model/ClassRec.h"
#include "cm/core/cm.h"
#include "cm/model/cmMachine.h"
#include "cm/model/cmStep.h"
#include "job/GnAggregateAdapter.h"
#include "job/Node.h"
#include "log/dprintf.h"
#include "support/CapturePrinter.h"
#include "support/CmSteps.h"

namespace {

bool has(CapturePrinter& p, const std::string& text) { return p.all().find(text) != std::string::npos; }

// A step on one central-manager machine: one node of two instances per node, placed twice on
// the machine (4 tasks), with one user-space usage on every switch network.
class CmStepPreemptTest : public ::testing::Test {
protected:
    void SetUp() override {
        saved = Machine::_allocFcn;
        // GnMachine::allocate builds through this static hook, so it must yield a cmMachine or the
        // dynamic_cast below gives null. It outlives the test, which is why TearDown restores it.
        Machine::_allocFcn = [] { return static_cast<Machine*>(new cmMachine); };
        m = dynamic_cast<cmMachine*>(GnMachine::allocate("m1"));
        ASSERT_NE(m, nullptr);
        sw = new GnAggregateAdapter;
        sw->adapterName("sw0");
        sw->networkId(7);
        m->addAdapter(sw);
        step = makeStep("s.1.0", nullptr, Step::PREEMPTED);
        Node* n = addNode(step, 1, 2);
        Node::machine_cursor_t c = nullptr;
        n->addMachine(m, c);
        // Two placements of two instances give 2 * 2 = 4 tasks, the window count the tests expect.
        c->elem->attribute->count(2);
        ContextList<GnNetworkUsage>::cursor_t uc = nullptr;
        step->networkUsages.insert_last(new GnNetworkUsage(0, 0, "MPI", 0, 1, 1, 0, false, 0), uc);
    }
    void TearDown() override {
        while (Step* s = m->preemption_recovery_steps_list.delete_first()) s->rel_ref(nullptr);
        step->rel_ref(nullptr);
        m->rel_ref(nullptr);
        Machine::remove_machine(m);
        Machine::_allocFcn = saved;
    }
    int freeCount() const { return sw->windowIds().freePreemptedWindowCount; }

    cm process;
    Machine* (*saved)() = nullptr;
    cmMachine* m = nullptr;
    GnAggregateAdapter* sw = nullptr;
    cmStep* step = nullptr;
};

}  // namespace

TEST_F(CmStepPreemptTest, WindowsOfTheNodesMachinesComeAndGo) {
    step->emptyPreemptedStep();
    EXPECT_EQ(freeCount(), 4);
    step->preemptedStepStarted();
    EXPECT_EQ(freeCount(), 0);
    ScopedCapture cap(D_LOCK);
    step->userSuspendStep();
    EXPECT_EQ(freeCount(), 4);
    EXPECT_TRUE(has(*cap, "void cmStep::userSuspendStep(): Requesting lock for machine m1.\n"));
    EXPECT_TRUE(has(*cap, "void cmStep::userSuspendStep(): Released lock for machine m1.\n"));
    EXPECT_EQ(m->contextSemaphore().value(), 1);
}

TEST_F(CmStepPreemptTest, RecoveryWaitsForTheMachinesFirstReport) {
    int refs = step->display_ref();
    step->recoveryStepWindowResources();
    // Nothing is freed yet: the step is parked on the machine's recovery list, with one more
    // reference that keeps it alive there.
    EXPECT_EQ(freeCount(), 0);
    ASSERT_EQ(m->preemption_recovery_steps_list.count, 1);
    EXPECT_EQ(step->display_ref(), refs + 1);
    EXPECT_EQ(m->contextSemaphore().value(), 1);  // the machine locks are given back

    m->cm_flags |= cmMachine::STARTD_REPORTED;
    step->recoveryStepWindowResourcesOnMachine(m);
    EXPECT_EQ(freeCount(), 4);
}

TEST_F(CmStepPreemptTest, ReleaseGivesTheWindowsBackOnTheMachine) {
    step->state_code = Step::RUNNING;
    step->windows_held = true;
    // A null cursor makes next() start at the first usage; SetUp inserted one, so there is an
    // element to dereference.
    UiLink<GnNetworkUsage>* c = nullptr;
    sw->chargeUsage(*step->networkUsages._list.next(c), 4);
    ASSERT_EQ(sw->windowsUsed.getReal(), 4);
    ScopedCapture cap(D_FULLDEBUG);
    step->releaseNetwork(m, 4, false);
    EXPECT_EQ(sw->windowsUsed.getReal(), 0);
    EXPECT_TRUE(has(*cap, "cmStep::releaseNetwork step(s.1.0) on machine(m1) release task num(4), exclusive_release(0)"));
}

TEST(CmStepPreemptRules, ClassRulesAreReadFromTheClassRecords) {
    ClassRec a("A"), b("B"), c("C");
    // PREEMPT_CLASS[A] = B(vacate, enough) allclasses(remove, all)
    PreemptClassRec* rule = new PreemptClassRec;
    // The four lists run in parallel: entry 0 is B with method 1 and type 1, entry 1 is allclasses
    // with a null class, method 2 and type 0.
    rule->class_names.insert_last(new string("B"));
    rule->classes.insert_last(&b);
    rule->methods.insert(1);
    rule->types.insert(1);
    rule->class_names.insert_last(new string("allclasses"));
    rule->classes.insert_last(nullptr);
    rule->methods.insert(2);
    rule->types.insert(0);
    a.preempt_class = rule;

    cmStep* p = makeStep("p.1.0");
    cmStep* vb = makeStep("b.1.0");
    cmStep* vc = makeStep("c.1.0");
    p->class_rec = &a;
    vb->class_rec = &b;
    vc->class_rec = &c;
    int extent = -1, method = -1;
    EXPECT_EQ(p->getPreemptRuleForStep(vb, extent, method), 1);
    EXPECT_EQ(extent, 1);
    EXPECT_EQ(method, 1);
    // Class C has no entry of its own, so the allclasses entry applies and its type, 0, becomes
    // the extent.
    EXPECT_EQ(p->getPreemptRuleForStep(vc, extent), 1);
    EXPECT_EQ(extent, 0);
    EXPECT_EQ(p->canPreemptStep(vb), 1);
    // Record b has no preempt_class, so a step of that class can preempt nothing.
    EXPECT_EQ(vb->canPreemptStep(vc), 0);
    EXPECT_TRUE(p->canPreempt());
    EXPECT_FALSE(vb->canPreempt());
    for (cmStep* s : {p, vb, vc}) s->rel_ref(nullptr);
}
