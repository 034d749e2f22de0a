// cm: admission of Idle steps under the queued and idle limits of their user, group and
// class-user record. An admitted step holds an admission slot (cmStep::QUEUED) and waits in the
// system queues; a refused one waits in the not queued queues with the reason bits of the
// records that refused it, which take it in again once they have room (the record passes of
// cm/model/UserRec.cpp, cm/model/GroupRec.cpp and cm/model/ClassRec.cpp end in addmax_step). A step's
// job-internal dependency is resolved before its admission. Also here: the entry of a new step,
// the reconciliation of a step that its job-queue daemon sends again, and the rescan that a
// freed running slot triggers.
//
// The callers hold "Update Queues" and the step's write lock, except where an operation takes
// the step's lock itself; other steps are write-locked here one at a time while their keys or
// rescan marks change.

#include <ctime>
#include <utility>
#include <vector>

#include "cm/model/ClassRec.h"
#include "cm/backfill/DstgSchedHelper.h"
#include "cm/model/GroupRec.h"
#include "cm/model/Queues.h"
#include "cm/sched/Scheduler.h"
#include "cm/protocol/StepOrders.h"
#include "cm/model/UserRec.h"
#include "cm/core/cm.h"
#include "cm/model/cmJob.h"
#include "cm/model/cmMachine.h"
#include "cm/model/cmStep.h"
#include "config/Expr.h"
#include "config/ExprText.h"
#include "log/dprintf.h"
#include "log/gnexcept.h"

namespace {

enum Dependency { RESOLVED, UNDETERMINED, NOT_RUNNABLE };

// The current time in ctime form, without its line end.
string ctime_text(time_t t) {
    char buf[32];
    string out(ctime_r(&t, buf) ? buf : "");
    while (out.length() > 0 && out.c_str()[out.length() - 1] == '\n') out = out.substr(0, out.length() - 1);
    return out;
}

// The SYSPRIO of a step freshly evaluated into its last computed value, and its sort key moved
// on when the value changed.
void refresh_sysprio(cmStep* s) {
    int prio = s->calculate_sysprio();
    s->sysprio = prio;
    if (prio != s->q_sysprio) {
        s->prev_q_sysprio = s->q_sysprio;
        s->q_sysprio = prio;
    }
}

// The steps of a class-user queued queue, in its order.
std::vector<cmStep*> in_order(StepTree& t) {
    std::vector<cmStep*> out;
    SimpleVector<BT_Path::PList> own(0, 5);
    for (void* e = t.path.locate_first(own); e; e = t.path.locate_next(own)) out.push_back(static_cast<cmStep*>(e));
    return out;
}

}  // namespace

void rescan_queued(BTreePath<AuxClassRec, char>& records, cmStep* skip) {
    SimpleVector<BT_Path::PList> walk(0, 5);
    for (void* r = records.locate_first(walk); r; r = records.locate_next(walk))
        for (cmStep* s : in_order(static_cast<AuxClassRec*>(r)->idle_steps)) cm::set_rescan_on(s, skip, nullptr);
}

// ---------------------------------------------------------------------------------------------
// Admission

namespace {

// The job-internal dependency of a step that carries the dependency mark. The user's text is
// one parenthesised sub-expression of the statement: a text that is not one expression by itself
// is refused and cannot be evaluated, so it keeps the step waiting as dependent.
Dependency resolve_dependency(cmStep* step) {
    const char* id = step->id().c_str();
    if (step->cm_flags & cmStep::QUEUED) GN_EXCEPT("Unresolved dependent step %s was queued.", id);
    int result = 1;
    bool evaluated = true;
    if (!step->dependency.empty()) {
        ExprText text;
        text.format("DEPENDENCY = %s", step->dependency.c_str());
        dprintfx(D_FULLDEBUG, "Step %s has dependency %s \n", id, text.text());
        Expr* expr = text.scan();
        evaluated = expr && evaluate_bool(expr, &result, step->job(), step, nullptr) >= 0;
        if (expr) free_expr(expr);
    }
    if (evaluated && result) {
        step->flags &= ~Step::DEPENDENCY;
        dprintfx(D_FULLDEBUG, "Step %s to be queued; dependency TRUE\n", id);
        return RESOLVED;
    }
    if (!evaluated && result) {
        dprintfx(D_FULLDEBUG, "Step %s not queued; dependency cannot yet be determined\n", id);
        return UNDETERMINED;
    }
    step->changeState(Step::NOTRUN);
    if (Job* j = step->job()) j->addAttribute(string("machine.") + step->step_name, Element::allocate_string(string()));
    step->flags &= ~Step::DEPENDENCY;
    string message;
    dprintfToBuf(message, D_CATALOG | D_ALWAYS, 30, 19,
                 "%s: 2544-869 Step %s was marked \"not runnable\" at %s due to dependency.\n", dprintf_command(), id,
                 ctime_text(time(nullptr)).c_str());
    step->messages(message);
    step->schedd_machine->queueToSchedd(new JobNotRunCommand(step));
    dprintfx(D_FULLDEBUG, "Step %s not run; dependency FALSE\n", id);
    enter_not_queued_queues(step);
    return NOT_RUNNABLE;
}

bool idle_or_preempted(const cmStep* s) {
    return s->state_code == Step::IDLE || s->state_code == Step::PREEMPTED || s->state_code == Step::PREEMPT_PENDING;
}

// The step enters its class-user queued queue, ordered by the user's own priorities, and the
// sort keys of the user's steps in the class are handed out again in that order: the step
// exchanges keys with each earlier step that the system order puts after it, and with each
// later Idle step that the system order puts before it. The steps moved leave their system
// queues and class-group queued queue for the exchange and go back to them afterwards; the new
// step itself is enqueued by the caller.
void place_in_user_order(cm& c, cmStep* step) {
    static const char* const fn = "void cm::add_to_user(cmStep*)";
    StepTree& mine = step->uclass->idle_steps;
    if (!mine.insert(step)) GN_EXCEPT("Step %s already in user class queue.", step->id().c_str());
    // The neighbours are looked up by rank in the user's queue, which the exchanges below leave
    // as it is: they change only the system keys, which that queue does not sort by.
    const int32_t at = mine.path.rank(mine.path.list);
    if (at < 0) GN_EXCEPT("Step %s not found in user class queue.", step->id().c_str());
    SimpleVector<BT_Path::PList> walk(0, 5);
    dprintfx(D_FULLDEBUG, "New step id - %s, New StepCnt %d\n", step->id().c_str(), step->StepCnt);

    // A moved step out of its queues, and back.
    auto take_out = [&](cmStep* s) {
        s->writeLock(fn, __LINE__);
        if (!s->gclass->idle_steps.remove(s)) GN_EXCEPT("Step %s not in group class queue.", s->id().c_str());
        if (idle_or_preempted(s)) c.dequeue_step(s);
    };
    auto put_back = [&](cmStep* s) {
        if (s == step) return;
        if (!s->gclass->idle_steps.insert(s)) GN_EXCEPT("Step %s already in group class queue.", s->id().c_str());
        if (idle_or_preempted(s)) c.enqueue_step(s);
        s->unLock(fn, __LINE__);
    };

    if (cmStep* prev = at > 0 ? static_cast<cmStep*>(mine.path.locate_rank(walk, at - 1)) : nullptr) {
        dprintfx(D_FULLDEBUG, "Previous step id - %s, Previous StepCnt %d\n", prev->id().c_str(), prev->StepCnt);
        if (step_prio_compare(prev, step) > 0) {
            dprintfx(D_FULLDEBUG, "Reposition previous steps on system queues\n");
            cmStep* cur = step;
            for (int32_t k = at - 1; k >= 0; k--) {
                cmStep* p = static_cast<cmStep*>(mine.path.locate_rank(walk, k));
                if (!p || step_prio_compare(p, cur) <= 0) break;
                take_out(p);
                c.swap_key(cur, p);
                put_back(cur);
                cur = p;
            }
            put_back(cur);
        }
    }
    if (cmStep* next = static_cast<cmStep*>(mine.path.locate_rank(walk, at + 1))) {
        dprintfx(D_FULLDEBUG, "Next step id - %s, Next StepCnt %d\n", next->id().c_str(), next->StepCnt);
        if (step_prio_compare(next, step) < 0) {
            dprintfx(D_FULLDEBUG, "Reposition following steps on system queues\n");
            cmStep* cur = step;
            for (cmStep* n = next; n; n = static_cast<cmStep*>(mine.path.locate_next(walk))) {
                if (step_prio_compare(n, cur) >= 0) break;
                if (n->state_code != Step::IDLE) continue;
                take_out(n);
                c.swap_key(cur, n);
                put_back(cur);
                cur = n;
            }
            put_back(cur);
        }
    }
    if (!step->gclass->idle_steps.insert(step)) GN_EXCEPT("Step %s already in group class queue.", step->id().c_str());
}

}  // namespace

void cm::add_to_user(cmStep* step) {
    const char* id = step->id().c_str();
    bool queued = (step->cm_flags & cmStep::QUEUED) != 0;
    dprintfx(D_LIMITS, "add_to_user: %s (%s) queued: %d.\n", id, step->stateName(), queued ? 1 : 0);
    UserRec* u = step->user_rec;
    GroupRec* g = step->group_rec;
    AuxClassRec* uc = step->uclass;
    AuxClassRec* gc = step->gclass;
    const char* group_name = g->name ? g->name : "";
    if (uc->idle_steps.contains(step)) GN_EXCEPT("Step %s already in user class queue.", id);
    if (uc->not_queued_steps.contains(step)) GN_EXCEPT("Step %s already in user class not queued queue.", id);
    if (u->total_steps == 0) GN_EXCEPT("User %s step count zero and step %s is queued.", user_rec_name(u), id);
    if (gc->idle_steps.contains(step)) GN_EXCEPT("Step %s already in group class queue.", id);
    if (gc->not_queued_steps.contains(step)) GN_EXCEPT("Step %s already in group class not queued queue.", id);
    if (g->total_steps == 0) GN_EXCEPT("Group %s step count zero and step %s is queued.", group_name, id);

    // Steps that wait outside the system queues, and an Idle step whose job-queue daemon is down.
    switch (step->state_code) {
    case Step::HOLD:
    case Step::DEFERRED:
    case Step::REMOVED:
    case Step::REMOVE_PENDING:
    case Step::CANCELED:
    case Step::NOTRUN:
    case Step::NOTQUEUED:
    case Step::COMPLETED:
        enter_not_queued_queues(step);
        if (queued) unqueue_step(step);
        return;
    case Step::IDLE:
        if (step->flags & Step::SCHEDD_DOWN) {
            enter_not_queued_queues(step);
            if (queued) unqueue_step(step);
            return;
        }
        break;
    default: break;
    }

    if (!DstgSchedHelper::instance()->evaluateDstgDependency(step)) return;
    bool dependent = false;
    if (step->flags & Step::DEPENDENCY) {
        switch (resolve_dependency(step)) {
        case RESOLVED: break;
        case UNDETERMINED: dependent = true; break;
        case NOT_RUNNABLE: return;
        }
    }

    // Admission: a step that holds its slot keeps it; a step that runs, is pending, starting or
    // preempted is taken without tests; an Idle step must pass all three records.
    if (!(step->cm_flags & cmStep::QUEUED) && step->state_code == Step::IDLE) {
        int f = (step->flags & Step::DEPENDENCY) ? 1 : 0;
        if (!(u->test_maxqueued(f) && g->test_maxqueued(f) && uc->test_maxqueued(f))) {
            // Each record is asked again, whatever the others answer, and each that refuses is
            // recorded on the step.
            if (!u->test_maxqueued(f)) {
                dprintfx(D_LIMITS, "Step %s not queued; user %s at max queued.\n", id, user_rec_name(u));
                step->flags |= Step::USER_LIMIT_HOLD;
                u->logCounts();
            }
            if (!g->test_maxqueued(f)) {
                dprintfx(D_LIMITS, "Step %s not queued; group %s at max queued.\n", id, group_name);
                step->flags |= Step::GROUP_LIMIT_HOLD;
                g->logCounts();
            }
            if (!uc->test_maxqueued(f)) {
                dprintfx(D_LIMITS, "Step %s not queued; user %s at max queued for class %s.\n", id, user_rec_name(u),
                         uc->className());
                step->flags |= Step::CLASS_USER_LIMIT_HOLD;
            }
            enter_not_queued_queues(step);
            return;
        }
    }

    if (!(step->cm_flags & cmStep::QUEUED)) {
        step->flags &= ~cmStep::LIMIT_HOLDS;
        u->stepsQueuedBy(1);
        g->stepsQueuedBy(1);
        uc->incrementStepsQueued();
        if (dependent) {
            // Counted as queued, it waits without a slot, as Not Queued, for its dependency.
            enter_not_queued_queues(step);
            u->dependentStepsQueuedBy(1);
            g->dependentStepsQueuedBy(1);
            uc->incrementDependentStepsQueued();
            return;
        }
        step->cm_flags |= cmStep::QUEUED;
        // SYSPRIO is computed once per queue date: again only when the step is admitted later
        // than the date of its last computation.
        if (step->queued_time > step->queue_date) {
            step->queue_date = step->prio_queue_date = step->queued_time;
            step->QDate = static_cast<int>(step->queued_time - start_time);
            refresh_sysprio(step);
            if (dprintf_flag_is_set(D_LIMITS)) {
                dprintfx(D_LIMITS, "\n");
                dprintfx(D_LIMITS, "Queues when setting sysprio in add_to_user:\n");
                show_queues(step);
                dprintfx(D_LIMITS, "\n");
            }
        }
    }
    place_in_user_order(*this, step);
}

void cm::swap_key(cmStep* a, cmStep* b) {
    if ((a->flags & Step::FIXED_PRIORITY) || (b->flags & Step::FIXED_PRIORITY)) return;
    if (a->q_sysprio != b->q_sysprio) {
        a->prev_q_sysprio = a->q_sysprio;
        b->prev_q_sysprio = b->q_sysprio;
        std::swap(a->q_sysprio, b->q_sysprio);
    }
    std::swap(a->prio_queue_date, b->prio_queue_date);
    std::swap(a->StepCnt, b->StepCnt);
}

// ---------------------------------------------------------------------------------------------
// Slots

void cm::unqueue_step(cmStep* step) {
    step->cm_flags &= ~cmStep::QUEUED;
    step->user_rec->stepsQueuedBy(-1);
    step->group_rec->stepsQueuedBy(-1);
    step->uclass->decrementStepsQueued();
    if (step->user_rec->flags & UserRec::AT_MAX_QUEUED) step->user_rec->check_maxqueued_user();
    if (step->group_rec->flags & GroupRec::AT_MAX_QUEUED) step->group_rec->check_maxqueued_group();
    if (step->uclass->limit_hit) step->uclass->check_maxqueued();
}

void cm::addmax_step(cmStep* step) {
    static const char* const fn = "void cm::addmax_step(cmStep*)";
    const char* id = step->id().c_str();
    step->writeLock(fn, __LINE__);
    bool listing = dprintf_flag_is_set(D_LIMITS);
    if (listing) {
        dprintfx(D_LIMITS, "Adding maxqueued step %s to system queues\n", id);
        dprintfx(D_LIMITS, "\n");
        dprintfx(D_LIMITS, "Queues before adding maxqueued step\n");
        show_queues(step);
    }
    dequeue_step(step);
    if (step->state_code != Step::IDLE) GN_EXCEPT("Step %s at max queued and not idle.", id);
    leave_not_queued_queues(step);
    step->flags &= ~cmStep::LIMIT_HOLDS;
    time_t now = time(nullptr);
    step->queue_date = step->prio_queue_date = static_cast<int32_t>(now);
    step->QDate = static_cast<int>(now - start_time);
    refresh_sysprio(step);
    add_to_user(step);
    enqueue_step(step);
    if (listing) {
        dprintfx(D_LIMITS, "\n");
        dprintfx(D_LIMITS, "Queues after adding maxqueued step\n");
        show_queues(step);
        dprintfx(D_LIMITS, "\n");
    }
    step->unLock(fn, __LINE__);
}

// ---------------------------------------------------------------------------------------------
// Running limits

void cm::check_maxrunning(cmStep* step) {
    switch (step->queued_state) {
    case Step::PENDING:
    case Step::STARTING:
    case Step::RUNNING:
    case Step::VACATE_PENDING: break;
    default: return;
    }
    // Each test fires only for the step that brought its count from the limit to one below.
    cmMachine* m = step->schedd_machine;
    if (m && m->steps_scheduled.getReal() + 1 == m->max_jobs_scheduled)
        m->schedd_steppath.scan(&cm::set_rescan_on, step, nullptr);
    UserRec* u = step->user_rec;
    if (u && u->steps_running.getReal() + 1 == u->maxjobs) rescan_queued(u->uclass_path, step);
    GroupRec* g = step->group_rec;
    if (g && g->steps_running.getReal() + 1 == g->max_steps_running) rescan_queued(g->gclass_path, step);
}

// ---------------------------------------------------------------------------------------------
// New and resent steps

void cm::add_step_queue(cmStep* step) {
    static const char* const fn = "void cm::add_step_queue(cmStep*)";
    step->get_ref(fn);
    if (!step->schedd_machine->schedd_steppath.enqueue(step, nullptr))
        GN_EXCEPT("Step %s already in schedd queue.", step->id().c_str());
    bool listing = dprintf_flag_is_set(D_LIMITS);
    if (listing) {
        dprintfx(D_LIMITS, "Adding new step %s to system\n", step->id().c_str());
        dprintfx(D_LIMITS, "Queues before adding new step\n");
        dprintfx(D_LIMITS, "\n");
        show_queues(step);
    }
    step->writeLock(fn, __LINE__);
    add_to_user(step);
    enqueue_step(step);
    step->unLock(fn, __LINE__);
    if (listing) {
        dprintfx(D_LIMITS, "\n");
        dprintfx(D_LIMITS, "Queues after adding new step\n");
        show_queues(step);
        dprintfx(D_LIMITS, "\n");
    }
    step->rel_ref(fn);
}

namespace {

// What a resent copy in state `received` makes of a step in state `current`.
enum Reconcile { NOTHING, REPORT, CHANGE };

Reconcile reconcile(int current, int received) {
    switch (current) {
    case Step::IDLE:
    case Step::COMPLETED:
    case Step::REMOVED:
    case Step::CANCELED:
    case Step::NOTRUN: return REPORT;
    case Step::PENDING: return received == Step::IDLE ? NOTHING : CHANGE;
    case Step::STARTING: return received == Step::IDLE ? REPORT : CHANGE;
    case Step::RUNNING: return received == Step::STARTING || received == Step::IDLE ? REPORT : CHANGE;
    case Step::HOLD:
    case Step::DEFERRED:
    case Step::NOTQUEUED: return received == Step::IDLE ? NOTHING : REPORT;
    default: return NOTHING;
    }
}

// The states of a job-queue daemon's copy, as the central manager takes them.
int32_t normalised(int32_t state) {
    switch (state) {
    case Step::UNEXPANDED: return Step::IDLE;
    case Step::REMOVE_PENDING: return Step::REMOVED;
    case Step::COMPLETE_PENDING:
    case Step::REJECT_PENDING: return Step::RUNNING;
    case Step::PENDING: return Step::STARTING;
    default: return state;
    }
}

}  // namespace

void cm::update_step_queue(cmStep* current, cmStep* received) {
    static const char* const fn = "void cm::update_step_queue(cmStep*, cmStep*)";
    const char* id = current->id().c_str();
    current->writeLock(fn, __LINE__);
    bool down = (current->flags & Step::SCHEDD_DOWN) != 0;
    if (down && current->state_code == Step::IDLE) GN_EXCEPT("Step %s schedd is down but step is IDLE.", id);
    if (down && current->state_code == Step::NOTQUEUED) {
        dequeue_step(current);
        leave_not_queued_queues(current);
        current->flags &= ~cmStep::LIMIT_HOLDS;
        dprintfx(D_FULLDEBUG, "Moving step %s to queued queue.\n", id);
        current->flags &= ~Step::SCHEDD_DOWN;
        add_to_user(current);
        enqueue_step(current);
        work_flag = 1;
    } else {
        current->flags &= ~Step::SCHEDD_DOWN;
    }
    current->cm_flags &= ~cmStep::VERIFY;

    if (current->state_code != Step::REMOVE_PENDING) {
        int32_t state = normalised(received->state_code);
        if (state != received->state_code) received->changeState(state);
        if (state != current->state_code) {
            switch (reconcile(current->state_code, state)) {
            case NOTHING: break;
            case REPORT:
                dprintfx(D_ALWAYS, "Central Manager status (%d) for step %s differs from Schedd status (%d)\n",
                         current->state_code, id, state);
                break;
            case CHANGE:
                if (state == Step::COMPLETED) {
                    current->Step::completion_code = received->Step::completion_code;
                    current->setExitCodeForDstgSteps();
                }
                dprintfx(D_FULLDEBUG, "Changing status of step %s from %d to %d.\n", id, current->state_code, state);
                dequeue_step(current);
                current->changeState(state);
                if (scheduler) scheduler->manage_wallclockqueue(current);
                enqueue_step(current);
                work_flag = 1;
                break;
            }
        }
    }
    current->unLock(fn, __LINE__);
}
