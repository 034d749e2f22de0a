#ifndef GANTREL_CM_SHOWTHREADCOUNT_H
#define GANTREL_CM_SHOWTHREADCOUNT_H

// ShowThreadCount: the statistics report timer, which logs the transaction counts of all
// machines every period.
// The process object builds it idle; its period is set when the threads start. The destructor
// stops the timer before the object goes.

#include "thread/IntervalTimer.h"

class ShowThreadCount : public IntervalTimer {
public:
    ShowThreadCount() = default;
    ~ShowThreadCount() override {
        update_interval(0);
        wait_till_inactive();
    }
    ShowThreadCount(const ShowThreadCount&) = delete;
    ShowThreadCount& operator=(const ShowThreadCount&) = delete;

    // Sums the transaction counters of every known machine, under "MachineSync" held for
    // reading, and logs the six totals under the statistics category. The counters are not
    // reset.
    void IntervalAction() override;
};

#endif
