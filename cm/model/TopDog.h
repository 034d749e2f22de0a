#ifndef GANTREL_CM_TOPDOG_H
#define GANTREL_CM_TOPDOG_H

// A top dog: a waiting step for which the backfill scheduler holds resources from its earliest
// start on. The top dog holds one reference on its step, and the step's top_dog link points back
// at it while it lives.

#include "cm/model/ResourceAllocation.h"
#include "job/ResourceAmount.h"

class cmStep;

class TopDog : public ResourceAllocation {
public:
    explicit TopDog(cmStep* s = nullptr);
    ~TopDog() override;
    TopDog(const TopDog&) = delete;
    TopDog& operator=(const TopDog&) = delete;
    TopDog* asTopDog() override { return this; }

    // The step's expected end when it starts at the top dog's start.
    time_t expectedEndTime() override;
    // A top-dog container (TERMINATE) for the top dog; the caller owns it. Defined with the
    // containers (cm/preempt).
    ResourceUpdatingContainer* createResourceUpdatingContainer() override;

    // The top dog's place in the timeline's records (defined with the timeline, cm/backfill):
    // the central manager's resource_allocations, the top-dog list of every machine its step's
    // nodes use (once per node-machine association), its class's top-dog count (not for a
    // coscheduled secondary) and the availability space's container. The caller holds the
    // preemption coordinator's lock for writing.
    void recordUsage();
    // Takes the top dog out of those records and clears the step's link. The class count drops
    // only for a top dog that was still listed, so a second removal changes it no further. The
    // resources it holds on the timeline stay for the caller to give back.
    void removeUsage();
    // removeUsage, then its space leaves the timeline when nothing else holds it; the top dog's
    // own space number stays.
    void preempt();

    cmStep* step = nullptr;
    // The steps that hold the top dog's resources, per space (amount used): 0 everywhere when
    // made; the preemption tracker stages and applies its step on it.
    ResourceAmount<int> usage{AMOUNT_USED};
    time_t computedAt = 0;    // the time of V0 when the top dog was recorded; 0 when made
    bool persistent = false;  // kept from one backfill pass to the next (scale-across steps)
};

#endif
