// cm: the step queues by state. Between two changes every step the central manager knows sits in
// the queues that its state selects; enqueue_step puts it there and dequeue_step takes it out
// again, so that each change of state is dequeue, change, enqueue. The placements of the states
// that take more than one tree (pending and running, preempted, the completed family and
// terminated) keep the machines' step trees, the running-step amounts, the step's machine
// counts and its job's step counts in step with the state. The listings of the admission
// queues and the waiting-queue positions sit on top.
//
// The callers hold "Update Queues" and the step's write lock. The trees of the process object
// take their own locks; the record queues and the static paths are guarded by the callers'
// locks. Machines are locked one at a time; a completing step's later job steps are locked,
// one at a time, while its own lock is held.

#include <sys/time.h>

#include <ctime>
#include <vector>

#include "cm/model/ClassRec.h"
#include "cm/model/GroupRec.h"
#include "cm/model/Queues.h"
#include "cm/model/RunClassRec.h"
#include "cm/model/UserRec.h"
#include "cm/core/cm.h"
#include "cm/model/cmJob.h"
#include "cm/model/cmMachine.h"
#include "cm/torus/cmMhManager.h"
#include "cm/model/cmReservation.h"
#include "cm/model/cmStep.h"
#include "job/Node.h"
#include "job/NodeMachineUsage.h"
#include "job/StepVars.h"
#include "log/dprintf.h"
#include "log/gnexcept.h"
#include "thread/Clock.h"
#include "util/cstr.h"

namespace {

// The machine whose pending or running tree holds the step: the first counted machine (the
// first slot of run_mach), else the first machine assigned to it.
cmMachine* first_counted(cmStep* s) { return s->run_mach && s->run_mach_count > 0 ? s->run_mach[0] : nullptr; }
cmMachine* queue_machine(cmStep* s) {
    cmMachine* m = first_counted(s);
    return m ? m : s->first_machine;
}

bool has_machines(cmStep* s) {
    UiLink<Node>* nc = nullptr;
    while (Node* n = s->nodes().next(nc))
        if (n->machineCount() > 0) return true;
    return false;
}

bool first_node_has_machines(cmStep* s) {
    UiLink<Node>* nc = nullptr;
    Node* n = s->nodes().next(nc);
    return n && n->machineCount() > 0;
}

// An Idle step takes the global route (the fast-path or global wait queue) unless it is bound to
// a reservation, or is bound in the way that binding state 8 names.
bool global_route(cmStep* s) {
    return (s->requested_reservation_id.empty() && s->reservation_id.empty()) || s->reservation_flags == 8;
}

// An Idle step on the global route enters (or leaves) the fast-path queue when it belongs to a
// fast-path class and the global wait queue otherwise, with the line of the move.
void waiting_queue_by(cm& c, cmStep* s, bool enter) {
    const char* id = s->id().c_str();
    if (s->fastpath) {
        dprintfx(D_FULLDEBUG, enter ? "Step %s enqueued to fastpath\n" : "Dequeue %s from fastpath\n", id);
        if (enter)
            c.enqueue_fastpath(s);
        else
            c.dequeue_fastpath(s);
    } else {
        dprintfx(D_FULLDEBUG, enter ? "Step %s enqueued globalwait IDLE\n" : "Dequeue %s from globalwait queue\n", id);
        if (enter)
            c.enqueue_globalwait(s);
        else
            c.dequeue_globalwait(s);
    }
}

// The four running-step amounts of a step: its job-queue machine's, its user's, its group's and
// its class's.
void running_amounts_by(cmStep* s, int n) {
    ResourceAmount<int>* amounts[4] = {&s->schedd_machine->steps_scheduled, &s->user_rec->steps_running,
                                       &s->group_rec->steps_running, &s->class_rec->steps_running};
    for (ResourceAmount<int>* a : amounts) {
        if (n > 0)
            a->increaseReal(n);
        else
            a->decreaseReal(-n);
    }
}

// Raises (by +1) or lowers (by -1) the preempted initiators of every machine of the step by the
// tasks that each node runs there: the data-staging ones for a data-staging step.
void preempted_initiators_by(cmStep* s, int sign, const char* caller, const char* what) {
    bool dstg = s->isDataStagingStep();
    for_each_node_machine(s, [&](Node* n, cmMachine* m, NodeMachineUsage* u) {
        m->writeLockMachine(caller);
        int& count = m->preempt_starters[dstg ? 2 : 0];
        count += sign * n->initiatorCount(0) * (u ? u->count() : 0);
        dprintfx(D_FULLDEBUG, "%s: %spreempted_initiators %s to %d on machine %s\n", what, dstg ? "dstg_" : "",
                 sign > 0 ? "incremented" : "decremented", count, m->name().c_str());
        m->releaseMachine(caller);
    });
}

// Moves the user's and the group's counts of system- or user-preempted queued steps by n, with
// the line of the operation.
void preempted_counts_by(cmStep* s, bool system, int n, const char* op) {
    int& u = system ? s->user_rec->sys_preempted_steps_queued : s->user_rec->user_preempted_steps_queued;
    int& g = system ? s->group_rec->sys_preempted_steps_queued : s->group_rec->user_preempted_steps_queued;
    u += n;
    g += n;
    const char* kind = system ? "sys" : "user";
    dprintfx(D_FULLDEBUG, "%s: user_rec %s_preempted_steps_queued = %d , group_rec %s_preempted_steps_queued=%d \n", op,
             kind, u, kind, g);
}

// The queue's count lines of the fast-path and global wait queues.
void count_line(const char* fn, const char* when, const char* queue, int count) {
    dprintfx(D_LIMITS, "%s: %s, %s count is %d\n", fn, when, queue, count);
}

// The waiting-queue fields of a step, set under its "waitingqueue" lock.
void set_waiting_queue(cmStep* s, int kind, int position, const char* caller) {
    dprintfx(D_LOCK, "%s: Attempting to lock waitingqueue lock for write, value = %d\n", caller,
             s->waitingqueue_lock.value());
    s->waitingqueue_lock.p();
    dprintfx(D_LOCK, "%s: Got waitingqueue write lock, value = %d\n", caller, s->waitingqueue_lock.value());
    s->waiting_queue = kind;
    s->waiting_queue_position = position;
    s->waitingqueue_lock.v();
    dprintfx(D_LOCK, "%s: Releasing lock on waitingqueue, value = %d\n", caller, s->waitingqueue_lock.value());
}

void set_dirty(cm& c, int bit) {
    c.queue_dirty_flags_lock.p();
    c.queue_dirty_flags |= bit;
    c.queue_dirty_flags_lock.v();
}

// A step that a placement found in a pending or running state without machines and that was
// never counted: it is discarded as Terminated.
void discard(cm& c, cmStep* s) {
    dprintfx(D_ALWAYS, ">>>>\n");
    dprintfx(D_ALWAYS, ">>>>\n");
    dprintfx(D_ALWAYS, ">>>> No machines assigned to pending or running step %s; step discarded\n", s->id().c_str());
    dprintfx(D_ALWAYS, ">>>>\n");
    dprintfx(D_ALWAYS, ">>>>\n");
    s->changeState(Step::TERMINATED);
    c.enqueue_step_terminated(s);
}

// The step's completion date and status are cleared for a step that starts to be counted.
void clear_completion(cmStep* s) {
    s->Step::completion_code = 0;
    s->setExitCodeForDstgSteps();
    s->completion_date = 0;
}

// The step no longer counts as queued and dependent in its records (a dependent step that
// leaves the not queued queues without having been admitted).
void uncount_dependent(cmStep* s) {
    s->user_rec->stepsQueuedBy(-1);
    s->user_rec->dependentStepsQueuedBy(-1);
    s->group_rec->stepsQueuedBy(-1);
    s->group_rec->dependentStepsQueuedBy(-1);
    s->uclass->decrementStepsQueued();
    s->uclass->decrementDependentStepsQueued();
}

bool ended_without_run(int state) {
    return state == Step::NOTRUN || state == Step::COMPLETED || state == Step::REMOVED || state == Step::REMOVE_PENDING;
}

// The default scheduler: neither the backfill nor the external one.
bool default_scheduler(const cm& c) { return !cmStep::backfillRuns() && !c.api_scheduler_in_use; }

// The listing lines of one record queue under its header.
void show_tree(StepTree& t, const string& header) {
    dprintfx(D_LIMITS, "%s", header.c_str());
    SimpleVector<BT_Path::PList> own(0, 5);
    for (void* e = t.path.locate_first(own); e; e = t.path.locate_next(own))
        dprintfx(D_LIMITS, "\t\t\tFound step %s\n", static_cast<cmStep*>(e)->id().c_str());
}

const char* owner_name(const char* n) { return n ? n : ""; }

// The queued and the not queued queue of a class-user ("User") or class-group ("Group")
// record of `owner` in class `cls`.
void show_record(AuxClassRec* r, const char* kind, const char* owner, const char* cls) {
    string h;
    dprintfToBuf(h, D_LIMITS, "\t\t%s %s class %s queued queue\n", kind, owner, cls);
    show_tree(r->idle_steps, h);
    dprintfToBuf(h, D_LIMITS, "\t\t%s %s class %s not queued queue\n", kind, owner, cls);
    show_tree(r->not_queued_steps, h);
}

// The queues of every record of a user's class-user or a group's class-group tree.
void show_records(BTreePath<AuxClassRec, char>& records, const char* kind, const char* owner) {
    SimpleVector<BT_Path::PList> own(0, 5);
    for (void* a = records.locate_first(own); a; a = records.locate_next(own)) {
        AuxClassRec* r = static_cast<AuxClassRec*>(a);
        show_record(r, kind, owner, r->className());
    }
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Stamps

double cm::rescan_stamp() const {
    struct timeval now;
    gettimeofday(&now, nullptr);
    return static_cast<double>(now.tv_sec - start_time) * 1000000.0 + static_cast<double>(now.tv_usec);
}

void cm::mark_rescan(cmStep* step) const {
    step->rescan_time = rescan_stamp();
    if (step->class_rec) step->class_rec->flags |= ClassRec::CLASS_RESCAN;
}

void cm::release_assigned(cmMachine* machine) {
    static const char* const where = "cm::release_assigned";
    static const char* const fn = "void cm::release_assigned(cmMachine*)";
    lockUpdateQueues(where);
    Vector<cmStep*> holders(0, 5);
    AssignedQueue.scan(&cm::check_machine_assigned, &holders, machine);
    // Queued again, an Idle step leaves AssignedQueue and gives back every machine it holds.
    for (int i = 0; i < holders.size(); i++) {
        cmStep* s = holders[i];
        s->writeLock(fn, __LINE__);
        dequeue_step(s);
        enqueue_step(s);
        mark_rescan(s);
        s->unLock(fn, __LINE__);
        s->rel_ref(nullptr);
    }
    update_queues_lock.v();
    dprintfx(D_LOCK, " LOCK: Queues lock was released for %s\n", where);
}

void cm::check_machine_assigned(Context* step, void* steps, void* machine) {
    static const char* const fn = "static void cm::check_machine_assigned(Context*, void*, void*)";
    if (!step || !steps || !machine)
        GN_EXCEPT("Invalid entry to check_machine_assigned (%p %p %p).", static_cast<void*>(step), steps, machine);
    cmStep* s = static_cast<cmStep*>(step);
    Vector<cmStep*>* out = static_cast<Vector<cmStep*>*>(steps);
    s->readLock(fn, __LINE__);
    for (int i = 0; i < s->run_mach_count; i++)
        if (s->run_mach[i] == machine) {
            s->get_ref(nullptr);
            out->insert(s);
        }
    s->unLock(fn, __LINE__);
}

// ---------------------------------------------------------------------------------------------
// enqueue_step and dequeue_step

void cm::enqueue_step(cmStep* step) {
    const char* id = step->id().c_str();
    dprintfx(D_FULLDEBUG, "enqueue_step %s.\n", id);
    enqueue_step_reservation(step);

    switch (step->state_code) {
    case Step::IDLE: enqueue_step_idle(step); break;
    case Step::PENDING:
    case Step::STARTING:
        step->uclass->incrementStepsIdle();
        // A discarded step is never dequeued: it gives its idle count back here.
        if (enqueue_step_running(step)) {
            step->uclass->decrementStepsIdle();
            return;
        }
        break;
    case Step::RUNNING:
    case Step::VACATE_PENDING:
    case Step::RESUME_PENDING:
        if (enqueue_step_running(step)) return;
        break;
    case Step::REMOVE_PENDING:
    case Step::COMPLETED:
    case Step::REMOVED:
    case Step::CANCELED:
    case Step::NOTRUN:
        if (enqueue_step_completed(step, 0)) return;
        break;
    case Step::TERMINATED: enqueue_step_terminated(step); return;
    case Step::HOLD: GN_EXCEPT("Step %s cannot be enqueued hold.", id);
    case Step::DEFERRED: GN_EXCEPT("Step %s cannot be enqueued deferred.", id);
    case Step::NOTQUEUED:
        leave_queued_queues(step);
        add_to_user(step);
        if (!step->class_rec->not_queued_steps.insert(step))
            GN_EXCEPT("Step %s already in class not queued queue.", id);
        break;
    case Step::PREEMPTED:
    case Step::PREEMPT_PENDING: enqueue_step_preempted(step); break;
    default: GN_EXCEPT("Step %s has been enqueued in unrecognizable state %d.", id, step->state_code);
    }

    // A torus step is counted in the state its placement gave it, the one in which dequeue_step
    // counts it out again; a terminated step is never dequeued and not counted.
    if (step->job_type == Step::TORUS_JOB && mh_manager) mh_manager->incrementMhJobCounts(step->state_code);
    if (step->state_code != step->queued_state) {
        struct timeval now;
        gettimeofday(&now, nullptr);
        step->state_change_tv.tv_sec = static_cast<int32_t>(now.tv_sec);
        step->state_change_tv.tv_usec = static_cast<int32_t>(now.tv_usec);
    }
    step->queued_state = step->state_code;
}

void cm::dequeue_step(cmStep* step) {
    const char* id = step->id().c_str();
    dprintfx(D_FULLDEBUG, "dequeue_step %s.\n", id);
    dequeue_step_reservation(step);
    if (step->job_type == Step::TORUS_JOB && mh_manager) mh_manager->decrementMhJobCounts(step->state_code);

    switch (step->state_code) {
    case Step::IDLE:
        if (!(step->cm_flags & cmStep::QUEUED)) GN_EXCEPT("Step %s IDLE and QUEUED_STEP flag is not on.", id);
        if (AssignedQueue.dequeue(step)) {
            step->decrement_count();
            step->removeMachines();
            step->run_mach_count = 0;
        }
        if (global_route(step)) waiting_queue_by(*this, step, false);
        if (!step->class_rec->idle_steps.remove(step)) GN_EXCEPT("Step %s not in class queue.", id);
        step->uclass->decrementStepsIdle();
        break;
    case Step::PENDING:
    case Step::STARTING:
    case Step::RESUME_PENDING: {
        if (step->state_code != Step::RESUME_PENDING) step->uclass->decrementStepsIdle();
        if (step->run_mach_count == 0) GN_EXCEPT("No processors assigned to pending step %s", id);
        running_amounts_by(step, -1);
        cmMachine* m = queue_machine(step);
        if (!m || !m->dequeue_pending(step)) GN_EXCEPT("Step %s not in pending queue.", id);
        break;
    }
    case Step::RUNNING:
    case Step::VACATE_PENDING: {
        if (step->run_mach_count == 0) GN_EXCEPT("No processors assigned to running step %s", id);
        running_amounts_by(step, -1);
        step->user_rec->running_count--;
        step->group_rec->running_steps--;
        cmMachine* m = queue_machine(step);
        if (!m || !m->dequeue_running(step)) GN_EXCEPT("Step %s not in running queue.", id);
        break;
    }
    case Step::REMOVE_PENDING:
    case Step::COMPLETED:
    case Step::REMOVED:
    case Step::CANCELED:
    case Step::NOTRUN:
        if (!dequeue_completed(step)) GN_EXCEPT("Step %s not in completed queue.", id);
        break;
    case Step::TERMINATED: GN_EXCEPT("Step %s already terminated.", id);
    case Step::HOLD:
        if (!dequeue_hold(step)) GN_EXCEPT("Step %s not in hold queue.", id);
        step->changeState(Step::IDLE);
        break;
    case Step::DEFERRED:
        if (!DeferredQueue.dequeue(step)) GN_EXCEPT("Step %s not in deferred queue.", id);
        step->changeState(Step::IDLE);
        break;
    case Step::NOTQUEUED:
        if (step->cm_flags & cmStep::QUEUED) GN_EXCEPT("Step %s NOTQUEUED with QUEUED_STEP flag on.", id);
        if (!step->class_rec->not_queued_steps.remove(step)) GN_EXCEPT("Step %s not in class not queued queue.", id);
        step->cm_flags |= cmStep::RESCAN;
        step->changeState(Step::IDLE);
        break;
    case Step::PREEMPT_PENDING:
        if (cmStep::backfillRuns()) running_amounts_by(step, -1);
        dequeue_preempted(step);
        break;
    case Step::PREEMPTED: dequeue_preempted(step); break;
    default: break;
    }
}

void cm::enqueue_step_idle(cmStep* step) {
    const char* id = step->id().c_str();
    StepVars* vars = step->stepVars();
    int32_t start_date = vars ? vars->start_date : 0;
    time_t now = Clock::time();

    if (step->flags & cmStep::HOLDS) {
        dprintfx(D_FULLDEBUG, "Step %s enqueued HOLD\n", id);
        step->changeState(Step::HOLD);
        if (!enqueue_hold(step)) GN_EXCEPT("Step %s already in hold queue.", id);
    } else if (start_date != 0 && start_date > now) {
        step->deferred_start_date = start_date;
        dprintfx(D_FULLDEBUG, "Step %s enqueued DEFERRED,start time %d\n", id, start_date);
        step->changeState(Step::DEFERRED);
        if (!DeferredQueue.enqueue(step)) GN_EXCEPT("Step %s already in deferred queue.", id);
    } else {
        step->deferred_start_date = 0;
        bool admitted = (step->cm_flags & cmStep::QUEUED) != 0;
        if (admitted && !(step->flags & Step::SCHEDD_DOWN)) {
            if (step->state_code != step->queued_state) step->cm_flags |= cmStep::RESCAN;
            if (step->cm_flags & cmStep::RESCAN) mark_rescan(step);
            step->uclass->incrementStepsIdle();
            if (global_route(step)) waiting_queue_by(*this, step, true);
            if (!step->class_rec->idle_steps.insert(step)) GN_EXCEPT("Step %s already in class queue.", id);
        } else {
            if (admitted) {
                // An admitted step whose job-queue daemon is down gives its slot back and waits
                // in the not queued queues.
                leave_queued_queues(step);
                add_to_user(step);
            }
            if (!step->class_rec->not_queued_steps.insert(step))
                GN_EXCEPT("Step %s already in class not queued queue.", id);
            dprintfx(D_FULLDEBUG, "Step %s enqueued NOTQUEUED\n", id);
        }
    }

    // The machines of the step's last placement go, unless it keeps them for a start after
    // preemption or for its top dog. The release gives back first: it reads the mark that
    // the step's counts were given back at preemption, which is cleared afterwards.
    if (!step->first_machine && !first_counted(step)) {
        step->run_mach_count = 0;
        clear_completion(step);
    } else if (!step->start_pending && !step->top_dog && has_machines(step)) {
        if (step->vacated) {
            // A vacated step drops its torus partition and takes its idle form again.
            step->mhPartition(nullptr);
            step->transformStep();
            step->vacated = 0;
        }
        step->decrement_count();
        if (step->mh_partition) {
            step->mhPartition(nullptr);
            step->transformStep();
            step->mh_resources_held = false;
        }
        step->removeMachines();
        step->run_mach_count = 0;
    }

    step->preempted_resources_released = false;
    check_maxrunning(step);

    if (step->state_code == Step::IDLE) {
        if (!(step->cm_flags & cmStep::QUEUED)) step->changeState(Step::NOTQUEUED);
    } else if (step->cm_flags & cmStep::QUEUED) {
        leave_queued_queues(step);
        add_to_user(step);
    } else if (step->flags & cmStep::LIMIT_HOLDS) {
        leave_not_queued_queues(step);
        step->flags &= ~cmStep::LIMIT_HOLDS;
        add_to_user(step);
    }
}

// ---------------------------------------------------------------------------------------------
// Fast-path and global wait queues

namespace {

// The insertion into the fast-path or global wait queue, which marks the queue for the
// position refresh, and the removal, which clears the step's waiting-queue kind and position.
void enter_waiting(cm& c, BTreeManager<cmStep, cmStep>& q, cmStep* step, int bit, const char* fn, const char* queue,
                   const char* present) {
    count_line(fn, "before enqueue", queue, q.count());
    if (!q.enqueue(step, nullptr)) GN_EXCEPT(present, step->id().c_str());
    set_dirty(c, bit);
    count_line(fn, "after enqueue", queue, q.count());
}

void leave_waiting(BTreeManager<cmStep, cmStep>& q, cmStep* step, const char* fn, const char* queue,
                   const char* absent) {
    count_line(fn, "before dequeue", queue, q.count());
    if (!q.dequeue(step)) GN_EXCEPT(absent, step->id().c_str());
    set_waiting_queue(step, 0, 0, fn);
    count_line(fn, "after dequeue", queue, q.count());
}

}  // namespace

void cm::enqueue_fastpath(cmStep* step) {
    enter_waiting(*this, fastpath, step, 4, "void cm::enqueue_fastpath(cmStep*)", "fastpath",
                  "Step %s already in fastpath queue.");
}

void cm::enqueue_globalwait(cmStep* step) {
    enter_waiting(*this, globalwaitpath, step, 2, "void cm::enqueue_globalwait(cmStep*)", "globalwaitpath",
                  "Step %s already in global wait queue.");
}

void cm::dequeue_fastpath(cmStep* step) {
    leave_waiting(fastpath, step, "void cm::dequeue_fastpath(cmStep*)", "fastpath", "Step %s not in fastpath queue.");
}

void cm::dequeue_globalwait(cmStep* step) {
    leave_waiting(globalwaitpath, step, "void cm::dequeue_globalwait(cmStep*)", "globalwaitpath",
                  "Step %s not in global wait queue.");
}

// ---------------------------------------------------------------------------------------------
// Preempted queues

void cm::enqueue_systempreempted(cmStep* step) {
    dprintfx(D_FULLDEBUG, "enqueue_systempreempted:  systempreemptedpath count is %d.\n", systempreemptedpath.count());
    if (!systempreemptedpath.enqueue(step, nullptr))
        GN_EXCEPT("Step %s already in system preempted queue.", step->id().c_str());
    set_dirty(*this, 1);
    dprintfx(D_FULLDEBUG, "enqueue_systempreempted:  after enqueue, systempreemptedpath.count is %d\n",
             systempreemptedpath.count());
    preempted_counts_by(step, true, 1, "enqueue_systempreempted");
}

void cm::enqueue_userpreempted(cmStep* step) {
    dprintfx(D_FULLDEBUG, "enqueue_userpreempted:  userpreemptedpath count is %d.\n", userpreemptedpath.count());
    string key = step->id();
    if (!userpreemptedpath.enqueue(step, &key)) GN_EXCEPT("Step %s already in user preempted queue.", key.c_str());
    dprintfx(D_FULLDEBUG, "enqueue_userpreempted:  after enqueue, userpreemptedpath.count is %d\n",
             userpreemptedpath.count());
    preempted_counts_by(step, false, 1, "enqueue_userpreempted");
}

void cm::enqueue_step_system_preempted(cmStep* step) {
    dprintfx(D_FULLDEBUG, "Step %s enqueued system preempted\n", step->id().c_str());
    enqueue_systempreempted(step);
}

void cm::enqueue_step_user_preempted(cmStep* step) {
    dprintfx(D_FULLDEBUG, "Step %s enqueued user preempted\n", step->id().c_str());
    enqueue_userpreempted(step);
}

int cm::dequeue_systempreempted(cmStep* step) {
    dprintfx(D_FULLDEBUG, "dequeue_systempreempted:  systempreemptedpath count is %d.\n", systempreemptedpath.count());
    int removed = systempreemptedpath.dequeue(step);
    dprintfx(D_FULLDEBUG, "dequeue_systempreempted:  systempreemptedpath.dequeue returned %d.\n", removed);
    dprintfx(D_FULLDEBUG, "dequeue_systempreempted:  systempreemptedpath count is %d.\n", systempreemptedpath.count());
    if (!removed) return 0;
    preempted_counts_by(step, true, -1, "dequeue_systempreempted");
    set_waiting_queue(step, 0, 0, "int cm::dequeue_systempreempted(cmStep*)");
    return 1;
}

int cm::dequeue_userpreempted(cmStep* step) {
    dprintfx(D_FULLDEBUG, "dequeue_userpreempted:  userpreemptedpath count is %d.\n", userpreemptedpath.count());
    string key = step->id();
    int removed = userpreemptedpath.dequeue(&key);
    dprintfx(D_FULLDEBUG, "dequeue_userpreempted:  userpreemptedpath.dequeue returned %d.\n", removed);
    dprintfx(D_FULLDEBUG, "dequeue_userpreempted:  userpreemptedpath count is %d.\n", userpreemptedpath.count());
    if (!removed) return 0;
    preempted_counts_by(step, false, -1, "dequeue_userpreempted");
    return 1;
}

void cm::dequeue_preempted(cmStep* step) {
    preempted_initiators_by(step, -1, "void cm::dequeue_preempted(cmStep*)", "dequeue_preempted");
    if (dequeue_systempreempted(step)) return;
    dprintfx(D_FULLDEBUG, "dequeue_systempreempted returned 0, step not found\n");
    if (dequeue_userpreempted(step)) return;
    dprintfx(D_FULLDEBUG, "dequeue_userpreempted returned 0, step not found\n");
    GN_EXCEPT("Step %s not found in systempreempted or userpreempted queues.", step->id().c_str());
}

// ---------------------------------------------------------------------------------------------
// Hold, completed and minimum paths

namespace {

int path_insert(BTreePath<cmStep, cmStep>& path, cmStep* step) {
    if (path.locate_value(path.list, step)) return 0;
    return path.insert_element(path.list, step) ? 1 : 0;
}

bool path_remove(BTreePath<cmStep, cmStep>& path, cmStep* step) {
    return path.locate_value(path.list, step) && path.delete_element(path.list);
}

}  // namespace

int cm::enqueue_hold(cmStep* step) { return path_insert(holdpath, step); }
int cm::enqueue_completed(cmStep* step) { return path_insert(completedpath, step); }
int cm::enqueue_minimum(cmStep* step) { return path_insert(minimumpath, step); }
bool cm::dequeue_hold(cmStep* step) { return path_remove(holdpath, step); }
bool cm::dequeue_completed(cmStep* step) { return path_remove(completedpath, step); }
bool cm::dequeue_minimum(cmStep* step) { return path_remove(minimumpath, step); }

// ---------------------------------------------------------------------------------------------
// Placements

int cm::enqueue_step_running(cmStep* step) {
    const char* id = step->id().c_str();
    bool running = step->state_code == Step::RUNNING || step->state_code == Step::VACATE_PENDING;
    dprintfx(D_FULLDEBUG, running ? "Step %s enqueued RUNNING\n" : "Step %s enqueued PENDING\n", id);

    bool counted = first_counted(step) != nullptr;
    if (!first_node_has_machines(step)) {
        if (!counted) {
            discard(*this, step);
            return 1;
        }
        if (!has_machines(step)) GN_EXCEPT("No machines assigned to pending or running step %s.", id);
    }
    if (!counted) {
        step->increment_count();
        clear_completion(step);
    } else if (step->preempted_resources_released && !cmStep::backfillRuns()) {
        // A counted step whose counts were given back at its preemption is charged again as it
        // resumes; the charge knows the resume and clears the mark.
        step->increment_count();
    } else if (step->preempted_resources_released && step->state_code == Step::RESUME_PENDING) {
        // Under the backfill scheduler the resume charged the step again already; a step that
        // leaves its preemption otherwise gives its preempted tasks back with its release.
        step->leavePreemptedTasks();
    }
    running_amounts_by(step, 1);
    step->preempted_resources_released = false;

    cmMachine* m = first_counted(step);
    if (!m) GN_EXCEPT("No machines assigned to pending or running step %s.", id);
    if (running) {
        if (!m->enqueue_running(step)) GN_EXCEPT("Step %s already in running queue.", id);
        step->user_rec->running_count++;
        step->group_rec->running_steps++;
        if (Job* j = step->job()) {
            string key = string("machine.") + step->step_name;
            dprintfx(D_FULLDEBUG, "Adding to job attributes %s and %s\n", key.c_str(), m->name().c_str());
            j->addAttribute(key, Element::allocate_string(m->name()));
        }
    } else if (!m->enqueue_pending(step)) {
        GN_EXCEPT("Step %s already in pending queue.", id);
    }
    return 0;
}

void cm::enqueue_step_preempted(cmStep* step) {
    if (!first_node_has_machines(step)) {
        if (!first_counted(step)) {
            discard(*this, step);
            return;
        }
        GN_EXCEPT("No machines assigned to pending or running step %s.", step->id().c_str());
    }
    bool counted_before = first_counted(step) != nullptr;
    if (!counted_before) {
        step->increment_count();
        clear_completion(step);
    }
    preempted_initiators_by(step, 1, "void cm::enqueue_step_preempted(cmStep*)", "enqueue_step_preempted");
    if (cmStep::backfillRuns() && counted_before) running_amounts_by(step, 1);
    if (step->preemptingStepId.empty())
        enqueue_step_user_preempted(step);
    else
        enqueue_step_system_preempted(step);
}

int cm::enqueue_step_completed(cmStep* step, int nested) {
    static const char* const fn = "int cm::enqueue_step_completed(cmStep*, int)";
    const char* id = step->id().c_str();
    switch (step->state_code) {
    case Step::REMOVE_PENDING:
        dprintfx(D_FULLDEBUG, "Step %s enqueued REMOVE_PENDING\n", id);
        step->Step::completion_code = 1001;
        step->setExitCodeForDstgSteps();
        break;
    case Step::COMPLETED:
        dprintfx(D_FULLDEBUG, "Step %s enqueued COMPLETED; completion code %d\n", id, step->Step::completion_code);
        if (step->queued_state == Step::COMPLETED) {
            dprintfx(D_ALWAYS, "Step %s already COMPLETED\n", id);
            return 1;
        }
        break;
    case Step::REMOVED:
    case Step::CANCELED:
        dprintfx(D_FULLDEBUG,
                 step->state_code == Step::REMOVED ? "Step %s enqueued REMOVED\n" : "Step %s enqueued CANCELED\n", id);
        step->Step::completion_code = 1001;
        step->setExitCodeForDstgSteps();
        break;
    default:
        dprintfx(D_FULLDEBUG, "Step %s enqueued NOTRUN\n", id);
        step->Step::completion_code = 1002;
        step->setExitCodeForDstgSteps();
        break;
    }

    bool counted = first_counted(step) != nullptr;
    bool machines = has_machines(step);
    bool restore = cmStep::backfillRuns() && (step->cm_flags & cmStep::REAL_RESOURCES) && counted && machines &&
                   step->previous_state != Step::PREEMPTED && !step->preempted_resources_released;

    if (step->state_code == Step::REMOVE_PENDING) {
        // The step keeps its machines until its job-queue daemon confirms the removal.
        if (!enqueue_completed(step)) GN_EXCEPT("Step %s already in completed queue.", id);
        if (!(step->cm_flags & cmStep::QUEUED)) {
            if ((step->flags & Step::DEPENDENCY) && !(step->flags & cmStep::LIMIT_HOLDS))
                uncount_dependent(step);
            else
                step->flags &= ~cmStep::LIMIT_HOLDS;
        } else {
            leave_queued_queues(step);
            add_to_user(step);
        }
        if (restore) running_amounts_by(step, 1);
        return 0;
    }

    if (counted && machines) {
        if (default_scheduler(*this)) {
            for (int i = 0; i < step->run_mach_count; i++) {
                cmMachine* m = step->run_mach[i];
                if (!m) continue;
                m->writeLockMachine(fn);
                dprintfx(D_FULLDEBUG, "set machine rescan in machine %s \n", m->name().c_str());
                reset_runclass_scans(m->runClasses());
                m->releaseMachine(fn);
            }
        }
        if (restore && step->previous_state == Step::REMOVE_PENDING) running_amounts_by(step, -1);
        step->decrement_count();
        step->removeMachines();
    }
    step->run_mach_count = 0;

    // A step named by a letter (first byte above 0x40) records its return code in its job, for
    // the dependencies of the job's later steps.
    if (!step->step_name.empty() && static_cast<unsigned char>(step->step_name.c_str()[0]) > 0x40) {
        int rc = Step::returnCode(step->Step::completion_code);
        if (Job* j = step->job()) j->addAttribute(step->step_name, Element::allocate_int(rc));
        dprintfx(D_SCHED, "step %s is COMPLETED, step name is %s, wait status is %x (hex), rc is %d\n", id,
                 step->step_name.c_str(), static_cast<unsigned>(step->Step::completion_code), rc);
        if (!nested) {
            // The later steps of the job that wait on a dependency are evaluated again.
            std::vector<cmStep*> all = steps_in_order(step->job());
            size_t at = 0;
            while (at < all.size() && strcmpx(all[at]->id().c_str(), id) != 0) at++;
            if (at == all.size()) GN_EXCEPT("Sustaining step %s cannot be found.", id);
            std::vector<cmStep*> requeue;
            for (size_t k = at + 1; k < all.size(); k++) {
                cmStep* c = all[k];
                dprintfx(D_LOCK, " LOCK: Requested lock for step %s in cm::enqueue_step_completed\n", c->id().c_str());
                c->writeLock(fn, __LINE__);
                dprintfx(D_LOCK, " LOCK: Acquired lock for step %s in cm::enqueue_step_completed\n", c->id().c_str());
                bool dependent = (c->flags & Step::DEPENDENCY) != 0;
                if (dependent && c->state_code == Step::IDLE)
                    GN_EXCEPT("Dependent step %s is IDLE and should be NOTQUEUED.", c->id().c_str());
                if (dependent && c->state_code == Step::NOTQUEUED) {
                    if (!(c->flags & cmStep::LIMIT_HOLDS))
                        uncount_dependent(c);
                    else
                        c->queued_time = static_cast<int32_t>(time(nullptr));
                    dequeue_step(c);
                    leave_not_queued_queues(c);
                    c->flags &= ~cmStep::LIMIT_HOLDS;
                    c->get_ref(fn);
                    requeue.push_back(c);
                }
                c->unLock(fn, __LINE__);
            }
            for (cmStep* c : requeue) {
                c->writeLock(fn, __LINE__);
                add_to_user(c);
                if (ended_without_run(c->state_code))
                    enqueue_step_completed(c, 1);
                else
                    enqueue_step(c);
                c->unLock(fn, __LINE__);
                c->rel_ref(fn);
            }
        }
    }

    if (!enqueue_completed(step)) GN_EXCEPT("Step %s already in completed queue.", id);
    if (step->cm_flags & cmStep::QUEUED) {
        leave_queued_queues(step);
        add_to_user(step);
    } else {
        step->flags &= ~cmStep::LIMIT_HOLDS;
    }
    check_maxrunning(step);
    if (step->completion_date == 0) step->completion_date = static_cast<int32_t>(Clock::time());
    if (!(step->cm_flags & cmStep::IN_JOB)) GN_EXCEPT("Step %s not active in job.", id);
    step->cm_flags &= ~cmStep::IN_JOB;
    step->cm_job->job_completed();
    return 0;
}

void cm::enqueue_step_terminated(cmStep* step) {
    static const char* const fn = "void cm::enqueue_step_terminated(cmStep*)";
    const char* id = step->id().c_str();
    dprintfx(D_FULLDEBUG | D_STEP, "Step %s enqueued TERMINATED\n", id);
    dprintfx(D_STEP, "enqueue_step_terminated(%s): removing step from global_steppath.\n", id);
    // The trees below hold references: the caller's keeps the step alive to the end.
    dprintfx(D_LOCK, "%s: Attempting to acquire lock for global_steppath\n", fn);
    string key = step->id();
    if (!global_steppath.dequeue(&key)) GN_EXCEPT("Step %s not in global_steppath.", id);
    dprintfx(D_LOCK, "%s: Acquired, and released lock for global_steppath\n", fn);

    if (first_counted(step)) {
        step->decrement_count();
        step->removeMachines();
    }
    step->run_mach_count = 0;
    if (step->cm_flags & cmStep::IN_JOB) {
        step->cm_flags &= ~cmStep::IN_JOB;
        step->cm_job->job_completed();
    }
    dprintfx(D_STEP, "enqueue_step_terminated(%s): purging step transactions.\n", id);
    step->purgeTransActions();

    if (!(step->cm_flags & cmStep::QUEUED)) {
        dprintfx(D_STEP, "enqueue_step_terminated(%s): removing step from user and group notqueued queues.\n", id);
        leave_not_queued_queues(step);
        step->flags &= ~cmStep::LIMIT_HOLDS;
    } else {
        dprintfx(D_STEP, "enqueue_step_terminated(%s): removing step from user and group queues.\n", id);
        leave_queued_queues(step);
        unqueue_step(step);
    }
    step->user_rec->total_steps--;
    step->group_rec->total_steps--;

    dprintfx(D_STEP, "enqueue_step_terminated(%s): removing step from schedd_steppath.\n", id);
    if (!step->schedd_machine->schedd_steppath.dequeue(step)) GN_EXCEPT("Step %s not in schedd queue.", id);
    if (!step->requested_reservation_id.empty() && orphanpath.dequeue(step))
        dprintfx(D_RESERVATION,
                 "RES: enqueue_step_terminated: Step %s(requested_reservation_id=%s) has been removed from the "
                 "orphanpath.\n",
                 id, step->requested_reservation_id.c_str());
    step->cm_job->job_terminated();
}

// ---------------------------------------------------------------------------------------------
// Listings and waiting-queue positions

void cm::show_queues(cmStep* step) {
    const char* u = owner_name(step->user_rec ? step->user_rec->name : nullptr);
    const char* g = owner_name(step->group_rec ? step->group_rec->name : nullptr);
    const char* c = step->class_rec ? step->class_rec->className() : "";
    show_record(step->uclass, "User", u, c);
    show_record(step->gclass, "Group", g, c);
    string h;
    dprintfToBuf(h, D_LIMITS, "\t\tClass %s waiting queue\n", c);
    show_tree(step->class_rec->idle_steps, h);
    dprintfToBuf(h, D_LIMITS, "\t\tClass %s not queued queue\n", c);
    show_tree(step->class_rec->not_queued_steps, h);
}

void cm::show_queues_usergroup() {
    SimpleVector<BT_Path::PList> users(0, 5);
    for (void* e = userpath.locate_first(users); e; e = userpath.locate_next(users)) {
        UserRec* u = static_cast<UserRec*>(e);
        show_records(u->uclass_path, "User", owner_name(u->name));
    }
    SimpleVector<BT_Path::PList> groups(0, 5);
    for (void* e = grouppath.locate_first(groups); e; e = grouppath.locate_next(groups)) {
        GroupRec* g = static_cast<GroupRec*>(e);
        show_records(g->gclass_path, "Group", owner_name(g->name));
    }
}

void cm::update_queue_info() {
    static const char* const fn = "void cm::update_queue_info()";
    gn_lock_read(queue_dirty_flags_lock, fn, "queue_dirty_flags");
    int dirty = queue_dirty_flags;
    gn_lock_release(queue_dirty_flags_lock, fn, "queue_dirty_flags");
    if (!dirty) return;
    gn_lock_write(queue_dirty_flags_lock, fn, "queue_dirty_flags");
    struct Queue {
        int bit;
        BTreeManager<cmStep, cmStep>* tree;
    } queues[] = {{1, &systempreemptedpath}, {2, &globalwaitpath}, {4, &fastpath}};
    for (Queue& q : queues) {
        if (!(queue_dirty_flags & q.bit)) continue;
        int kind = q.bit;
        int position = 1;
        q.tree->scan(&cm::set_queue_info, &kind, &position);
        queue_dirty_flags &= ~q.bit;
    }
    gn_lock_release(queue_dirty_flags_lock, fn, "queue_dirty_flags");
}

void cm::set_queue_info(cmStep* step, void* kind, void* counter) {
    if (!step || !kind || !counter)
        GN_EXCEPT("Invalid entry to set_queue_info(%p %p %p).", static_cast<void*>(step), kind, counter);
    int& position = *static_cast<int*>(counter);
    set_waiting_queue(step, *static_cast<int*>(kind), position,
                      "static void cm::set_queue_info(cmStep*, void*, void*)");
    position++;
}

void cm::set_rescan_on(cmStep* step, void* skip, void* third) {
    static const char* const fn = "static void cm::set_rescan_on(cmStep*, void*, void*)";
    if (!step || third) GN_EXCEPT("Invalid entry to set_rescan_on (%p %p %p).", static_cast<void*>(step), skip, third);
    if (step == skip) return;
    step->writeLock(fn, __LINE__);
    if (step->state_code == Step::IDLE) {
        dprintfx(D_SCHED, "Rescan needed for step %s\n", step->id().c_str());
        cm::thecm->mark_rescan(step);
    }
    step->unLock(fn, __LINE__);
}
