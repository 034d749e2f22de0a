#ifndef GANTREL_TESTS_FIXEDCLOCK_H
#define GANTREL_TESTS_FIXEDCLOCK_H

// A clock that stands where the test puts it; install it with Clock::set and take it away with
// Clock::set(nullptr) before it goes.

#include <sys/time.h>

#include <ctime>

#include "thread/Clock.h"

class FixedClock : public Clock {
public:
    explicit FixedClock(time_t t) : t_(t) {}
    void gettimeofday(struct timeval* tv) override {
        tv->tv_sec = t_;
        tv->tv_usec = 0;
    }
    bool manual() const override { return true; }

private:
    time_t t_;
};

#endif
