#include "cm/backfill/SchedWindowAllocation.h"

#include "cm/backfill/ResourceUpdatingSchedWindowAllocationContainer.h"

time_t SchedWindowAllocation::expectedEndTime() { return 0; }

ResourceUpdatingContainer* SchedWindowAllocation::createResourceUpdatingContainer() {
    return new ResourceUpdatingSchedWindowAllocationContainer(this, expectedEndTime(), PreemptResourcesTracker::TERMINATE);
}

cmStep* SchedWindowAllocation::windowStep() { return nullptr; }

bool SchedWindowAllocation::windowStartTime(time_t&) { return false; }
