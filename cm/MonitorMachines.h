#ifndef GANTREL_CM_MONITORMACHINES_H
#define GANTREL_CM_MONITORMACHINES_H

// MonitorMachines: the machine-update timer, which looks for machines that missed their status
// updates every period.
// The process object builds it idle; its period is set with the configuration. The destructor
// stops the timer before the object goes.

#include "thread/IntervalTimer.h"

// Filled by the machine monitor work.
class MonitorMachines : public IntervalTimer {
public:
    MonitorMachines() = default;
    ~MonitorMachines() override {
        update_interval(0);
        wait_till_inactive();
    }
    MonitorMachines(const MonitorMachines&) = delete;
    MonitorMachines& operator=(const MonitorMachines&) = delete;
};

#endif
