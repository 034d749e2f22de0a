#ifndef GANTREL_CM_MONITORMACHINES_H
#define GANTREL_CM_MONITORMACHINES_H

// MonitorMachines: the machine-update timer, which looks for machines that missed their status
// updates every period (cm::monitor_machines with the period in whole seconds).
// The process object builds it idle; its period is set with the configuration. The action runs
// without the process-wide control and takes the locks it needs itself. The destructor stops the
// timer and waits for a pass under way before the object goes.

#include "thread/IntervalTimer.h"

class MonitorMachines : public IntervalTimer {
public:
    MonitorMachines() = default;
    ~MonitorMachines() override {
        update_interval(0);
        wait_till_inactive();
    }
    MonitorMachines(const MonitorMachines&) = delete;
    MonitorMachines& operator=(const MonitorMachines&) = delete;

    int lock_needed() override { return 0; }
    // One monitor pass of the process object (cm::thecm), when there is one.
    void IntervalAction() override;
};

#endif
