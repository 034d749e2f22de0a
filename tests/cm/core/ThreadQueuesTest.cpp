// The time-delay queues of steps and rejection records: their due times and orders, and the
// rejection record's hold on its step.

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "cm/core/InactiveQueue.h"
#include "cm/model/RejectedStepMach.h"
#include "cm/core/ThreadQueues.h"
#include "cm/core/cm.h"
#include "cm/model/cmJob.h"
#include "cm/model/cmMachine.h"
#include "cm/model/cmStep.h"
#include "support/CmSteps.h"
#include "thread/Clock.h"

namespace {

constexpr int64_t kStartMs = 1700000000000LL;
constexpr int32_t kStart = 1700000000;

// The process clock stands still at kStart for the test.
class QueueClock : public ::testing::Test {
protected:
    void SetUp() override { Clock::set(&clock); }
    void TearDown() override { Clock::set(nullptr); }
    ManualClock clock{kStartMs};
};

// Counts the steps it is handed when their time has come.
class CountingAssignedQueue : public AssignedQueue {
public:
    int process(Context* c) override {
        processed.push_back(c);
        return 0;
    }
    // One run of the timer's action, as the timer thread makes it (with the timer lock held).
    void run() {
        timer_lock.p();
        IntervalAction();
        timer_lock.v();
    }
    std::vector<Context*> processed;
};

// The contexts of a queue in queue order.
std::vector<Context*> contents(TimeDelayQueue& q) {
    std::vector<Context*> out;
    q.scan([](Context* c, void* list, void*) { static_cast<std::vector<Context*>*>(list)->push_back(c); }, &out,
           nullptr);
    return out;
}

}  // namespace

TEST_F(QueueClock, QueuesWithADelayStampNowPlusTheDelay) {
    cm process;
    cmStep* step = makeStep("h.1.0");
    CountingAssignedQueue assigned;
    assigned.delay = 5;
    ASSERT_EQ(assigned.enqueue(step), 1);
    EXPECT_EQ(step->assigned_due_tv.tv_sec, kStart + 5);
    EXPECT_EQ(assigned.get_timestamp(step), kStart + 5);
    // Queued already: not stamped again.
    clock.advance(2000);
    EXPECT_EQ(assigned.enqueue(step), 0);
    EXPECT_EQ(step->assigned_due_tv.tv_sec, kStart + 5);
    // Due at now + 5, not before.
    clock.advance(2999);
    assigned.run();
    EXPECT_TRUE(assigned.processed.empty());
    clock.advance(1);
    assigned.run();
    EXPECT_EQ(assigned.processed, std::vector<Context*>{step});
    EXPECT_EQ(assigned.dequeue(step), 1);
    EXPECT_EQ(assigned.dequeue(step), 0);

    cmMachine* m = makeMachine("m1");
    RejectedStepMach* r = new RejectedStepMach(step, m);
    r->get_ref(nullptr);
    process.RejectQueue.delay = 9;
    ASSERT_EQ(process.RejectQueue.enqueue(r), 1);
    EXPECT_EQ(r->due_time.tv_sec, kStart + 5 + 9);
    EXPECT_EQ(process.RejectQueue.get_timestamp(r), kStart + 14);
    EXPECT_EQ(process.RejectQueue.dequeue(r), 1);

    cmJob* job = makeJob("h.1");
    process.InactiveQueue.delay = 7;
    ASSERT_EQ(process.InactiveQueue.enqueue(job), 1);
    EXPECT_EQ(job->inactive_due_sec, kStart + 12);
    EXPECT_EQ(process.InactiveQueue.dequeue(job), 1);

    r->rel_ref(nullptr);
    job->rel_ref(nullptr);
    m->rel_ref(nullptr);
    step->rel_ref(nullptr);
}

TEST_F(QueueClock, StepQueuesOrderByTheirOwnDates) {
    cm process;
    struct Kind {
        const char* what;
        TimeDelayQueue* queue;
        std::function<void(cmStep*, int32_t)> date;
    };
    const Kind kinds[] = {
        {"hard", &process.WallClockHardQueue, [](cmStep* s, int32_t d) { s->expected_end_time = d; }},
        {"soft", &process.WallClockSoftQueue, [](cmStep* s, int32_t d) { s->soft_limit_end_time = d; }},
        {"deferred", &process.DeferredQueue, [](cmStep* s, int32_t d) { s->deferred_start_date = d; }},
    };
    for (const Kind& k : kinds) {
        k.queue->delay = 100;  // has no part in these due times
        cmStep* late = makeStep("h.1.0");
        cmStep* early = makeStep("h.2.0");
        cmStep* tied = makeStep("h.0.0");
        k.date(late, kStart + 300);
        k.date(early, kStart + 100);
        k.date(tied, kStart + 300);
        for (cmStep* s : {late, early, tied}) ASSERT_EQ(k.queue->enqueue(s), 1) << k.what;
        EXPECT_EQ(contents(*k.queue), (std::vector<Context*>{early, tied, late})) << k.what;
        // The stamp leaves the step's date as it was.
        EXPECT_EQ(k.queue->get_timestamp(early), kStart + 100) << k.what;
        EXPECT_EQ(k.queue->get_timestamp(late), kStart + 300) << k.what;
        for (cmStep* s : {late, early, tied}) {
            EXPECT_EQ(k.queue->dequeue(s), 1) << k.what;
            s->rel_ref(nullptr);
        }
    }
}

namespace {

// Notes its own destruction.
class TracedStep : public cmStep {
public:
    explicit TracedStep(bool& gone) : gone_(gone) {}
    ~TracedStep() override { gone_ = true; }

private:
    bool& gone_;
};

}  // namespace

TEST_F(QueueClock, ARejectionRecordKeepsItsStepAliveUntilReleased) {
    cm process;
    bool gone = false;
    cmStep* step = new TracedStep(gone);
    step->get_ref(nullptr);
    step->id("h.5.0");
    cmMachine* m = makeMachine("m1");

    RejectedStepMach* r = new RejectedStepMach(step, m);
    r->get_ref(nullptr);  // the handler's hold
    EXPECT_EQ(step->display_ref(), 2);
    process.RejectQueue.delay = 60;
    ASSERT_EQ(process.RejectQueue.enqueue(r), 1);
    UiLink<RejectedStepMach>* at = nullptr;
    step->rejected_machs.insert_first(r, at);
    r->rel_ref(nullptr);  // the queue holds it now
    EXPECT_EQ(r->display_ref(), 1);
    EXPECT_EQ(m->display_ref(), 1);  // no hold on the machine

    step->rel_ref(nullptr);  // the step's other holders let go
    EXPECT_FALSE(gone);
    EXPECT_EQ(step->display_ref(), 1);

    // The processing: off the step's list and the queue, then released.
    at = nullptr;
    EXPECT_EQ(step->rejected_machs.delete_elem(r, at), r);
    ASSERT_EQ(process.RejectQueue.dequeue(r), 1);
    EXPECT_TRUE(gone);
    m->rel_ref(nullptr);
}
