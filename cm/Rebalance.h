#ifndef GANTREL_CM_REBALANCE_H
#define GANTREL_CM_REBALANCE_H

// Rebalance: the system-priority recalculation timer. Every period it collects the waiting
// steps whose SYSPRIO changed (as a step-scan visitor) and queues them again under their new
// priority. The process object builds it idle; its period is set with the configuration. Its
// action runs without the process-wide control. The destructor stops the timer before the
// object goes.

#include "cm/ScanSteps.h"
#include "thread/IntervalTimer.h"

// Filled by the rebalance work.
class Rebalance : public ScanSteps, public IntervalTimer {
public:
    Rebalance() = default;
    ~Rebalance() override {
        update_interval(0);
        wait_till_inactive();
    }
    Rebalance(const Rebalance&) = delete;
    Rebalance& operator=(const Rebalance&) = delete;

    int lock_needed() override { return 0; }
};

#endif
