#ifndef GANTREL_CM_CLEANMHPARTITIONS_H
#define GANTREL_CM_CLEANMHPARTITIONS_H

// CleanMhPartitions: the torus partition clean-up timer. Every period, on a cluster whose torus
// support is configured and active, it has the process's partition manager remove from the
// control system the partitions this system defined and no longer holds
// (cmMhPartitionManager::garbageCollector).
// The process object builds it idle; the torus set-up gives it its period (600000 ms). The
// destructor stops the timer before the object goes.

#include "thread/IntervalTimer.h"

class CleanMhPartitions : public IntervalTimer {
public:
    CleanMhPartitions() = default;
    ~CleanMhPartitions() override {
        update_interval(0);
        wait_till_inactive();
    }
    CleanMhPartitions(const CleanMhPartitions&) = delete;
    CleanMhPartitions& operator=(const CleanMhPartitions&) = delete;

    void IntervalAction() override;
};

#endif
