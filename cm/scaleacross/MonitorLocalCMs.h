#ifndef GANTREL_CM_MONITORLOCALCMS_H
#define GANTREL_CM_MONITORLOCALCMS_H

// MonitorLocalCMs: the timer that polls the local clusters' central managers on a scale-across
// main cluster.
// The process object builds it idle; its period is set with the configuration. The destructor
// stops the timer before the object goes.

#include "thread/IntervalTimer.h"

// Filled by the scale-across work.
class MonitorLocalCMs : public IntervalTimer {
public:
    MonitorLocalCMs() = default;
    ~MonitorLocalCMs() override {
        update_interval(0);
        wait_till_inactive();
    }
    MonitorLocalCMs(const MonitorLocalCMs&) = delete;
    MonitorLocalCMs& operator=(const MonitorLocalCMs&) = delete;
};

#endif
