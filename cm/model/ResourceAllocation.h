#ifndef GANTREL_CM_RESOURCEALLOCATION_H
#define GANTREL_CM_RESOURCEALLOCATION_H

#include <ctime>

class ResourceUpdatingContainer;
class TopDog;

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
    // The allocation as a top dog, or null: the list is walked for its top dogs once per step
    // and per virtual space, over every reservation occurrence on the timeline, where a
    // dynamic_cast that fails costs a type-name comparison each time.
    virtual TopDog* asTopDog() { return nullptr; }

    int virtualSpace = -1;  // the number of the space the allocation begins in; -1: none
    time_t startTime = 0;
};

// The list entry as a top dog: null for another allocation or an empty entry.
inline TopDog* allocationTopDog(ResourceAllocation* a) { return a ? a->asTopDog() : nullptr; }

#endif
