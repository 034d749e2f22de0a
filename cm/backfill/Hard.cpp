/*
 * Connects the backfill scheduler to its collaborators: construction stores a plain function,
 * forwarding to schedule_step with mode 0, in a static pointer of ClusterAvailabilitySpace.
 */
#include "cm/backfill/Hard.h"

#include "cm/preempt/ClusterAvailabilitySpace.h"
#include "cm/model/cmShared.h"
#include "cm/preempt/JobStartPreemptCollection.h"

namespace {

Accumulator* fitAtOneInstant(Hard* scheduler, cmStep* step) { return scheduler->schedule_step(step, 0); }

}  // namespace

Hard::Hard() : Scheduler(BACKFILL_SCHEDULER) { ClusterAvailabilitySpace::scheduleStep = &fitAtOneInstant; }

Hard::~Hard() { JobStartPreemptCollection::forgetScheduler(this); }
