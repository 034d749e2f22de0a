/*
 * Passes every timer operation to the process's one TimerMgr; destroying a timer disarms it first,
 * so the manager keeps no pointer to it.
 */
#include "thread/Timer.h"

#include "thread/TimerMgr.h"

struct timeval Timer::tod = {0, 0};
struct timeval Timer::window_time = {0, 0};
struct timeval* Timer::select_timer = nullptr;

Timer::~Timer() { cancel(); }

int Timer::enable(int ms, SynchronizationEvent* event) {
    if (!event) return -1;
    if (ms <= 0) {
        cancel();
        return 0;
    }
    return TimerMgr::instance()->arm(this, ms, event);
}

void Timer::cancel() { TimerMgr::instance()->disarm(this); }

int Timer::get_remaining_time() const {
    int64_t us = TimerMgr::instance()->remaining_us(this);
    // Rounds up: 1 microsecond left gives 1 second, 1000001 give 2, and 0 stays 0.
    return static_cast<int>((us + 999999) / 1000000);
}

bool Timer::is_running() const { return TimerMgr::instance()->armed(this); }
