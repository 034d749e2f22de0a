#ifndef GANTREL_THREAD_TIMER_H
#define GANTREL_THREAD_TIMER_H

// A one-shot timer: `enable(ms, event)` arms it to post the event (post_ready) once the time
// has run out on the clock in force; `cancel()` disarms it. The timer package's thread
// (TimerMgr) does the posting.

#include <sys/time.h>

#include <cstdint>

class SynchronizationEvent;

class Timer {
public:
    Timer() = default;
    ~Timer();  // cancels
    Timer(const Timer&) = delete;
    Timer& operator=(const Timer&) = delete;

    // Arms the timer for ms milliseconds (re-arming it when it was armed). Returns a positive
    // number when armed; 0 when ms is not positive (nothing to wait for; the event is not
    // posted); -1 without an event.
    int enable(int ms, SynchronizationEvent* event);
    // Disarms the timer; once it returns the event will not be posted by this arming.
    void cancel();
    // Seconds left before the timer runs out, rounded up; 0 when it is not armed.
    int get_remaining_time() const;
    // True from enable until the timer has run out or was cancelled.
    bool is_running() const;

    // The time of day at the timer thread's last look (TimerMgr::refetchTod), the time from
    // then to the next timer, and the wait the timer thread uses (null: wait for a change).
    static struct timeval tod;
    static struct timeval window_time;
    static struct timeval* select_timer;

private:
    friend class TimerMgr;
    struct timeval expires_ = {0, 0};
    SynchronizationEvent* event_ = nullptr;
    int32_t id_ = -1;  // -1 while not armed
};

#endif
