#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "log/dprintf.h"
#include "support/CapturePrinter.h"
#include "support/Waiting.h"
#include "thread/Clock.h"
#include "thread/IntervalTimer.h"
#include "thread/Semaphore.h"
#include "thread/Thread.h"

namespace {

// Counts its runs and posts `ran` after each; records where and how it ran.
class CountingTimer : public IntervalTimer {
public:
    explicit CountingTimer(int needs_lock = 0, int double_up_to = 0) : needs_lock_(needs_lock), cap_(double_up_to) {}
    ~CountingTimer() override {
        update_interval(0);
        wait_till_inactive();
    }
    int lock_needed() override { return needs_lock_; }
    void IntervalAction() override {
        had_control = Thread::hasControl();
        thread_name = Thread::running()->name();
        if (cap_ && interval < cap_) interval *= 2;
        ++runs;
        ran.do_post(runs.load());
    }
    // Waits for run number n.
    bool wait_run(int n) {
        for (;;) {
            if (runs.load() >= n) return runs.load() == n;
            if (ran.wait(5000) == 0) return false;
            ran.reset();
        }
    }
    std::atomic<int> runs{0};
    std::atomic<bool> had_control{false};
    std::string thread_name;
    Event ran;

private:
    int needs_lock_;
    int cap_;
};

class IntervalTimerTest : public ::testing::Test {
protected:
    void SetUp() override { Clock::set(&clock); }
    void TearDown() override { Clock::set(nullptr); }
    void advance(int ms) { ASSERT_TRUE(advance_and_settle(clock, ms)); }
    ManualClock clock;
};

}  // namespace

TEST_F(IntervalTimerTest, RunsEveryPeriodOnItsOwnThreadUntilStopped) {
    CountingTimer t;
    advance(5000);
    EXPECT_EQ(t.runs.load(), 0);  // idle until a period is set
    t.update_interval(1000);
    advance(999);
    EXPECT_EQ(t.runs.load(), 0);
    clock.advance(1);
    ASSERT_TRUE(t.wait_run(1));
    EXPECT_EQ(t.thread_name, "IntervalTimer");
    EXPECT_FALSE(t.had_control.load());
    t.wait_till_inactive();
    advance(1000);
    ASSERT_TRUE(t.wait_run(2));
    t.update_interval(0);
    t.wait_till_inactive();
    advance(10000);
    t.wait_till_inactive();
    EXPECT_EQ(t.runs.load(), 2);
}

TEST_F(IntervalTimerTest, LockNeededRunsTheActionUnderTheControl) {
    CountingTimer t(1);
    t.update_interval(100);
    advance(100);
    ASSERT_TRUE(t.wait_run(1));
    EXPECT_TRUE(t.had_control.load());
    t.wait_till_inactive();
    // The timer thread does not keep the control between runs.
    Thread::gainControl();
    Thread::loseControl();
}

TEST_F(IntervalTimerTest, ActionMayChangeItsOwnPeriod) {
    CountingTimer t(0, 4000);  // 1000, then 2000, then 4000
    t.update_interval(1000);
    advance(1000);
    ASSERT_TRUE(t.wait_run(1));
    t.wait_till_inactive();
    advance(1999);
    EXPECT_EQ(t.runs.load(), 1);
    clock.advance(1);
    ASSERT_TRUE(t.wait_run(2));
    EXPECT_EQ(t.interval, 4000);
}

TEST_F(IntervalTimerTest, WakeupRunsAtOnce) {
    CountingTimer t;
    t.wakeup();  // no period set and no time passing
    ASSERT_TRUE(t.wait_run(1));
}

// A post the timer thread has not taken yet counts as a run under way: a caller that waits for
// the timer to be inactive right after the post (or after moving a manual clock past a period)
// finds that run ended, never still to start. Before, the wait returned at once and the run
// started later, arming its next period from a clock the caller had moved on meanwhile.
TEST_F(IntervalTimerTest, WaitTillInactiveWaitsForARunAlreadyPosted) {
    CountingTimer t;
    for (int i = 1; i <= 50; ++i) {
        t.wakeup();
        t.wait_till_inactive();
        ASSERT_EQ(t.runs.load(), i);
    }
    t.update_interval(1000);
    for (int i = 51; i <= 100; ++i) {
        advance(1000);  // the period's post is made; its run need not have started
        t.wait_till_inactive();
        ASSERT_EQ(t.runs.load(), i);
    }
}

namespace {

// An action that is still busy when its timer is destroyed.
class SlowTimer : public IntervalTimer {
public:
    void IntervalAction() override {
        busy = true;
        started.do_post(1);
        Event never;
        never.wait(200);  // the destructor is meant to wait for this
        busy = false;
    }
    std::atomic<bool> busy{false};
    Event started;
};

// Owned by the timer: records whether the action was still running when it was deleted.
class Witness : public TimerObject {
public:
    Witness(SlowTimer* t, std::atomic<int>* seen) : t_(t), seen_(seen) {}
    ~Witness() override { *seen_ = t_->busy.load() ? 1 : 0; }

private:
    SlowTimer* t_;
    std::atomic<int>* seen_;
};

}  // namespace

TEST_F(IntervalTimerTest, DestructorWaitsForTheRunningAction) {
    ScopedCapture cap(D_LOCK);
    auto* t = new SlowTimer;
    std::atomic<int> busy_at_delete{-1};
    t->action_object = new Witness(t, &busy_at_delete);
    t->wakeup();
    ASSERT_EQ(t->started.wait(5000), 1);
    delete t;
    EXPECT_EQ(busy_at_delete.load(), 0);
    auto lines = cap->lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back().rfind("LOCK: (virtual IntervalTimer::~IntervalTimer()) Releasing lock on interval timer "
                                 "synch.  state = ",
                                 0),
              0u);
}

TEST_F(IntervalTimerTest, NeverStartedTimerIsDestroyedWithOneReleaseLine) {
    ScopedCapture cap(D_LOCK);
    {
        CountingTimer t;
    }
    auto lines = cap->lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "LOCK: (virtual IntervalTimer::~IntervalTimer()) Releasing lock on interval timer synch.  "
                        "state = Locked, 0 shared locks\n");
}

TEST_F(IntervalTimerTest, PostReadyWritesItsReleaseLine) {
    ScopedCapture cap(D_LOCK);
    CountingTimer t;
    t.update_interval(100);
    advance(100);
    ASSERT_TRUE(t.wait_run(1));
    auto lines = cap->lines();
    ASSERT_GE(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("LOCK: (virtual void IntervalTimer::post_ready()) Releasing lock on interval timer "
                             "synch.  state = ",
                             0),
              0u);
}
