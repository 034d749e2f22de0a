#ifndef GANTREL_CM_RESOURCEALLOCATION_H
#define GANTREL_CM_RESOURCEALLOCATION_H

#include <ctime>

class ResourceUpdatingContainer;

// A future hold of resources on the backfill timeline: it begins at its start time, in the
// virtual space of that time, and lasts to its expected end. Every live allocation is listed in
// the central manager's resource_allocations.
class ResourceAllocation {
public:
    virtual ~ResourceAllocation() {}
    virtual time_t expectedEndTime() = 0;
    virtual time_t getStartTime() { return startTime; }
    virtual void setStartTime(long t) { startTime = static_cast<time_t>(t); }
    // The container through which the allocation occupies its stretch of the timeline; the
    // caller owns it.
    virtual ResourceUpdatingContainer* createResourceUpdatingContainer() = 0;

    int virtualSpace = -1;  // the number of the space the allocation begins in; -1: none
    time_t startTime = 0;
};

#endif
