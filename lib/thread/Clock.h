#ifndef GANTREL_THREAD_CLOCK_H
#define GANTREL_THREAD_CLOCK_H

// The clock every timer and every reading of "now" goes through. The system clock is the
// time of day (gettimeofday); tests put a ManualClock in its place and move time on
// themselves, so timers fire when the test says and never after a real wait.

#include <sys/time.h>

#include <atomic>
#include <cstdint>
#include <ctime>

class Clock {
public:
    virtual ~Clock() = default;
    virtual void gettimeofday(struct timeval* tv) = 0;
    // True when time moves only when told: the timer thread then waits for the clock's
    // notice instead of a real period.
    virtual bool manual() const { return false; }

    // The clock in force; set(nullptr) returns to the system clock. The caller keeps a clock
    // it sets alive while it is in force.
    static Clock* get();
    static void set(Clock* c);

    // Now, through the clock in force: seconds as time() gives them, and milliseconds.
    static time_t time();
    static int64_t now_ms();
    static int64_t now_us();
    // Milliseconds of the monotonic clock, whatever clock is in force: the deadlines of real
    // waits on peers (socket reads, refusal logs), which no manual clock governs.
    static int64_t steady_ms();
};

class SystemClock : public Clock {
public:
    void gettimeofday(struct timeval* tv) override;
};

// A clock that stands still until advanced. Advancing it lets the timer thread fire what is due.
class ManualClock : public Clock {
public:
    explicit ManualClock(int64_t start_ms = 1000000000000LL) : us_(start_ms * 1000) {}
    void gettimeofday(struct timeval* tv) override;
    bool manual() const override { return true; }
    void advance(int64_t ms);
    void set_ms(int64_t ms);

private:
    std::atomic<int64_t> us_;
};

#endif
