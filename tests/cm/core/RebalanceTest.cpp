// The SYSPRIO timer in process: the steps of the queues, linked to their records as the intake
// links them, under a SYSPRIO that falls with the number of the user's steps, so that a step's
// SYSPRIO goes stale when another step of its user arrives.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cm/core/Rebalance.h"
#include "cm/core/cm.h"
#include "cm/model/cmStep.h"
#include "support/CapturePrinter.h"
#include "support/QueuedSteps.h"
#include "support/Waiting.h"
#include "thread/Clock.h"

namespace {

bool has(const std::string& all, const std::string& text) { return all.find(text) != std::string::npos; }

class RebalanceTest : public QueuedSteps {
protected:
    void SetUp() override {
        QueuedSteps::SetUp();
        configure("", "SYSPRIO = 1000 - UserTotalJobs * 100");
    }
    // The users' jobs, made when a test first asks: a job leaves "jobpath" with its last step.
    cmJob* ann() { return ann_ ? ann_ : (ann_ = job("schedd.example.1", "ann")); }
    cmJob* bob() { return bob_ ? bob_ : (bob_ = job("schedd.example.2", "bob")); }
    static std::vector<std::string> names(StepTree& t) {
        std::vector<std::string> out;
        for (cmStep* e : inTree(t)) out.push_back(e->step_name.c_str());
        return out;
    }
    // One rebalance with its log.
    std::string rebalance() {
        ScopedCapture log(D_ALWAYS | D_FULLDEBUG | D_COMMAND | D_LOCK);
        process.Rebalance.IntervalAction();
        return log->all();
    }

    cmJob* ann_ = nullptr;
    cmJob* bob_ = nullptr;
};

}  // namespace

// A waiting step whose SYSPRIO changed moves to its new place in the class trees; a step whose
// SYSPRIO did not change is only looked at.
TEST_F(RebalanceTest, ChangedStepIsRequeuedUnderItsNewSysprio) {
    cmStep* b1 = add(bob(), "b1");
    cmStep* b2 = add(bob(), "b2");  // bob has two steps now: b1's 900 is stale
    cmStep* a = add(ann(), "a");
    ASSERT_EQ(b1->sysprio, 900);
    ASSERT_EQ(b2->sysprio, 800);
    ASSERT_EQ(a->sysprio, 900);
    ASSERT_EQ(names(a->gclass->idle_steps), (std::vector<std::string>{"b1", "a", "b2"}));

    std::string log = rebalance();
    EXPECT_TRUE(has(log, "Rebalance::IntervalAction: Entered\n")) << log;
    EXPECT_TRUE(has(log, "Entering Rebalancing waiting jobs interval - 0 secs \n")) << log;
    EXPECT_TRUE(has(log, "Sysprio of step schedd.example.2.b1 has changed from 900 to 800\n")) << log;
    EXPECT_TRUE(has(log, "Changed sysprio of step schedd.example.2.b1 to 800\n")) << log;
    EXPECT_FALSE(has(log, "Sysprio of step schedd.example.1.a ")) << log;
    EXPECT_FALSE(has(log, "Changed sysprio of step schedd.example.2.b2")) << log;
    EXPECT_TRUE(has(log, " LOCK: Update Queues lock requested for Rebalance::IntervalAction\n")) << log;
    EXPECT_TRUE(has(log, "Rebalance::IntervalAction: Exiting\n"));
    EXPECT_EQ(b1->sysprio, 800);
    EXPECT_EQ(b1->q_sysprio, 800);
    EXPECT_EQ(b1->prev_q_sysprio, 900);
    EXPECT_EQ(b1->state_code, Step::IDLE);
    EXPECT_EQ(names(a->gclass->idle_steps), (std::vector<std::string>{"a", "b1", "b2"}));
    EXPECT_EQ(names(a->class_rec->idle_steps), (std::vector<std::string>{"a", "b1", "b2"}));
    // The list's references are given back.
    EXPECT_EQ(b1->display_ref(), b2->display_ref());

    // Nothing changed since: nothing is collected or requeued.
    log = rebalance();
    EXPECT_FALSE(has(log, "Sysprio of step")) << log;
    EXPECT_FALSE(has(log, "Changed sysprio")) << log;

    // The step action on an unchanged step takes and gives back its lock and changes nothing.
    ScopedCapture lock(D_LOCK | D_FULLDEBUG);
    underQueues([&] { process.Rebalance.process_step(a); });
    EXPECT_TRUE(has(lock->all(), "Rebalance::process_step")) << lock->all();
    EXPECT_FALSE(has(lock->all(), "dequeue_step")) << lock->all();
    EXPECT_EQ(names(a->gclass->idle_steps), (std::vector<std::string>{"a", "b1", "b2"}));
}

// A held step waits too: it is collected from the hold queue and keeps its place there.
TEST_F(RebalanceTest, HeldStepIsCollectedAndStaysHeld) {
    cmStep* h = step(ann(), "h");
    h->flags |= Step::USER_HOLD;
    add(h);
    ASSERT_EQ(h->state_code, Step::HOLD);
    add(ann(), "a2");
    std::string log = rebalance();
    EXPECT_TRUE(has(log, "Changed sysprio of step schedd.example.1.h to 800\n")) << log;
    EXPECT_EQ(h->state_code, Step::HOLD);
    EXPECT_EQ(h->sysprio, 800);
}

// Only waiting steps are taken, whatever their SYSPRIO; while not scanning every waiting step is.
TEST_F(RebalanceTest, CheckTakesOnlyWaitingStepsWhoseSysprioChanged) {
    struct Case {
        int state;
        bool waiting;
    } cases[] = {{Step::IDLE, true},           {Step::PENDING, false},        {Step::STARTING, false},
                 {Step::RUNNING, false},       {Step::REMOVE_PENDING, false}, {Step::VACATE_PENDING, false},
                 {Step::COMPLETED, false},     {Step::REMOVED, false},        {Step::CANCELED, false},
                 {Step::NOTRUN, false},        {Step::HOLD, true},            {Step::DEFERRED, true},
                 {Step::NOTQUEUED, true},      {Step::PREEMPTED, true},       {Step::COMPLETE_PENDING, true}};
    Rebalance& r = process.Rebalance;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.state);
        // No user record: its SYSPRIO evaluates to 1000, its stored one is 0.
        cmStep* s = makeStep("schedd.example.9.0", nullptr, c.state);
        r.scanning = 1;
        EXPECT_EQ(r.check_step(s), c.waiting ? 1 : 0);
        s->sysprio = 1000;
        EXPECT_EQ(r.check_step(s), 0);
        r.scanning = 0;
        EXPECT_EQ(r.check_step(s), c.waiting ? 1 : 0);
        s->rel_ref(nullptr);
    }
}

// A step that started between the collecting and the processing phase is not requeued.
TEST_F(RebalanceTest, StepThatStartedBetweenThePhasesIsNotRequeued) {
    cmMachine* node = machine("node1");
    cmStep* a = step(ann(), "a");
    placeOn(a, node);
    add(a);
    add(ann(), "a2");

    Vector<cmStep*> list(0, 5);
    process.Rebalance.scanning = 1;
    process.scan_steps(&list, &process.Rebalance);
    process.Rebalance.scanning = 0;
    ASSERT_EQ(list.size(), 1);
    EXPECT_EQ(list[0], a);

    moveTo(a, Step::PENDING);
    ASSERT_EQ(a->state_code, Step::PENDING);
    ScopedCapture log(D_FULLDEBUG);
    underQueues([&] { process.Rebalance.process_step_list(&list); });
    EXPECT_FALSE(has(log->all(), "Changed sysprio")) << log->all();
    EXPECT_EQ(a->sysprio, 900);
    // A Running step is not collected at all.
    moveTo(a, Step::RUNNING);
    Vector<cmStep*> again(0, 5);
    process.Rebalance.scanning = 1;
    process.scan_steps(&again, &process.Rebalance);
    process.Rebalance.scanning = 0;
    EXPECT_EQ(again.size(), 0);
}

// The timer runs the rebalance every period; a period of 0 never wakes it.
TEST_F(RebalanceTest, PeriodOfZeroNeverWakesTheTimer) {
    ManualClock clock;
    Clock::set(&clock);
    ScopedCapture log(D_COMMAND);
    process.Rebalance.update_interval(0);
    EXPECT_TRUE(advance_and_settle(clock, 3600 * 1000));
    EXPECT_FALSE(has(log->all(), "Rebalance::IntervalAction: Entered\n"));
    process.Rebalance.update_interval(1000);
    EXPECT_TRUE(advance_and_settle(clock, 1000));
    EXPECT_TRUE(eventually([&] { return has(log->all(), "Rebalance::IntervalAction: Exiting\n"); }));
    process.Rebalance.update_interval(0);
    process.Rebalance.wait_till_inactive();
    Clock::set(nullptr);
}
