/*
 * Supplies the deadline hooks of the timed queues: each constructor hands TimeDelayQueue its
 * ordering function, and get_timestamp gives an entry's deadline in whole seconds. The reject and
 * assigned queues compute that deadline from the queue's delay in set_timestamp; the wall-clock
 * and deferred queues read a time already kept in the step, so their set_timestamp changes
 * nothing. Only AssignedQueue::process does work: it takes a step's machines back and queues the
 * step again.
 */
#include "cm/ThreadQueues.h"

#include "cm/Queues.h"
#include "cm/cm.h"
#include "cm/RejectedStepMach.h"
#include "cm/cmStep.h"
#include "log/dprintf.h"

namespace {
cmStep* step_of(Context* c) { return static_cast<cmStep*>(c); }
}  // namespace

RejectQueue::RejectQueue() : TimeDelayQueue(step_rejected_date_compare) {}

RejectQueue::~RejectQueue() {
    // The stop belongs in this destructor, not in the base's: once this body ends, a virtual call
    // on the object no longer reaches the overrides of this class.
    update_interval(0);
    wait_till_inactive();
}

int RejectQueue::set_timestamp(Context* c) {
    static_cast<RejectedStepMach*>(c)->due_time = due_after_delay(delay);
    return 0;
}

int RejectQueue::get_timestamp(Context* c) {
    return static_cast<int>(static_cast<RejectedStepMach*>(c)->due_time.tv_sec);
}

int RejectQueue::process(Context*) { return 0; }

WallClockHardQueue::WallClockHardQueue() : TimeDelayQueue(step_wallclock_hard_date_compare) {}

WallClockHardQueue::~WallClockHardQueue() {
    update_interval(0);
    wait_till_inactive();
}

int WallClockHardQueue::set_timestamp(Context*) { return 0; }

int WallClockHardQueue::get_timestamp(Context* c) { return step_of(c)->expected_end_time; }

int WallClockHardQueue::process(Context*) { return 0; }

WallClockSoftQueue::WallClockSoftQueue() : TimeDelayQueue(step_wallclock_soft_date_compare) {}

WallClockSoftQueue::~WallClockSoftQueue() {
    update_interval(0);
    wait_till_inactive();
}

int WallClockSoftQueue::set_timestamp(Context*) { return 0; }

int WallClockSoftQueue::get_timestamp(Context* c) { return step_of(c)->soft_limit_end_time; }

int WallClockSoftQueue::process(Context*) { return 0; }

AssignedQueue::AssignedQueue() : TimeDelayQueue(step_assigned_date_compare) {}

AssignedQueue::~AssignedQueue() {
    update_interval(0);
    wait_till_inactive();
}

int AssignedQueue::set_timestamp(Context* c) {
    struct timeval due = due_after_delay(delay);
    cmStep* s = step_of(c);
    // The step keeps both parts in 32-bit fields: a due time of 1000 s and 250000 us is stored
    // whole, while get_timestamp returns just 1000.
    s->assigned_due_tv.tv_sec = static_cast<int32_t>(due.tv_sec);
    s->assigned_due_tv.tv_usec = static_cast<int32_t>(due.tv_usec);
    return 0;
}

int AssignedQueue::get_timestamp(Context* c) { return step_of(c)->assigned_due_tv.tv_sec; }

int AssignedQueue::process(Context* c) {
    static const char* const where = "AssignedQueue::process";
    static const char* const fn = "virtual int AssignedQueue::process(Context*)";
    cm* process = cm::thecm;
    cmStep* step = step_of(c);
    dprintfx(D_LOCK, " LOCK: Update Queues lock requested for %s\n", where);
    process->update_queues_lock.p();
    dprintfx(D_LOCK, " LOCK: Update Queues lock was acquired for %s\n", where);
    step->writeLock(fn, __LINE__);
    // Runs with the queues lock taken first and the step's write lock second. When dequeue returns
    // 0, the step keeps its machines and only the dispatch request below follows.
    if (dequeue(step)) {
        // The step gives back what its assignments charged and stays Idle without machines.
        step->decrement_count();
        step->removeMachines();
        step->run_mach_count = 0;
        step->first_machine = nullptr;
        // Both moves happen under one hold of the queues lock, so no other holder of it sees the
        // step between them.
        process->dequeue_step(step);
        process->enqueue_step(step);
        dprintfx(D_FULLDEBUG, "Released processors held by step %s\n", step->id().c_str());
    }
    step->unLock(fn, __LINE__);
    dprintfx(D_SCHED, "AssignedQueue::process requests NEGOTIATOR CYCLE\n");
    // Posted whether or not a step was released, but only for a positive Max_CM_cycle_delay; the
    // step's lock is already given up, the queues lock is not.
    if (process->Max_CM_cycle_delay > 0) process->postDispatchEvent();
    process->update_queues_lock.v();
    dprintfx(D_LOCK, " LOCK: Queues lock was released for %s\n", "AssignedQueue:process");
    return 0;
}

DeferredQueue::DeferredQueue() : TimeDelayQueue(step_date_compare) {}

DeferredQueue::~DeferredQueue() {
    update_interval(0);
    wait_till_inactive();
}

int DeferredQueue::set_timestamp(Context*) { return 0; }

int DeferredQueue::get_timestamp(Context* c) { return step_of(c)->deferred_start_date; }

int DeferredQueue::process(Context*) { return 0; }
