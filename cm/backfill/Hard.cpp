#include "cm/backfill/Hard.h"

#include "cm/preempt/ClusterAvailabilitySpace.h"
#include "cm/model/cmShared.h"
#include "cm/preempt/JobStartPreemptCollection.h"
#include "thread/Clock.h"
#include "thread/Semaphore.h"

namespace {

Accumulator* fitAtOneInstant(Hard* scheduler, cmStep* step) { return scheduler->schedule_step(step, 0); }

}  // namespace

Hard::Hard() : Scheduler(BACKFILL_SCHEDULER) { ClusterAvailabilitySpace::scheduleStep = &fitAtOneInstant; }

Hard::~Hard() { JobStartPreemptCollection::forgetScheduler(this); }

void Hard::do_dispatching() {
    static const char fn[] = "virtual void Hard::do_dispatching()";
    cmShared* c = cmShared::thecm;
    if (!c) return;
    time_t now = Clock::time();
    // The machine reports hold "serverpath" while they take "Update Queues": the same order here.
    gn_lock_write(c->serverpath.lock, fn, "serverpath");
    lockUpdateQueues(fn);
    initializeResources(now, freeInitiatorMachines, freeDstgInitiatorMachines, num_domains, false, nullptr);
    releaseUpdateQueues(fn);
    gn_lock_release(c->serverpath.lock, fn, "serverpath");
}
