#ifndef GANTREL_CM_CLEANMHPARTITIONS_H
#define GANTREL_CM_CLEANMHPARTITIONS_H

// CleanMhPartitions: the torus partition clean-up timer, which frees the partitions no step uses
// every period.
// The process object builds it idle; its period is set with the configuration. The destructor
// stops the timer before the object goes.

#include "thread/IntervalTimer.h"

// Filled by the torus work.
class CleanMhPartitions : public IntervalTimer {
public:
    CleanMhPartitions() = default;
    ~CleanMhPartitions() override {
        update_interval(0);
        wait_till_inactive();
    }
    CleanMhPartitions(const CleanMhPartitions&) = delete;
    CleanMhPartitions& operator=(const CleanMhPartitions&) = delete;
};

#endif
