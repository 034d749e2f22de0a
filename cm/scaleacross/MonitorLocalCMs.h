#ifndef GANTREL_CM_MONITORLOCALCMS_H
#define GANTREL_CM_MONITORLOCALCMS_H

// MonitorLocalCMs: the timer that polls the local clusters' central managers on a scale-across
// main cluster.
// The process object builds it idle; its period is set with the configuration. The destructor
// stops the timer before the object goes.

#include "thread/IntervalTimer.h"

class MonitorLocalCMs : public IntervalTimer {
public:
    MonitorLocalCMs() = default;
    ~MonitorLocalCMs() override {
        update_interval(0);
        wait_till_inactive();
    }
    MonitorLocalCMs(const MonitorLocalCMs&) = delete;
    MonitorLocalCMs& operator=(const MonitorLocalCMs&) = delete;

    // The pass takes no lock of the central manager beyond the peers' "cluster_cm_lock".
    int lock_needed() override { return 0; }
    // Each period: the process object's poll of the local clusters it holds down.
    void IntervalAction() override;
};

#endif
