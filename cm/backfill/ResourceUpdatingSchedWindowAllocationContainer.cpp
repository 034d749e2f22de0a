/*
 * Presents a staging window's step, time range and first virtual space to the availability
 * tracking. The end time and method are fixed at construction, while the start, name and first
 * space are read through the allocation at each call, so the allocation must still exist then.
 */
#include "cm/backfill/ResourceUpdatingSchedWindowAllocationContainer.h"

#include "cm/backfill/SchedWindowAllocation.h"
#include "cm/model/cmStep.h"
#include "log/dprintf.h"

time_t ResourceUpdatingSchedWindowAllocationContainer::getStartTime() {
    time_t start = 0;
    // A window start of 0 is returned as it stands: the test is for a window, not for a time.
    if (allocation && allocation->windowStartTime(start)) return start;
    return time(nullptr);
}

const char* ResourceUpdatingSchedWindowAllocationContainer::name() {
    cmStep* s = allocation ? allocation->windowStep() : nullptr;
    return s ? s->id().c_str() : "";
}

void ResourceUpdatingSchedWindowAllocationContainer::dprintfMe() {
    dprintfx(D_SCHED, "BF PR: end time of %s (SW) is at %d; start time is at %d\n", name(),
             static_cast<int>(expectedEndTime), static_cast<int>(getStartTime()));
}

int ResourceUpdatingSchedWindowAllocationContainer::firstSpace() { return allocation ? allocation->virtualSpace : -1; }

void ResourceUpdatingSchedWindowAllocationContainer::track(bool increase) {
    cmStep* s = allocation ? allocation->windowStep() : nullptr;
    if (increase) PreemptResourcesTracker::increaseVirtualResourcesWithLockingBy(s, method);
    else PreemptResourcesTracker::decreaseVirtualResourcesWithLockingBy(s, method);
}
