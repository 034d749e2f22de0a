#include "cm/backfill/Hard.h"

#include "cm/preempt/ClusterAvailabilitySpace.h"
#include "cm/model/cmShared.h"
#include "cm/preempt/JobStartPreemptCollection.h"
#include "thread/Clock.h"
#include "thread/Semaphore.h"
#include "thread/Thread.h"

namespace {

Accumulator* fitAtOneInstant(Hard* scheduler, cmStep* step) { return scheduler->schedule_step(step, 0); }

}  // namespace

Hard::Hard() : Scheduler(BACKFILL_SCHEDULER) { ClusterAvailabilitySpace::scheduleStep = &fitAtOneInstant; }

Hard::~Hard() { JobStartPreemptCollection::forgetScheduler(this); }

void Hard::do_dispatching() {
    // The least pass: it starts no step. It holds what the whole pass holds, so that the
    // wrap-up runs every cycle.
    static const char fn[] = "virtual void Hard::do_dispatching()";
    cmShared* c = cmShared::thecm;
    if (!c) return;
    JobStartPreemptCollection::theInstance();
    time_t now = Clock::time();
    // The machine reports hold "serverpath" while they take "Update Queues": the same order here.
    gn_lock_write(c->serverpath.lock, fn, "serverpath");
    lockUpdateQueues(fn);
    // The set-up clears the just-arrived marks with the rest of the waiting steps' pass data.
    initializeResources(now, freeInitiatorMachines, freeDstgInitiatorMachines, num_domains, false, nullptr);
    do_dispatching_post_process();
    {
        // Threads that wait for "serverpath" without the control get it before the control
        // comes back.
        ControlReleased released;
        gn_lock_release(c->serverpath.lock, fn, "serverpath");
    }
    interactive_steps_post_process();
    releaseUpdateQueues(fn);
}
