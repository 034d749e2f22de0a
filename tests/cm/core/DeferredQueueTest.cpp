// Steps with a start date ahead: they wait Deferred in DeferredQueue and are released, Idle and
// admitted, when their date comes; each processing asks for a dispatch cycle.

#include <gtest/gtest.h>

#include <ctime>
#include <string>

#include "cm/core/ThreadQueues.h"
#include "cm/core/cm.h"
#include "cm/model/cmStep.h"
#include "job/StepVars.h"
#include "log/dprintf.h"
#include "support/CapturePrinter.h"
#include "support/QueuedSteps.h"
#include "thread/Clock.h"

namespace {

class DeferredSteps : public QueuedSteps {
protected:
    void SetUp() override {
        QueuedSteps::SetUp();
        j = job("schedd.example.1");
    }
    void TearDown() override {
        Clock::set(nullptr);
        QueuedSteps::TearDown();
    }
    // A step whose start date is `ahead` seconds after now, as the queues by state see it.
    cmStep* deferred(const char* name, int ahead) {
        cmStep* s = step(j, name);
        s->stepVars()->start_date = static_cast<int32_t>(time(nullptr)) + ahead;
        return add(s);
    }
    static void fire(TimeDelayQueue& q) {
        q.timer_lock.p();
        q.IntervalAction();
        q.timer_lock.v();
    }
    static bool has(ScopedCapture& cap, const std::string& text) { return cap->all().find(text) != std::string::npos; }

    cmJob* j = nullptr;
};

}  // namespace

TEST_F(DeferredSteps, AStepIsReleasedIdleWhenItsDateComes) {
    process.Max_CM_cycle_delay = 60;
    cmStep* s = deferred("0", 3);
    ASSERT_EQ(s->state_code, Step::DEFERRED);
    const int32_t date = s->deferred_start_date;
    EXPECT_EQ(date, s->stepVars()->start_date);
    EXPECT_EQ(process.DeferredQueue.count(), 1);
    s->flags |= Step::USER_LIMIT_HOLD;  // a reason it was held back with
    posted();

    ManualClock clock(static_cast<int64_t>(date - 1) * 1000);
    Clock::set(&clock);
    ScopedCapture cap(D_ALWAYS | D_FULLDEBUG | D_SCHED | D_LOCK);
    fire(process.DeferredQueue);
    EXPECT_EQ(s->state_code, Step::DEFERRED);
    EXPECT_FALSE(has(cap, "Released step"));

    // The date has come; the queues by state take it as come as well.
    clock.advance(1000);
    s->stepVars()->start_date = static_cast<int32_t>(time(nullptr)) - 1;
    fire(process.DeferredQueue);
    EXPECT_TRUE(has(cap, "Released step schedd.example.1.0\n"));
    EXPECT_TRUE(has(cap, "GN: Step schedd.example.1.0: state change"));
    EXPECT_TRUE(has(cap, "DeferredQueue:process requests NEGOTIATOR CYCLE\n"));
    EXPECT_TRUE(has(cap, " LOCK: Update Queues lock was acquired for DeferredQueue::process\n"));
    EXPECT_TRUE(has(cap, " LOCK: Queues lock was released for DeferredQueue:process\n"));
    EXPECT_EQ(s->state_code, Step::IDLE);
    EXPECT_EQ(s->deferred_start_date, 0);
    EXPECT_EQ(process.DeferredQueue.count(), 0);
    EXPECT_TRUE(s->cm_flags & cmStep::QUEUED);
    EXPECT_FALSE(s->flags & cmStep::LIMIT_HOLDS);
    EXPECT_FALSE(s->uclass->not_queued_steps.contains(s));
    EXPECT_TRUE(s->class_rec->idle_steps.contains(s));
    EXPECT_TRUE(posted());
}

TEST_F(DeferredSteps, EveryProcessingAsksForACycleAndAnIntervalOfZeroOnlyLogsIt) {
    cmStep* s = deferred("0", 3600);
    struct Case {
        int interval;
        bool posted;
    } cases[] = {{0, false}, {30, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.interval);
        process.Max_CM_cycle_delay = c.interval;
        posted();
        ScopedCapture cap(D_FULLDEBUG | D_SCHED);
        // Not due (the test calls the processing itself): the step was taken out already.
        ASSERT_EQ(process.DeferredQueue.dequeue(s), 1);
        process.DeferredQueue.process(s);
        EXPECT_TRUE(has(cap, "DeferredQueue:process requests NEGOTIATOR CYCLE\n"));
        EXPECT_FALSE(has(cap, "Released step"));
        EXPECT_EQ(s->state_code, Step::DEFERRED);
        EXPECT_EQ(posted(), c.posted);
        ASSERT_EQ(process.DeferredQueue.enqueue(s), 1);
    }
}
