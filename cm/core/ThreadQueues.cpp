/*
 * Carries out what happens when a context's time in a delay queue is up. The set_timestamp hooks
 * store a due time where the queue measures a delay, and get_timestamp gives the second at which
 * process is due to run. The process methods take the "Update Queues" lock first and the step's
 * write lock second, and give them back in reverse order. Another thread may take a step off its
 * queue before these locks are held, so the step queues act on it only when dequeue succeeds. The
 * two wall-clock queues share one routine and differ only in a constant table.
 */
#include "cm/core/ThreadQueues.h"

#include "cm/model/Queues.h"
#include "cm/core/cm.h"
#include "cm/model/ClassRec.h"
#include "cm/model/RejectedStepMach.h"
#include "cm/protocol/StepLimitOutboundTransaction.h"
#include "cm/model/cmMachine.h"
#include "cm/model/cmStep.h"
#include "config/GnCluster.h"
#include "config/GnConfig.h"
#include "job/StepVars.h"
#include "log/dprintf.h"
#include "log/gnexcept.h"

namespace {
// The cast is unchecked, so only queues whose contexts are steps may use it; RejectQueue holds
// rejection records and casts to RejectedStepMach instead.
cmStep* step_of(Context* c) { return static_cast<cmStep*>(c); }

// Call it last, once the step's own lock has been given back; where serves only the log line.
void release_queues(cm* process, const char* where) {
    process->update_queues_lock.v();
    dprintfx(D_LOCK, " LOCK: Queues lock was released for %s\n", where);
}

// A processing's request for a dispatch cycle: its line, and with a positive negotiator interval
// the dispatch event.
void request_cycle(cm* process, const char* line) {
    dprintfx(D_SCHED, "%s", line);
    // With an interval of 0 only the line is logged. cm::init_params also turns a negative
    // interval into 0.
    if (process->Max_CM_cycle_delay > 0) process->postDispatchEvent();
}

// The main cluster of scale-across scheduling leaves a scale-across step's limits to the local
// clusters that run its parts.
bool limits_left_to_local_clusters(cmStep* step) {
    StepVars* vars = step->stepVars();
    if (!vars || !vars->isSet(StepVars::SCALE_ACROSS)) return false;
    GnCluster* cluster = GnConfig::this_cluster;
    return cluster && cluster->scale_across && cluster->isScaleAcrossMain();
}

// The lines and the kind of one wall-clock queue's processing.
struct WallClockLimit {
    const char* where;    // the label of the lock lines
    const char* fn;       // the name of the step-lock lines
    const char* limit;    // the limit line
    const char* removed;  // the removal line
    const char* sent;     // the sent line
    int kind;
};

// A step's wall-clock limit has come: off the queue, and the order of the limit's kind to the
// execution daemon of its first machine. The step's state is neither tested nor changed.
void wallclock_limit_reached(TimeDelayQueue& queue, cmStep* step, const WallClockLimit& w) {
    cm* process = cm::thecm;
    const char* id = step->id().c_str();
    dprintfx(D_ALWAYS, w.limit, id);
    lockUpdateQueues(w.where);
    step->writeLock(w.fn, __LINE__);
    // When dequeue fails the step is no longer in this queue: neither the mark nor an order is
    // due, and only the locks are given back.
    if (queue.dequeue(step)) {
        dprintfx(D_FULLDEBUG, w.removed, id);
        // Set ahead of the cluster test, so a scale-across step on the main cluster carries the
        // mark although no order is sent for it from here.
        if (w.kind == StepLimitOutboundTransaction::SOFT) step->soft_limit_reached = 1;
        if (!limits_left_to_local_clusters(step)) {
            // The order goes to one machine only. Without a first machine there is nobody to
            // address, so a log line takes its place; the step stays off the queue either way.
            cmMachine* first = step->first_machine;
            if (first) {
                StepLimitOutboundTransaction::queueTo(first, w.kind, step->id());
                dprintfx(D_FULLDEBUG, w.sent, id, first->name().c_str());
            } else {
                dprintfx(D_ALWAYS, "%s: step %s has no assigned machine; no StepLimitOutboundTransaction is sent.\n",
                         w.where, id);
            }
        }
    }
    step->unLock(w.fn, __LINE__);
    release_queues(process, w.where);
}
}  // namespace

RejectQueue::RejectQueue() : TimeDelayQueue(step_rejected_date_compare) {}

RejectQueue::~RejectQueue() {
    update_interval(0);
    wait_till_inactive();
}

int RejectQueue::set_timestamp(Context* c) {
    // The due time is worked out once, when the record is stamped: at second 1000 with a delay of
    // 300 it becomes 1300, and a later change of the delay does not move it.
    static_cast<RejectedStepMach*>(c)->due_time = due_after_delay(delay);
    return 0;
}

int RejectQueue::get_timestamp(Context* c) {
    return static_cast<int>(static_cast<RejectedStepMach*>(c)->due_time.tv_sec);
}

int RejectQueue::process(Context* c) {
    static const char* const where = "RejectQueue::process";
    static const char* const fn = "virtual int RejectQueue::process(Context*)";
    cm* process = cm::thecm;
    RejectedStepMach* record = static_cast<RejectedStepMach*>(c);
    cmStep* step = record->step;
    const char* machine = record->machine ? record->machine->name().c_str() : "";
    lockUpdateQueues(where);
    // This reference keeps the record usable after the queue and the step's list have let go of
    // it, until rel_ref below.
    record->get_ref(fn);
    if (!dequeue(record))
        GN_EXCEPT("Unable to remove step_mach from rejectqueue for Step %s rejected by machine %s ", step->id().c_str(),
                  machine);
    step->writeLock(fn, __LINE__);
    dprintfx(D_FULLDEBUG, "Removing rejected_step_mach from rejectqueue for Step %s rejected by machine %s \n",
             step->id().c_str(), machine);
    UiList<RejectedStepMach>::cursor_t cursor = nullptr;
    // Repeats until delete_elem finds nothing more to remove, so a record listed more than once
    // leaves the list completely.
    while (step->rejected_machs.delete_elem(record, cursor)) {
    }
    // An Idle step may go to the machine now: it is looked at again at the next cycle.
    if (step->state_code == Step::IDLE) {
        process->mark_rescan(step);
        request_cycle(process, "RejectQueue::process requests NEGOTIATOR CYCLE\n");
    }
    // The step is unlocked before the record's reference is dropped, because the record's own hold
    // on the step ends there; the step is not touched afterwards.
    step->unLock(fn, __LINE__);
    // The last reference: the record goes, and with it its reference on the step.
    record->rel_ref(fn);
    release_queues(process, where);
    return 0;
}

WallClockHardQueue::WallClockHardQueue() : TimeDelayQueue(step_wallclock_hard_date_compare) {}

WallClockHardQueue::~WallClockHardQueue() {
    update_interval(0);
    wait_till_inactive();
}

int WallClockHardQueue::set_timestamp(Context*) { return 0; }

int WallClockHardQueue::get_timestamp(Context* c) { return step_of(c)->expected_end_time; }

int WallClockHardQueue::process(Context* c) {
    static const WallClockLimit hard{"WallClockHardQueue::process", "virtual int WallClockHardQueue::process(Context*)",
                                     "Step %s exceeded the hard wallclock limit\n",
                                     "WallClockHardQueue::process: Step %s removed from the queue\n",
                                     "WallClockHardQueue::process: Sent StepLimitOutboundTransaction for step %s to "
                                     "Startd on machine %s\n",
                                     StepLimitOutboundTransaction::HARD};
    wallclock_limit_reached(*this, step_of(c), hard);
    return 0;
}

WallClockSoftQueue::WallClockSoftQueue() : TimeDelayQueue(step_wallclock_soft_date_compare) {}

WallClockSoftQueue::~WallClockSoftQueue() {
    update_interval(0);
    wait_till_inactive();
}

int WallClockSoftQueue::set_timestamp(Context*) { return 0; }

int WallClockSoftQueue::get_timestamp(Context* c) { return step_of(c)->soft_limit_end_time; }

int WallClockSoftQueue::process(Context* c) {
    static const WallClockLimit soft{"WallClockSoftQueue::process", "virtual int WallClockSoftQueue::process(Context*)",
                                     "Step %s has reached soft wallclock limit\n",
                                     "WallClockSoftQueue::process: Step %s removed from the queue\n",
                                     "WallClockSoftQueue::process: Sent StepLimitOutboundTransaction for step %s to "
                                     "Startd on machine %s\n",
                                     StepLimitOutboundTransaction::SOFT};
    wallclock_limit_reached(*this, step_of(c), soft);
    return 0;
}

AssignedQueue::AssignedQueue() : TimeDelayQueue(step_assigned_date_compare) {}

AssignedQueue::~AssignedQueue() {
    update_interval(0);
    wait_till_inactive();
}

int AssignedQueue::set_timestamp(Context* c) {
    struct timeval due = due_after_delay(delay);
    cmStep* s = step_of(c);
    // The step keeps both parts as 32-bit values, hence the casts. A step stamped at second 1000
    // with a hold of 25 reads back as 1025 in get_timestamp.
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
    lockUpdateQueues(where);
    step->writeLock(fn, __LINE__);
    if (dequeue(step)) {
        // The step gives back what its assignments charged and stays Idle without machines.
        step->decrement_count();
        // The charges are given back above while the step still has its machines; only then are
        // the machines, their number and the pointer to the first one cleared.
        step->removeMachines();
        step->run_mach_count = 0;
        step->first_machine = nullptr;
        // Taken out and put back, so that the step is queued anew as one without machines.
        process->dequeue_step(step);
        process->enqueue_step(step);
        dprintfx(D_FULLDEBUG, "Released processors held by step %s\n", step->id().c_str());
    }
    step->unLock(fn, __LINE__);
    // Asked for even when the step had already left this queue, and still under the queue lock.
    request_cycle(process, "AssignedQueue::process requests NEGOTIATOR CYCLE\n");
    release_queues(process, "AssignedQueue:process");
    return 0;
}

DeferredQueue::DeferredQueue() : TimeDelayQueue(step_date_compare) {}

DeferredQueue::~DeferredQueue() {
    update_interval(0);
    wait_till_inactive();
}

int DeferredQueue::set_timestamp(Context*) { return 0; }

int DeferredQueue::get_timestamp(Context* c) { return step_of(c)->deferred_start_date; }

int DeferredQueue::process(Context* c) {
    static const char* const where = "DeferredQueue::process";
    static const char* const fn = "virtual int DeferredQueue::process(Context*)";
    cm* process = cm::thecm;
    cmStep* step = step_of(c);
    lockUpdateQueues(where);
    step->writeLock(fn, __LINE__);
    if (dequeue(step)) {
        dprintfx(D_FULLDEBUG, "Released step %s\n", step->id().c_str());
        // The state changes first, because the calls that follow admit the step as an Idle one.
        step->changeState(Step::IDLE);
        // Out of the not queued queues it waited in, and admitted again as any Idle step.
        leave_not_queued_queues(step);
        step->flags &= ~cmStep::LIMIT_HOLDS;
        process->add_to_user(step);
        process->enqueue_step(step);
    }
    step->unLock(fn, __LINE__);
    request_cycle(process, "DeferredQueue:process requests NEGOTIATOR CYCLE\n");
    release_queues(process, "DeferredQueue:process");
    return 0;
}
