#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "support/Waiting.h"
#include "thread/Clock.h"
#include "thread/Semaphore.h"
#include "thread/Timer.h"

namespace {

// Records the order in which events were posted.
class Recorder : public SynchronizationEvent {
public:
    Recorder(std::vector<int>& log, std::mutex& m, int id) : log_(log), m_(m), id_(id) {}
    void post_ready() override {
        std::lock_guard<std::mutex> g(m_);
        log_.push_back(id_);
    }

private:
    std::vector<int>& log_;
    std::mutex& m_;
    int id_;
};

class ManualClockTest : public ::testing::Test {
protected:
    void SetUp() override { Clock::set(&clock); }
    void TearDown() override { Clock::set(nullptr); }
    void advance_and_settle(int ms) { ASSERT_TRUE(::advance_and_settle(clock, ms)); }
    ManualClock clock;
};

}  // namespace

TEST_F(ManualClockTest, TimerPostsOnceItsTimeHasRunOut) {
    Event e;
    Timer t;
    EXPECT_FALSE(t.is_running());
    EXPECT_EQ(t.get_remaining_time(), 0);
    ASSERT_GT(t.enable(2500, &e), 0);
    EXPECT_TRUE(t.is_running());
    EXPECT_EQ(t.get_remaining_time(), 3);  // 2.5 s left, rounded up
    advance_and_settle(2000);
    EXPECT_FALSE(e.isPosted());
    EXPECT_TRUE(t.is_running());
    EXPECT_EQ(t.get_remaining_time(), 1);
    clock.advance(500);
    ASSERT_EQ(e.wait(5000), 0);
    EXPECT_TRUE(e.isPosted());
    EXPECT_FALSE(t.is_running());
    EXPECT_EQ(t.get_remaining_time(), 0);
}

TEST_F(ManualClockTest, ArmingResults) {
    Event e;
    Timer t;
    EXPECT_EQ(t.enable(1000, nullptr), -1);
    EXPECT_EQ(t.enable(0, &e), 0);
    EXPECT_EQ(t.enable(-5, &e), 0);
    EXPECT_FALSE(t.is_running());
    // Arming again moves the time out; arming with 0 disarms.
    ASSERT_GT(t.enable(1000, &e), 0);
    ASSERT_GT(t.enable(3000, &e), 0);
    advance_and_settle(2000);
    EXPECT_FALSE(e.isPosted());
    EXPECT_EQ(t.enable(0, &e), 0);
    advance_and_settle(2000);
    EXPECT_FALSE(e.isPosted());
}

TEST_F(ManualClockTest, CancelledTimerNeverPostsAndDueTimersPostInOrder) {
    std::vector<int> log;
    std::mutex m;
    Recorder r1(log, m, 1), r2(log, m, 2), r3(log, m, 3);
    Timer t1, t2, t3;
    ASSERT_GT(t3.enable(300, &r3), 0);
    ASSERT_GT(t1.enable(100, &r1), 0);
    ASSERT_GT(t2.enable(200, &r2), 0);
    t2.cancel();
    EXPECT_FALSE(t2.is_running());
    advance_and_settle(1000);
    std::lock_guard<std::mutex> g(m);
    EXPECT_EQ(log, (std::vector<int>{1, 3}));
}

TEST(SystemClockTimerTest, PostsAfterRealTime) {
    Event e;
    Timer t;
    auto start = std::chrono::steady_clock::now();
    ASSERT_GT(t.enable(30, &e), 0);
    ASSERT_EQ(e.wait(10000), 0);
    ASSERT_TRUE(e.isPosted());
    // Only the lower bound: the timer never posts early (1 ms for clock granularity).
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(29));
}

// The timer thread sleeps until its earliest timer is due: a timer armed behind a later one, or
// in place of a cancelled one, still posts in its own time, and a timer armed again for later
// does not post at its first time.
TEST(SystemClockTimerTest, EachTimerPostsInItsOwnTimeWhateverWasArmedBefore) {
    // The wait's code is 0 both for a timer's post and for a wait that ran out.
    const auto waitPosted = [](Event& e) {
        e.wait(5000);
        return e.isPosted() != 0;
    };
    {
        SCOPED_TRACE("an earlier timer behind a later one");
        Event late, early;
        Timer t_late, t_early;
        ASSERT_GT(t_late.enable(60000, &late), 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ASSERT_GT(t_early.enable(30, &early), 0);
        EXPECT_TRUE(waitPosted(early));
        EXPECT_FALSE(late.isPosted());
        t_late.cancel();
    }
    {
        SCOPED_TRACE("a timer in place of a cancelled one");
        Event gone, next;
        Timer t_gone, t_next;
        ASSERT_GT(t_gone.enable(60000, &gone), 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        t_gone.cancel();
        ASSERT_GT(t_next.enable(30, &next), 0);
        EXPECT_TRUE(waitPosted(next));
        EXPECT_FALSE(gone.isPosted());
    }
    {
        SCOPED_TRACE("a timer armed again for later");
        Event e;
        Timer t;
        ASSERT_GT(t.enable(30, &e), 0);
        ASSERT_GT(t.enable(60000, &e), 0);
        e.wait(300);
        EXPECT_FALSE(e.isPosted());
        EXPECT_TRUE(t.is_running());
        ASSERT_GT(t.enable(30, &e), 0);
        EXPECT_TRUE(waitPosted(e));
    }
}
