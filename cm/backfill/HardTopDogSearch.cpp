// The backfill scheduler's side of the top-dog search over the timeline's availability space.

#include "cm/backfill/Hard.h"
#include "cm/backfill/ResourceUpdatingSchedWindowAllocationContainer.h"
#include "cm/model/cmShared.h"
#include "cm/preempt/ClusterAvailabilitySpace.h"
#include "cm/preempt/ResourceUpdatingContainer.h"

long Hard::compute_top_dog_search_interval(ClusterAvailabilityVSpace& space) {
    long last = 0;
    if (space.containerCount > 0 && space.at(space.containerCount - 1))
        last = static_cast<long>(space.at(space.containerCount - 1)->getExpectedEndTime());
    return last + (cmShared::thecm ? cmShared::thecm->longestWallClockLimit() : 0);
}

// The window containers are the backfill scheduler's; their lookup lives beside them.
int ClusterAvailabilityVSpace::findSchedWindowAllocationContainer(SchedWindowAllocation* a) {
    return findContainer<ResourceUpdatingSchedWindowAllocationContainer>(
        *this, [a](ResourceUpdatingSchedWindowAllocationContainer* c) { return c->allocation == a; });
}
