#ifndef GANTREL_THREAD_TIMERMGR_H
#define GANTREL_THREAD_TIMERMGR_H

// The timer package's manager: keeps the armed timers and runs the timer thread, which posts
// each timer's event once it is due on the clock in force. The virtual operations are hooks
// the thread calls: `init` once when it starts; `refetchTod` and `lock` at the start of every
// look, `ready` and `unlock` at its end; `cancelPost` when a timer is cancelled before it ran
// out. Their defaults are the plain timer package's.

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

class SynchronizationEvent;
class Timer;

class TimerMgr {
public:
    TimerMgr() = default;
    virtual ~TimerMgr() = default;
    TimerMgr(const TimerMgr&) = delete;
    TimerMgr& operator=(const TimerMgr&) = delete;

    virtual void init() {}
    virtual void lock() {}
    virtual void unlock() {}
    // Points Timer::select_timer at Timer::window_time.
    virtual void ready();
    // Reads the time of day into Timer::tod.
    virtual void refetchTod();
    virtual void cancelPost(SynchronizationEvent*) {}

    // The process's manager (never destroyed: its thread runs until the process ends).
    static TimerMgr* instance();

    int arm(Timer* t, int ms, SynchronizationEvent* event);
    void disarm(Timer* t);
    int64_t remaining_us(const Timer* t);
    bool armed(const Timer* t);
    // The clock changed: the timer thread looks again.
    void wake();

private:
    static void thread_body(void* self);
    void run();

    std::mutex m_;
    std::condition_variable cv_;
    std::vector<Timer*> armed_;
    Timer* firing_ = nullptr;
    // When the timer thread's wait ends by itself, in microseconds of the clock in force:
    // INT64_MAX while it waits without a time (no timer armed, or a manual clock), INT64_MIN
    // while it looks or posts. Arming wakes the thread only for a timer due before then; a timer
    // due later is found at that look.
    int64_t thread_wakes_us_ = INT64_MAX;
    std::thread::id thread_id_;
    bool started_ = false;
    int32_t last_id_ = 0;
};

#endif
