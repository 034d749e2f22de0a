#ifndef GANTREL_CM_REBALANCE_H
#define GANTREL_CM_REBALANCE_H

// Rebalance: the system-priority recalculation timer. Every period it collects the waiting
// steps whose SYSPRIO changed (as a step-scan visitor, cm::scan_steps over every queue) and,
// under "Update Queues", queues them again under their new priority. The process object builds
// it idle; its period is set with the configuration (a period of 0 never wakes it). Its action
// runs without the process-wide control and takes the locks it needs itself. The destructor
// stops the timer and waits for a pass under way before the object goes.

#include "cm/model/ScanSteps.h"
#include "thread/IntervalTimer.h"

class Rebalance : public ScanSteps, public IntervalTimer {
public:
    Rebalance() = default;
    ~Rebalance() override {
        update_interval(0);
        wait_till_inactive();
    }
    Rebalance(const Rebalance&) = delete;
    Rebalance& operator=(const Rebalance&) = delete;

    // Under the step's read lock: 0 for a step that is not waiting (Pending, Starting, Running,
    // Remove Pending, Vacate Pending, Completed, Removed, Canceled, Not Run). While scanning, a
    // waiting step is taken only when its SYSPRIO evaluated now differs from the stored one;
    // in the processing phase every waiting step is taken.
    int check_step(cmStep* step) override;
    // Under the step's write lock (the caller holds "Update Queues"): a step whose SYSPRIO
    // evaluated now differs from the stored one leaves its queues and its class-user and
    // class-group trees, takes the new value and is admitted and queued again under it. An
    // unchanged step is left as it is.
    void process_step(cmStep* step) override;

    int lock_needed() override { return 0; }
    // The collecting phase (scanning 1), then the processing phase under "Update Queues".
    void IntervalAction() override;

    int scanning = 0;  // 1 while the action collects; written and read on the timer's thread
};

#endif
