/*
 * Serves three requests that re-sort steps: a new user priority, a favour mark on steps and a
 * favour mark on users. The first two select steps into a vector, with check_step judging them,
 * then take "Update Queues" and have process_step pass a step to changeKey, which takes it out of
 * the sorted structures, alters it, puts it back and orders its job-queue daemon to follow. The
 * third has no key in the step: it takes out a user's steps, flips the mark in the user's record
 * and puts them back. In all three the key may change only while the steps are out, since the
 * structures are sorted by it.
 */
#include "cm/service/PrioCommand.h"

#include <cstdint>
#include <functional>

#include "cm/model/ClassRec.h"
#include "cm/model/UserRec.h"
#include "cm/model/cmJob.h"
#include "cm/model/cmMachine.h"
#include "cm/model/cmShared.h"
#include "cm/model/cmStep.h"
#include "cm/protocol/SendJobMapOutboundTransaction.h"
#include "cm/protocol/StepOrders.h"
#include "config/GnCluster.h"
#include "config/GnConfig.h"
#include "log/dprintf.h"
#include "log/gnexcept.h"
#include "stream/GnStream.h"
#include "trans/GnFavorjobParms.h"
#include "trans/GnFavoruserParms.h"
#include "trans/GnPrioParms.h"
#include "trans/Machine.h"

namespace {

// A step in REMOVE_PENDING counts as gone although its removal is still under way, so neither its
// priority nor its favour mark can be changed any more. The favour-user request does not ask this.
bool endedOrRemoved(int state) {
    switch (state) {
    case Step::COMPLETED:
    case Step::NOTRUN:
    case Step::REMOVED:
    case Step::REMOVE_PENDING:
    case Step::CANCELED: return true;
    default: return false;
    }
}

// The change of one sort key of a step, with its queue dumps' texts: out of the queue of its
// state and its records' trees, `change`, admitted and queued again; then its job-queue daemon
// is sent `order` (or, for a distributed step on a scale-across local cluster, the job's map).
// The caller holds "Update Queues".
void changeKey(cmStep* step, const char* fn, const char* before, const char* title_before, const char* title_after,
               const std::function<void()>& change, const std::function<OutboundTransAction*()>& order) {
    cmShared* c = cmShared::thecm;
    step->writeLock(fn, __LINE__);
    // Read once, so that the dumps before and after the change come as a pair even if the debug
    // flags are altered in between.
    const bool show = dprintf_flag_is_set(D_LIMITS);
    if (show) {
        dprintfx(D_LIMITS, before, step->id().c_str());
        dprintfx(D_LIMITS, "\n");
        dprintfx(D_LIMITS, "%s", title_before);
        c->show_queues(step);
    }
    // Must precede the change: a lookup in a sorted structure follows the key, so with the new key
    // already in the step the search could take another branch and miss it.
    c->dequeue_step(step);
    // The QUEUED mark tells which of the two sets of trees holds the step, so it has to be read
    // before the admission below, which judges the step anew.
    if (step->cm_flags & cmStep::QUEUED) {
        leave_queued_queues(step);
    } else {
        leave_not_queued_queues(step);
        // Judged afresh by the admission.
        step->flags &= ~cmStep::LIMIT_HOLDS;
    }
    // From here to enqueue_step the step is out of its queue and its records' trees. The
    // insertions that follow compare the new key, so they have to come after it.
    change();
    c->add_to_user(step);
    c->enqueue_step(step);
    c->work_flag = 1;
    if (show) {
        dprintfx(D_LIMITS, "\n");
        dprintfx(D_LIMITS, "%s", title_after);
        c->show_queues(step);
        dprintfx(D_LIMITS, "\n");
    }
    cmJob* job = dynamic_cast<cmJob*>(step->job());
    // The cast gives null both for a step without a job and for a job of another class; the code
    // below uses the job without a further test.
    if (!job) GN_EXCEPT("Step %s has no job of the central manager.", step->id().c_str());
    // Taken while the step is still locked, so that the job outlives the unlock: prepareMap and
    // the new transaction use it afterwards. The matching rel_ref is at the end of the function.
    job->get_ref(fn);
    step->unLock(fn, __LINE__);

    GnCluster* cluster = GnConfig::this_cluster;
    OutboundTransAction* t = nullptr;
    // Three things must hold for the map: a configured cluster, its role as a scale-across local
    // one, and a step that was distributed here. Otherwise order() is called, and only now, so
    // that its transaction is built with the new value already in the step.
    if (cluster && cluster->isScaleAcrossLocal() && UserCommand::distributed_here(step))
        t = new SendJobMapOutboundTransaction(job, job->prepareMap(0x3A000069), nullptr);
    else
        t = order();
    // The transaction exists before it is known whether the step has a job-queue machine. Without
    // one there is no queue to hand it to, so it is deleted here; the change in the central
    // manager stands either way.
    if (step->schedd_machine)
        step->schedd_machine->queueToSchedd(t);
    else
        delete t;
    job->rel_ref(fn);
}

// The administrator test of the favour requests: -1 (with the line) for anyone else.
bool refusedAsNoAdministrator(UserCommand& request, const char* line) {
    // True means refused. Only the log line is written here; the callers send the -1 themselves
    // and drop their request record.
    if (request.isAdministrator()) return false;
    dprintfx(D_ALWAYS, "%s", line);
    return true;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Priority

PrioCommand::~PrioCommand() {
    // Tied to the end of the object, not to success, so a refused or undecodable request taps the
    // thread too. By then do_command has given back "Update Queues", which it releases before it
    // returns.
    if (cmShared::thecm) cmShared::thecm->tapNegotiatorThread();
}

// Selects, answers, then changes. The answer goes out before "Update Queues" is requested, so the
// client does not wait for the queues, and a 0 tells it that the selection passed, not that a
// priority has already changed.
void PrioCommand::do_command() {
    static const char fn[] = "virtual void PrioCommand::do_command()";
    static const char where[] = "PrioCommand::do_command";
    dprintfx(D_FULLDEBUG, "Got Prio command\n");
    dprintfx(D_COMMAND, "@@@ Prio\n");
    auto* parms = new GnPrioParms(0);
    // On failure the method leaves without touching the record's reference; after success each way
    // out has to call finish() exactly once.
    if (!receiveRequest(parms, fn, "PrioCommand", "GnPrioParms", "Error found processing Prio command\n")) return;
    auto finish = [&] { parms->rel_ref(fn); };
    if (parms->prio_type != GN_PRIO_ABSOLUTE && parms->prio_type != GN_PRIO_RELATIVE) {
        dprintfx(D_ALWAYS, "Unknown priority command type\n");
        finish();
        return;
    }
    // These fields have to be filled before the scans, because the scans lead to check_step, which
    // names user_name in its refusal, and process_step later computes from request_type and
    // request_value.
    request_type = static_cast<int>(parms->prio_type);
    step_list = parms->stepList;
    job_list = parms->jobList;
    request_value = parms->prio_value;
    user_name = parms->user_name;

    Vector<cmStep*> steps(0, 5);
    if (job_list.size() > 0) scan_cmdjoblist(&steps);
    if (step_list.size() > 0) scan_cmdsteplist(&steps);
    // The flag holds the verdict on the last step examined. With step A refused and then step B
    // allowed it goes 0, 1 and the answer is 0, although check_step turned A away.
    sendReply(permitted ? 0 : -1);
    if (cmShared::thecm) {
        lockUpdateQueues(where);
        process_step_list(&steps);
        releaseUpdateQueues(where);
    } else {
        // Without the central manager's data nothing can be changed, but the references that the
        // selection took on the steps still have to be given back.
        release_refs(&steps);
    }
    steps.clear();
    finish();
}

// Only the owner test clears the flag again. A requester's own step that has already completed is
// turned away with the flag left at 1, so the answer can be 0 while nothing changes.
int PrioCommand::check_step(cmStep* step) {
    step_found = 1;
    permitted = 1;
    if (!may_change(step)) {
        permitted = 0;
        dprintfx(D_ALWAYS, "User %s cannot change priority of step %s\n", user_name.c_str(), step->id().c_str());
        return 0;
    }
    // Tested after the ownership, so a foreign step that has completed is logged and answered as a
    // refusal, not as completed.
    if (endedOrRemoved(step->state_code)) {
        dprintfx(D_ALWAYS, "Step %s is completed or removed\n", step->id().c_str());
        return 0;
    }
    return 1;
}

int PrioCommand::calc_new_prio(int old) {
    // A relative request with old 50 and value 70 gives 120, held to 100; old 30 and value -50
    // gives -20, held to 0. The wide sum matters for large values: 100 + 2147483647 does not fit a
    // signed 32-bit integer, would overflow before the clamp, and here correctly ends as 100. An
    // absolute request ignores the old value.
    int64_t prio = request_type == GN_PRIO_RELATIVE ? static_cast<int64_t>(old) + request_value : request_value;
    if (prio < 0) prio = 0;
    if (prio > 100) prio = 100;
    return static_cast<int>(prio);
}

void PrioCommand::process_step(cmStep* step) {
    static const char fn[] = "virtual void PrioCommand::process_step(cmStep*)";
    // The first lambda reads the old priority and stores the new one inside changeKey, that is
    // under the step's write lock and while the step is out of the queues.
    changeKey(
        step, fn, "Changing prioity of step %s\n", "Queues before changing priority\n",
        "Queues after changing priority\n", [&] { step->prio = calc_new_prio(step->prio); },
        [&]() -> OutboundTransAction* { return new JobPrioCommand(step); });
    dprintfx(D_FULLDEBUG, "Changed priority of step %s to %d\n", step->id().c_str(), step->prio);
}

// ---------------------------------------------------------------------------------------------
// Favour job

OrderJobCommand::~OrderJobCommand() {
    if (cmShared::thecm) cmShared::thecm->tapNegotiatorThread();
}

// The administrator test here stands for the whole request, which is why check_step below asks
// nothing about ownership. Since the 0 is sent before the lists are scanned, a step that is turned
// away shows up only in the log.
void OrderJobCommand::do_command() {
    static const char fn[] = "virtual void OrderJobCommand::do_command()";
    static const char where[] = "OrderJobCommand::do_command";
    dprintfx(D_FULLDEBUG, "Got OrderJob command\n");
    dprintfx(D_COMMAND, "@@@ OrderJob\n");
    auto* parms = new GnFavorjobParms(0);
    if (!receiveRequest(parms, fn, "OrderJobCommand", "GnFavorjobParms", "Error found processing OrderJob command\n"))
        return;
    auto finish = [&] { parms->rel_ref(fn); };
    user_name = parms->user_name;
    if (refusedAsNoAdministrator(*this, "Gantrel administrator must issue ORDER_JOB command\n")) {
        finish();
        sendReply(-1);
        return;
    }
    sendReply(0);
    if (parms->favor_type != GN_FAVOR_JOB && parms->favor_type != GN_UNFAVOR_JOB) {
        dprintfx(D_ALWAYS, "Unknown order step command flag\n");
        finish();
        return;
    }
    // Needed before the scans: check_step compares it with each step's mark.
    request_type = static_cast<int>(parms->favor_type);
    Vector<cmStep*> steps(0, 5);
    job_list = parms->jobList;
    if (job_list.size() > 0) scan_cmdjoblist(&steps);
    step_list = parms->stepList;
    if (step_list.size() > 0) scan_cmdsteplist(&steps);
    if (cmShared::thecm) {
        lockUpdateQueues(where);
        process_step_list(&steps);
        releaseUpdateQueues(where);
    } else {
        release_refs(&steps);
    }
    steps.clear();
    finish();
}

// Lets through only steps whose mark would really change, which spares the others a pass through
// the queues and an order to their daemon. If a favour request names a step that is marked and one
// that is not, only the second is processed.
int OrderJobCommand::check_step(cmStep* step) {
    step_found = 1;
    const char* id = step->id().c_str();
    if (endedOrRemoved(step->state_code)) {
        dprintfx(D_ALWAYS, "Step %s is completed or removed\n", id);
        return 0;
    }
    const bool favoured = (step->flags & Step::FAVORED) != 0;
    if (request_type == GN_UNFAVOR_JOB && !favoured) {
        dprintfx(D_ALWAYS, "Step %s not ordered\n", id);
        return 0;
    }
    if (request_type == GN_FAVOR_JOB && favoured) {
        dprintfx(D_ALWAYS, "Step %s already ordered\n", id);
        return 0;
    }
    return 1;
}

void OrderJobCommand::process_step(cmStep* step) {
    static const char fn[] = "virtual void OrderJobCommand::process_step(cmStep*)";
    changeKey(
        step, fn, "Ordering step %s\n", "Queues before order step\n", "Queues after order step\n",
        [&] {
            // do_command has rejected other types, so the else branch can only mean unfavour.
            if (request_type == GN_FAVOR_JOB) {
                step->flags |= Step::FAVORED;
                dprintfx(D_FULLDEBUG, "Ordered step %s\n", step->id().c_str());
            } else {
                step->flags &= ~static_cast<uint32_t>(Step::FAVORED);
                dprintfx(D_FULLDEBUG, "Unordered step %s\n", step->id().c_str());
            }
        },
        [&]() -> OutboundTransAction* { return new JobFlagsCommand(step); });
}

// ---------------------------------------------------------------------------------------------
// Favour user

namespace {

// The same test decides in order_user_dequeue whether a step leaves its state's queue and in
// order_user_enqueue whether it returns. A state change between the two passes would leave a step
// out of a queue or insert it unasked.
bool orderedByUserMark(int state) {
    return state == Step::IDLE || state == Step::NOTQUEUED || state == Step::PREEMPTED ||
           state == Step::PREEMPT_PENDING;
}

// A null pointer must not reach a %s conversion, hence the text for a step without a user record.
const char* userOf(const cmStep* s) { return s->user_rec ? user_rec_name(s->user_rec) : "NULL"; }

}  // namespace

OrderUserCommand::~OrderUserCommand() {
    if (cmShared::thecm) cmShared::thecm->tapNegotiatorThread();
}

void OrderUserCommand::do_command() {
    static const char fn[] = "virtual void OrderUserCommand::do_command()";
    static const char where[] = "OrderUserCommand::do_command";
    dprintfx(D_FULLDEBUG, "Got OrderUser command\n");
    dprintfx(D_COMMAND, "@@@ OrderUser\n");
    auto* parms = new GnFavoruserParms(0);
    if (!receiveRequest(parms, fn, "OrderUserCommand", "GnFavoruserParms",
                        "Error found processing OrderUser command\n"))
        return;
    auto finish = [&] { parms->rel_ref(fn); };
    user_name = parms->user_name;
    if (refusedAsNoAdministrator(*this, "Gantrel administrator must issue ORDER_USER command\n")) {
        finish();
        sendReply(-1);
        return;
    }
    sendReply(0);
    if (parms->favor_type != GN_FAVOR_USER && parms->favor_type != GN_UNFAVOR_USER) {
        dprintfx(D_ALWAYS, "Unknown order user command flag\n");
        finish();
        return;
    }
    request_type = static_cast<int>(parms->favor_type);
    user_list = parms->userList;
    if (user_list.size() == 0) {
        dprintfx(D_ALWAYS, "No users in the userlist\n");
        finish();
        return;
    }
    cmShared* c = cmShared::thecm;
    if (!c) {
        finish();
        return;
    }
    lockUpdateQueues(where);
    for (int i = 0; i < user_list.size(); ++i) {
        UserRec* u = cmShared::do_get_user(const_cast<char*>(user_list[i].c_str()));
        if (!u) continue;
        const bool favour = request_type == GN_FAVOR_USER;
        const bool marked = (u->flags & UserRec::FAVORED_USER) != 0;
        // Equal values mean there is nothing to do: favour on a marked user, or unfavour on an
        // unmarked one. A user listed twice is therefore handled once; the second entry finds the
        // mark already as requested.
        if (favour == marked) {
            dprintfx(D_ALWAYS, favour ? "User %s already ordered\n" : "User %s not ordered\n", user_list[i].c_str());
            continue;
        }
        Vector<cmStep*> steps(0, 5);
        c->scan_steps(&steps, u, this);
        // The mark lives in the user's record and is shared by all of the user's steps, so
        // flipping it changes all their keys at once. Every selected step must therefore be out
        // before the flip, and none may go back until after it; handling the steps one at a time
        // would leave the rest sorted by a stale key.
        order_user_dequeue(&steps);
        if (favour)
            u->flags |= UserRec::FAVORED_USER;
        else
            u->flags &= ~static_cast<uint32_t>(UserRec::FAVORED_USER);
        order_user_enqueue(&steps);
        steps.clear();
        dprintfx(D_FULLDEBUG, favour ? "Ordered user %s\n" : "Unordered user %s\n", user_list[i].c_str());
    }
    releaseUpdateQueues(where);
    finish();
}

// Each step is unlocked at the end of its turn and stays out of the structures until
// order_user_enqueue; "Update Queues", held by do_command, spans that gap. The list's references
// are kept for the second pass.
int OrderUserCommand::order_user_dequeue(Vector<cmStep*>* steps) {
    static const char fn[] = "int OrderUserCommand::order_user_dequeue(Vector<cmStep*>*)";
    cmShared* c = cmShared::thecm;
    for (int i = 0; i < steps->size(); ++i) {
        cmStep* s = (*steps)[i];
        s->writeLock(fn, __LINE__);
        const bool show = dprintf_flag_is_set(D_LIMITS);
        if (show) {
            dprintfx(D_LIMITS, "Ordering user %s; dequeuing step %s\n", userOf(s), s->id().c_str());
            dprintfx(D_LIMITS, "\n");
            dprintfx(D_LIMITS, "Queues before dequeue step\n");
            c->show_queues(s);
        }
        if (orderedByUserMark(s->state_code)) c->dequeue_step(s);
        if (s->cm_flags & cmStep::QUEUED) {
            // A failed removal means that the QUEUED mark and the trees disagree about where the
            // step is, so the program raises an exception instead of carrying on with a wrong
            // order.
            if (!s->gclass->idle_steps.remove(s)) GN_EXCEPT("Step %s not in group class queue.", s->id().c_str());
        } else if (!s->gclass->not_queued_steps.remove(s)) {
            GN_EXCEPT("Step %s not in group class not queued queue.", s->id().c_str());
        }
        if (show) {
            dprintfx(D_LIMITS, "\n");
            dprintfx(D_LIMITS, "Queues after dequeue step\n");
            c->show_queues(s);
            dprintfx(D_LIMITS, "\n");
        }
        s->unLock(fn, __LINE__);
    }
    return 0;
}

// Undoes order_user_dequeue in reverse order: first the class tree, then the queue of the state.
// No new admission is run, so the QUEUED mark must still be what the first pass saw, or the step
// would land in the other tree.
int OrderUserCommand::order_user_enqueue(Vector<cmStep*>* steps) {
    static const char fn[] = "int OrderUserCommand::order_user_enqueue(Vector<cmStep*>*)";
    cmShared* c = cmShared::thecm;
    for (int i = 0; i < steps->size(); ++i) {
        cmStep* s = (*steps)[i];
        s->writeLock(fn, __LINE__);
        const bool show = dprintf_flag_is_set(D_LIMITS);
        if (show) {
            dprintfx(D_LIMITS, "Ordering user %s; enqueuing step %s\n", userOf(s), s->id().c_str());
            dprintfx(D_LIMITS, "\n");
            dprintfx(D_LIMITS, "Queues before enqueue step\n");
            c->show_queues(s);
        }
        if (s->cm_flags & cmStep::QUEUED) {
            if (!s->gclass->idle_steps.insert(s)) GN_EXCEPT("Step %s already in group class queue.", s->id().c_str());
        } else if (!s->gclass->not_queued_steps.insert(s)) {
            GN_EXCEPT("Step %s already in group class not queued queue.", s->id().c_str());
        }
        // A step in another state, such as Running, was only moved within its class tree and has
        // no queue to return to here.
        if (orderedByUserMark(s->state_code)) c->enqueue_step(s);
        c->work_flag = 1;
        if (show) {
            dprintfx(D_LIMITS, "\n");
            dprintfx(D_LIMITS, "Queues after enqueue step\n");
            c->show_queues(s);
            dprintfx(D_LIMITS, "\n");
        }
        s->unLock(fn, __LINE__);
        // Last use of the step in this pass, after the unlock: dropping the reference earlier
        // could free the step while its lock is still held.
        s->rel_ref(fn);
    }
    return 0;
}
