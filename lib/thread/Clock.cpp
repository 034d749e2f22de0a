/*
 * Answers readings of the time of day from one atomically swapped clock, falling back to the
 * system clock when none is set. The static readers share that lookup, while changing the clock or
 * moving a manual one also wakes the timer manager.
 */
#include "thread/Clock.h"

#include <chrono>

#include "thread/TimerMgr.h"

namespace {

std::atomic<Clock*> g_clock{nullptr};

// Never destroyed: the timer thread reads the clock until the process ends.
Clock* system_clock() {
    static Clock* c = new SystemClock;
    return c;
}

}  // namespace

Clock* Clock::get() {
    Clock* c = g_clock.load(std::memory_order_acquire);
    return c ? c : system_clock();
}

void Clock::set(Clock* c) {
    // Stored before the wake, so a timer thread that wakes already reads the new clock.
    g_clock.store(c, std::memory_order_release);
    TimerMgr::instance()->wake();
}

time_t Clock::time() {
    struct timeval tv;
    get()->gettimeofday(&tv);
    return tv.tv_sec;
}

int64_t Clock::now_us() {
    struct timeval tv;
    get()->gettimeofday(&tv);
    return static_cast<int64_t>(tv.tv_sec) * 1000000 + tv.tv_usec;
}

int64_t Clock::now_ms() { return now_us() / 1000; }

int64_t Clock::steady_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void SystemClock::gettimeofday(struct timeval* tv) { ::gettimeofday(tv, nullptr); }

void ManualClock::gettimeofday(struct timeval* tv) {
    int64_t us = us_.load();
    // 1234567 us becomes 1 second and 234567 us.
    tv->tv_sec = static_cast<time_t>(us / 1000000);
    tv->tv_usec = static_cast<suseconds_t>(us % 1000000);
}

void ManualClock::advance(int64_t ms) {
    us_.fetch_add(ms * 1000);
    TimerMgr::instance()->wake();
}

void ManualClock::set_ms(int64_t ms) {
    us_.store(ms * 1000);
    TimerMgr::instance()->wake();
}
