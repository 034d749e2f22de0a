#ifndef GANTREL_CM_RESOURCEALLOCATION_H
#define GANTREL_CM_RESOURCEALLOCATION_H

#include <ctime>

// An allocation of resources on the backfill timeline from its start time on, in the virtual
// space that begins at that time (filled by the backfill work).
class ResourceAllocation {
public:
    virtual ~ResourceAllocation() {}
    virtual time_t getStartTime() { return start_time; }

    time_t start_time = 0;
    int virtual_space = 0;  // the number of the space the allocation begins in
};

#endif
