#ifndef GANTREL_CM_SCHEDWINDOWALLOCATION_H
#define GANTREL_CM_SCHEDWINDOWALLOCATION_H

// A data-staging scheduling window's hold on the backfill timeline: the window step's resources
// from the window's start to its end, in the allocation's virtual space and on. It holds no
// reference on its window: an allocation is always deleted before its window. Allocations live
// within one backfill pass; the end of the pass deletes those left. An allocation without a
// window ends at 0, starts now and holds for no step.

#include <ctime>

#include "cm/model/ResourceAllocation.h"

class SchedWindow;
class cmStep;

class SchedWindowAllocation : public ResourceAllocation {
public:
    explicit SchedWindowAllocation(SchedWindow* w = nullptr) : window(w) {}
    // Withdraws the allocation first (removeUsage).
    ~SchedWindowAllocation() override;
    SchedWindowAllocation(const SchedWindowAllocation&) = delete;
    SchedWindowAllocation& operator=(const SchedWindowAllocation&) = delete;

    // The window's end; 0 without a window.
    time_t expectedEndTime() override;
    // A window container ending at expectedEndTime() now, with method TERMINATE; the caller
    // owns it.
    ResourceUpdatingContainer* createResourceUpdatingContainer() override;

    // Enters the allocation: in the window-allocation list of every machine of the window
    // step's nodes, in the central manager's resource_allocations, and its container in the
    // availability space, through which the step's resources leave the projected amounts from
    // the allocation's space up to the last space that begins before the window's end. The
    // window must have a step.
    void recordUsage();
    // Undoes recordUsage (what of it was done), then takes the allocation's space out of the
    // timeline; the space number becomes -1.
    void removeUsage();
    // Places the window on the timeline: the allocation gets a space at the window's start
    // (when it has none yet) and the window's step is fitted there; 1 with the fit kept in the
    // window, 0 when the space cannot be made (a start before V0), the step does not fit or a
    // fast-path arrival interrupts. The current range of the virtual-space table is as found
    // afterwards.
    int computeNewStartTime();

    // The window's step; null without a window.
    cmStep* windowStep();
    // The window's start; false without a window.
    bool windowStartTime(time_t& start);

    SchedWindow* window = nullptr;
};

#endif
