#ifndef GANTREL_CM_SHOWTHREADCOUNT_H
#define GANTREL_CM_SHOWTHREADCOUNT_H

// ShowThreadCount: the statistics report timer, which logs the transaction counts of all
// machines every period.
// The process object builds it idle; its period is set with the configuration. The destructor
// stops the timer before the object goes.

#include "thread/IntervalTimer.h"

// Filled by the thread-count report work.
class ShowThreadCount : public IntervalTimer {
public:
    ShowThreadCount() = default;
    ~ShowThreadCount() override {
        update_interval(0);
        wait_till_inactive();
    }
    ShowThreadCount(const ShowThreadCount&) = delete;
    ShowThreadCount& operator=(const ShowThreadCount&) = delete;
};

#endif
