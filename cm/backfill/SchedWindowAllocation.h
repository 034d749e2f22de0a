#ifndef GANTREL_CM_SCHEDWINDOWALLOCATION_H
#define GANTREL_CM_SCHEDWINDOWALLOCATION_H

// A data-staging scheduling window's hold on the backfill timeline: the window step's resources
// from the window's start to its end, in the allocation's virtual space and on. The window
// itself (cm/backfill/SchedWindow.h) comes with the scheduling windows; an allocation without a
// window ends at 0, starts now and holds for no step.

#include <ctime>

#include "cm/model/ResourceAllocation.h"

class cmStep;

class SchedWindowAllocation : public ResourceAllocation {
public:
    SchedWindowAllocation() = default;
    SchedWindowAllocation(const SchedWindowAllocation&) = delete;
    SchedWindowAllocation& operator=(const SchedWindowAllocation&) = delete;

    // The window's end; 0 without a window.
    time_t expectedEndTime() override;
    // A window container ending at expectedEndTime() now, with method TERMINATE; the caller
    // owns it.
    ResourceUpdatingContainer* createResourceUpdatingContainer() override;

    // The window's step; null without a window.
    cmStep* windowStep();
    // The window's start; false without a window.
    bool windowStartTime(time_t& start);
};

#endif
