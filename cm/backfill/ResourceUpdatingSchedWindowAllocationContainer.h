#ifndef GANTREL_CM_RESOURCEUPDATINGSCHEDWINDOWALLOCATIONCONTAINER_H
#define GANTREL_CM_RESOURCEUPDATINGSCHEDWINDOWALLOCATIONCONTAINER_H

// The resource-updating container of a data-staging scheduling window (cm/preempt/
// ResourceUpdatingContainer.h): the window step's resources from the allocation's virtual space
// to the end captured when the container was made. The allocation is the timeline's.

#include "cm/preempt/ResourceUpdatingContainer.h"

class SchedWindowAllocation;

class ResourceUpdatingSchedWindowAllocationContainer : public RangedResourceUpdatingContainer {
public:
    ResourceUpdatingSchedWindowAllocationContainer(SchedWindowAllocation* a, time_t end,
                                                   PreemptResourcesTracker::_backfill_preempt_method how)
        : allocation(a), expectedEndTime(end), method(how) {}

    // The window's start; the current time when the allocation has no window.
    time_t getStartTime() override;
    time_t getExpectedEndTime() override { return expectedEndTime; }
    const char* name() override;
    int type() override { return SCHED_WINDOW; }
    void dprintfMe() override;

    SchedWindowAllocation* allocation;
    time_t expectedEndTime;
    PreemptResourcesTracker::_backfill_preempt_method method;

protected:
    int firstSpace() override;
    void track(bool increase) override;
};

#endif
