/*
 * Puts steps on hold or releases them. do_command decodes the request, settles permission and
 * replies before it selects steps, so the reply tells nothing of what became of each step.
 * check_step decides under a step's read lock whether the request applies to it. process_step
 * makes the change under "Update Queues" and the step's write lock, taking the step off the queues
 * first and putting it back afterwards. Steps that belong to the main cluster are only set aside
 * there, and forwardDistributedSteps deals with them last.
 */
#include "cm/service/HoldCommand.h"

#include "cm/model/ClassRec.h"
#include "cm/model/ScaleAcrossStepData.h"
#include "cm/model/cmMachine.h"
#include "cm/model/cmShared.h"
#include "cm/model/cmStep.h"
#include "cm/preempt/JobStartPreemptCollection.h"
#include "cm/protocol/StepOrders.h"
#include "job/Job.h"
#include "job/StepVars.h"
#include "log/dprintf.h"
#include "stream/GnStream.h"
#include "thread/Clock.h"
#include "thread/Semaphore.h"
#include "trans/GnHoldParms.h"
#include "trans/Machine.h"

namespace {

// Any one of these marks makes a step count as on system hold. A plain release clears MOVING and
// SYSTEM_HOLD only, so a step with MODIFY_HOLD still counts as held after it.
constexpr uint32_t kSystemHolds = Step::MOVING | Step::SYSTEM_HOLD | Step::MODIFY_HOLD;

bool onSystemHold(const cmStep* s) { return (s->flags & kSystemHolds) != 0; }
bool onUserHold(const cmStep* s) { return (s->flags & Step::USER_HOLD) != 0; }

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

// Being in one of these states does not stop a hold; check_step only logs that it takes effect
// when the step is next idle.
bool dispatched(int state) {
    return state == Step::PENDING || state == Step::STARTING || state == Step::RUNNING ||
           state == Step::VACATE_PENDING;
}

bool scaleAcross(const cmStep* s) {
    const StepVars* v = s->stepVars();
    return v && v->isSet(StepVars::SCALE_ACROSS);
}

const char* peerName(Machine* m) { return m ? m->name().c_str() : "an unknown machine"; }

}  // namespace

HoldCommand::~HoldCommand() {
    // Done in the destructor, so that it follows each way out of do_command, refusals included.
    if (cmShared::thecm) cmShared::thecm->tapNegotiatorThread();
}

void HoldCommand::do_command() {
    static const char fn[] = "virtual void HoldCommand::do_command()";
    static const char where[] = "HoldCommand::do_command";
    dprintfx(D_FULLDEBUG, "Got Hold command\n");
    dprintfx(D_COMMAND, "@@@ Hold\n");
    auto* parms = new GnHoldParms(0);
    if (!receiveRequest(parms, fn, "HoldCommand", "GnHoldParms", "Error found processing Hold command\n")) return;
    // Each return from here on has to give the reference on parms back.
    auto finish = [&] { parms->rel_ref(fn); };
    if (parms->hold_type > GN_HOLD_RELEASE_MOVE) {
        dprintfx(D_ALWAYS, "Unknown hold command type\n");
        finish();
        return;
    }
    user_name = parms->user_name;
    origin_code = parms->origin;
    string why;
    // Origin 2 skips the permission test in check_step and may clear the move mark, so the claim
    // is checked before it is used. A claim that fails is not refused: the request goes on as
    // origin 0, under the ordinary tests.
    if (origin_code == 2 && !fromJobQueueDaemon(why)) {
        dprintfx(D_ALWAYS, "Hold command of %s from %s: origin 2 is taken from a job-queue daemon only (%s); it counts as 0.\n",
                 user_name.c_str(), peerName(machine), why.c_str());
        origin_code = 0;
    }

    int answer = 0;
    if (parms->hold_type == GN_HOLD_SYSTEM) {
        // The two modes refuse differently: under VKSEC the sender gets -1, otherwise the command
        // ends without a reply.
        if (underVkSec() && !isAdministrator()) {
            dprintfx(D_ALWAYS, "User %s cannot place steps in system hold\n", requesterText().c_str());
            answer = -1;
        } else if (!underVkSec() && !inAdministratorList()) {
            // No answer: the hold command reads -1 as the VKSEC group's refusal.
            dprintfx(D_ALWAYS, "User %s cannot place steps in system hold\n", user_name.c_str());
            finish();
            return;
        }
    }
    sendReply(answer);
    if (answer != 0) {
        finish();
        return;
    }

    user_list = parms->userList;
    host_list = parms->hostList;
    step_list = parms->stepList;
    job_list = parms->jobList;
    request_type = static_cast<int>(parms->hold_type);
    Vector<cmStep*> steps(0, 5);
    if (!select_steps(&steps)) {
        dprintfx(D_ALWAYS, "Unknown hold command type\n");
        finish();
        return;
    }

    cmShared* c = cmShared::thecm;
    if (c) {
        // Both calls run under one hold of the lock, so the queues cannot change between the
        // coschedule check and the changes to the steps.
        lockUpdateQueues(where);
        check_for_coschedule_steps(&steps);
        process_step_list(&steps);
        releaseUpdateQueues(where);
    } else {
        // Without a central manager no step is changed, but the references on the selected steps
        // still have to be given back.
        release_refs(&steps);
    }
    steps.clear();
    finish();
    // Comes after the lock is released, so that passing steps on does not keep others from the
    // queues.
    forwardDistributedSteps();
}

int HoldCommand::check_step(cmStep* step) {
    static const char fn[] = "virtual int HoldCommand::check_step(cmStep*)";
    if (!passes_host_filter(step)) return 0;
    // Set before the permission test, so that a step the user may not change still counts as
    // found.
    step_found = 1;
    if (origin_code != 2 && !may_change(step)) {
        dprintfx(D_ALWAYS, "User %s cannot hold or release step %s\n", requesterText().c_str(), step->id().c_str());
        return 0;
    }
    step->readLock(fn, __LINE__);
    const char* id = step->id().c_str();
    int take = 0;
    if (endedOrRemoved(step->state_code)) {
        dprintfx(D_ALWAYS, "Step %s is completed or removed\n", id);
    } else if (request_type == GN_HOLD_RELEASE || request_type == GN_HOLD_RELEASE_MOVE) {
        take = onUserHold(step) || onSystemHold(step);
        if (!take) dprintfx(D_ALWAYS, "Step %s not on hold\n", id);
        // The job-queue daemon's release of its own move mark (origin 2, from a daemon identity
        // of a job-queue machine) is no administrator's: it is taken whatever user the daemon
        // runs as.
        const bool daemons_move_release = request_type == GN_HOLD_RELEASE_MOVE && origin_code == 2;
        // Only a step without a user hold needs an administrator here. A step under both holds
        // passes for its owner too, and process_step then lifts just the user hold.
        if (!onUserHold(step) && !daemons_move_release && !inAdministratorList()) {
            dprintfx(D_ALWAYS, "User %s cannot release step %s from system hold\n", user_name.c_str(), id);
            take = 0;
        }
    } else {
        if (dispatched(step->state_code)) dprintfx(D_ALWAYS, "Step %s will be held when next idle\n", id);
        // A repeated hold of the same kind is turned away. Taking it would set the start time anew
        // in process_step, and for a user hold the time already spent would be lost from
        // hold_time. A hold of the other kind may still be added.
        if (request_type == GN_HOLD_SYSTEM && onSystemHold(step))
            dprintfx(D_ALWAYS, "Step %s already on system hold\n", id);
        else if (request_type == GN_HOLD_USER && onUserHold(step))
            dprintfx(D_ALWAYS, "Step %s already on user hold\n", id);
        else
            take = 1;
    }
    step->unLock(fn, __LINE__);
    return take;
}

void HoldCommand::process_step(cmStep* step) {
    static const char fn[] = "virtual void HoldCommand::process_step(cmStep*)";
    // Not tested for null: do_command processes steps only when the central manager exists.
    cmShared* c = cmShared::thecm;
    if (distributed_here(step)) {
        keep_for_main_cluster(step);
        return;
    }
    JobStartPreemptCollection* coordinator = nullptr;
    // The coordinator's lock is taken before the step's and released after it; keep that order to
    // avoid a deadlock. A coordinator that is not null means, further down, that its lock is held.
    if (scaleAcross(step) && c->backfillRunning()) {
        coordinator = JobStartPreemptCollection::theInstance();
        gn_lock_write(coordinator->lock, fn, "JobStartPreemptCollection");
    }
    step->writeLock(fn, __LINE__);
    const char* id = step->id().c_str();
    const bool show = dprintf_flag_is_set(D_LIMITS);
    if (show) {
        dprintfx(D_LIMITS, "Holding step %s\n", id);
        dprintfx(D_LIMITS, "\n");
        dprintfx(D_LIMITS, "Queues before hold\n");
        c->show_queues(step);
    }
    // The step is off the queues while its flags and priority change, and enqueue_step files it
    // again once they are settled.
    c->dequeue_step(step);
    const int32_t now = static_cast<int32_t>(Clock::time());
    bool user_hold_lifted = false;
    switch (request_type) {
    case GN_HOLD_USER:
        step->flags |= Step::USER_HOLD;
        step->user_hold_start = now;
        break;
    case GN_HOLD_SYSTEM:
        step->flags |= Step::SYSTEM_HOLD;
        step->system_hold_start = now;
        break;
    case GN_HOLD_RELEASE:
        // An administrator lifts the system hold first: the move mark and the system-hold mark.
        // The resource-submission hold counts as a system hold but stays; a step that carries
        // it keeps its user hold too, which its owner's release lifts.
        if (inAdministratorList() && onSystemHold(step)) {
            step->flags &= ~static_cast<uint32_t>(Step::MOVING | Step::SYSTEM_HOLD);
            step->system_hold_start = 0;
        } else if (onUserHold(step)) {
            step->flags &= ~static_cast<uint32_t>(Step::USER_HOLD);
            // A user hold set at 1000 and released at 1600 adds 600 to hold_time, on top of what
            // earlier holds left there.
            step->hold_time += now - step->user_hold_start;
            step->user_hold_start = 0;
            user_hold_lifted = true;
        }
        break;
    case GN_HOLD_RELEASE_MOVE:
        // The move mark is the job-queue daemon's own, so a release from another origin leaves it
        // set.
        if (origin_code == 2) step->flags &= ~static_cast<uint32_t>(Step::MOVING);
        break;
    default: break;
    }
    if ((request_type == GN_HOLD_USER || request_type == GN_HOLD_SYSTEM) && scaleAcross(step)) {
        dprintfx(D_SCALEACROSS, "SA: release resources for step %s, GN_HOLD_USER\n", id);
        // Without the coordinator there is no preemption state to undo here, and only the arrival
        // states below are cleared.
        if (coordinator) {
            const PreemptCoordinator::position_t at = coordinator->terminateSuccessEventHandler(step);
            coordinator->postTerminateSuccessEventHandler(step, at);
        }
        if (step->_scale_across_step_data) {
            // The answering threads change the arrival states under _scale_across_lock.
            ScaleAcrossClusterStates& states = step->getScaleAcross()._arrival_states;
            SemaphoreHold hold(states.lock, true);
            states.clear();
        }
    }
    // Applies only when no HOLDS mark is left and the step is idle. A release that lifts one hold
    // while another stays skips this and just puts the step back on the queues.
    if ((request_type == GN_HOLD_RELEASE || request_type == GN_HOLD_RELEASE_MOVE) && !(step->flags & cmStep::HOLDS) &&
        step->state_code == Step::IDLE) {
        leave_not_queued_queues(step);
        step->flags &= ~cmStep::LIMIT_HOLDS;
        // The priority is worked out again only after a user hold ended, the one case above that
        // changed hold_time. When the result is the same, prev_q_sysprio keeps its older value.
        if (user_hold_lifted) {
            const int prio = step->calculate_sysprio();
            if (prio != step->q_sysprio) {
                step->prev_q_sysprio = step->q_sysprio;
                step->q_sysprio = prio;
                step->sysprio = prio;
                dprintfx(D_FULLDEBUG, "Changed sysprio of step %s to %d\n", id, prio);
            }
        }
        c->add_to_user(step);
    }
    c->enqueue_step(step);
    c->work_flag = 1;
    if (show) {
        dprintfx(D_LIMITS, "\n");
        dprintfx(D_LIMITS, "Queues after hold\n");
        c->show_queues(step);
        dprintfx(D_LIMITS, "\n");
    }
    // Built while the step is still locked for writing, so no other thread can change the step
    // between the update and the message.
    if (step->schedd_machine) step->schedd_machine->queueToSchedd(new JobFlagsCommand(step));
    step->unLock(fn, __LINE__);
    if (coordinator) gn_lock_release(coordinator->lock, fn, "JobStartPreemptCollection");
}

void HoldCommand::forwardDistributedSteps() {
    if (request_type == GN_HOLD_RELEASE_MOVE) {
        for (cmStep* step : kept_for_main_cluster())
            dprintfx(D_ALWAYS, "SA: The release of the move mark of step %s is not passed on to the main cluster.\n",
                     step->id().c_str());
        forward_to_main_cluster(nullptr, nullptr);
        return;
    }
    // The request's kind travels as the hold command's option: without it the main cluster
    // would put a released step on hold.
    const char* option = request_type == GN_HOLD_SYSTEM ? "-s" : request_type == GN_HOLD_RELEASE ? "-r" : nullptr;
    // A user hold is what gnhold does without an option, so null is passed for it.
    forward_to_main_cluster("gnhold", option);
}
