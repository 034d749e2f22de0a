/*
 * Carries out an administrator's request to preempt or resume steps, with type 1 resuming and
 * types 0 and 2 preempting. do_command copies the request into the command's members, answers, and
 * lets select_steps gather candidates that check_step filters by state and marks. The chosen steps
 * are then handled under "Update Queues", where process_step applies the type and method to one
 * step at a time. Because the answer goes out before selection, a step that is passed over shows
 * only in the log.
 */
#include "cm/service/PreemptCommand.h"

#include "api/GnPreempt.h"
#include "cm/model/cmShared.h"
#include "cm/model/cmStep.h"
#include "cm/preempt/JobStartPreemptCollection.h"
#include "config/GnCluster.h"
#include "config/GnConfig.h"
#include "job/Job.h"
#include "job/StepVars.h"
#include "log/dprintf.h"
#include "stream/GnStream.h"
#include "thread/Clock.h"
#include "thread/Semaphore.h"
#include "trans/GnPreemptParms.h"
#include "trans/Machine.h"

namespace {

// These are the values preemptMethod is compared with. Their order matters: process_step treats
// the range VACATE to USER_HOLD as the methods that terminate a step.
enum { SUSPEND = 0, VACATE = 1, REMOVE = 2, SYSTEM_HOLD = 3, USER_HOLD = 4 };

// Either direction of staging is enough; a step without StepVars is not a data-staging step.
bool dataStaging(const cmStep* s) {
    const StepVars* v = s->stepVars();
    return v && (v->isSet(StepVars::DSTG_INBOUND) || v->isSet(StepVars::DSTG_OUTBOUND));
}

bool scaleAcross(const cmStep* s) {
    const StepVars* v = s->stepVars();
    return v && v->isSet(StepVars::SCALE_ACROSS);
}

bool externalScheduler() { return cmShared::thecm && cmShared::thecm->apiSchedulerInUse(); }

// The terminate code of a method other than suspend.
int terminateCode(int method) {
    switch (method) {
    case VACATE: return cmStep::VACATE;
    case REMOVE: return cmStep::REMOVE;
    case SYSTEM_HOLD: return cmStep::VACATE_SYSTEM_HOLD;
    default: return cmStep::VACATE_USER_HOLD;
    }
}

// The fields are filled before the log call so that it runs with this preemption's values and not
// those of an earlier one. The condition is 1 for a step that was already preempted and 0 for one
// being preempted now.
void logPreemption(cmStep* s, int condition) {
    s->preempt_by = "user";
    s->preempt_time = static_cast<int32_t>(Clock::time());
    s->preempt_resume_time = -1;
    s->preempt_event = 0;
    s->preempt_cause = condition;
    s->generatePreemptionLog();
}

}  // namespace

// The tap happens however the command ended, refusals included.
PreemptJobInboundTransaction::~PreemptJobInboundTransaction() {
    if (cmShared::thecm) cmShared::thecm->tapNegotiatorThread();
}

void PreemptJobInboundTransaction::do_command() {
    static const char fn[] = "virtual void PreemptJobInboundTransaction::do_command()";
    static const char where[] = "PreemptCommand::do_command";
    dprintfx(D_ALWAYS, "Got Preempt command\n");
    dprintfx(D_COMMAND, "@@@ PreemptJob\n");
    auto* parms = new GnPreemptParms(0);
    if (!receiveRequest(parms, fn, "PreemptJobInboundTransaction", "GnPreemptParms",
                        "Error found processing Preempt command\n"))
        return;
    auto finish = [&] { parms->rel_ref(fn); };
    user_list = parms->userList;
    host_list = parms->hostList;
    job_list = parms->jobList;
    step_list = parms->stepList;
    user_name = parms->user_name;
    preemptType = parms->type;
    preemptMethod = parms->method;
    // A single step identifier overrides every list. A request with a host list and a step
    // identifier acts on that step alone, with no host restriction left from the request.
    if (!parms->step_id.empty()) {
        user_list.clear();
        host_list.clear();
        job_list.clear();
        step_list.clear();
        step_list.insert(parms->step_id);
    }
    if (!isAdministrator()) {
        dprintfx(D_ALWAYS, "Gantrel administrator must issue PREEMPT command\n");
        finish();
        sendReply(-1);
        return;
    }
    sendReply(0);

    Vector<cmStep*> steps(0, 5);
    if (!select_steps(&steps, true)) {
        dprintfx(D_ALWAYS, "Unknown preempt command type.\n");
        finish();
        return;
    }
    cmShared* c = cmShared::thecm;
    if (c) {
        lockUpdateQueues(where);
        // The co-scheduled steps are looked at before any step is changed, and within the same
        // hold of the lock as the changes.
        check_for_coschedule_steps(&steps);
        process_step_list(&steps);
        releaseUpdateQueues(where);
        if (c->work_flag) {
            dprintfx(D_ALWAYS, "Tapping the negotiator thread.\n");
            c->tapNegotiatorThread();
        }
    } else {
        // With no cmShared there is nothing to act on, so the references taken during selection
        // are given back here.
        release_refs(&steps);
    }
    steps.clear();
    finish();
}

int PreemptJobInboundTransaction::check_step(cmStep* step) {
    if (!passes_host_filter(step)) return 0;
    step_found = 1;
    const char* id = step->id().c_str();
    const int state = step->state_code;
    // Resuming needs only the Preempted state; the preemptable and suspendable marks below are not
    // consulted for it.
    if (preemptType == 1) {
        if (state == Step::PREEMPTED) return 1;
        dprintfx(D_ALWAYS, "Step %s found not preempted by Resume command.\n", id);
        return 0;
    }
    // Preempted is accepted as well, because process_step can turn a system preemption into a
    // user's.
    if (state != Step::RUNNING && state != Step::PENDING && state != Step::RESUME_PENDING &&
        state != Step::STARTING && state != Step::PREEMPTED) {
        dprintfx(D_ALWAYS,
                 "Step %s found not running, pending, resume pending, system preempted, or starting by Preempt "
                 "command, so cannot preempt this step.\n",
                 id);
        return 0;
    }
    const bool backfill = cmStep::backfillRuns();
    // With neither the backfill scheduler nor an external one, the state alone decides and the
    // marks below are not read.
    if (!backfill && !externalScheduler()) return 1;
    if (dataStaging(step)) {
        dprintfx(D_ALWAYS, "Step %s is data stage step, the step will not be preempted.\n", id);
        return 0;
    }
    if (!step->preemptable) {
        dprintfx(D_ALWAYS, "Step %s has been marked non preemptable, the step will not be preempted.\n", id);
        return 0;
    }
    // The suspendable mark counts only for SUSPEND under the backfill scheduler. A step without it
    // is still accepted for VACATE, or for SUSPEND when only an external scheduler is in use.
    if (!backfill || preemptMethod != SUSPEND || step->suspendable) return 1;
    dprintfx(D_ALWAYS, "Step %s is not suspendable (running on non-ostrix machine?), the step will not be preempted.\n",
             id);
    return 0;
}

void PreemptJobInboundTransaction::process_step(cmStep* step) {
    static const char fn[] = "virtual void PreemptJobInboundTransaction::process_step(cmStep*)";
    const char* id = step->id().c_str();
    // check_step does not test for scale-across, and it skips the data-staging test when no such
    // scheduler runs, so both are tested here before a lock is taken.
    if (scaleAcross(step)) {
        dprintfx(D_ALWAYS, "Preemption is not supported for scale-across step %s. \n", id);
        return;
    }
    if (dataStaging(step)) {
        dprintfx(D_ALWAYS, "Preemption is not supported for data stage step %s. \n", id);
        return;
    }
    cmShared* c = cmShared::thecm;
    JobStartPreemptCollection* coordinator = nullptr;
    // The coordinator's lock is taken before the step's and released after it. Without the
    // backfill scheduler the pointer stays null, and each later use tests it.
    if (cmStep::backfillRuns()) {
        coordinator = JobStartPreemptCollection::theInstance();
        gn_lock_write(coordinator->lock, fn, "JobStartPreemptCollection");
    }
    step->writeLock(fn, __LINE__);
    if (preemptType == 1) {
        step->preempt_unhold();
        dprintfx(D_FULLDEBUG, "Step %s resumed by user %s\n", id, user_name.c_str());
    } else if (preemptType == 0 && step->state_code == Step::PREEMPTED) {
        // The method is not looked at here: type 0 with VACATE on a preempted step does not
        // terminate it, but moves it from the system's preempted queue to the user's. If it is not
        // in the system's queue, it is only logged and stays as it was.
        if (!c || !c->dequeue_systempreempted(step)) {
            dprintfx(D_ALWAYS, "step %s not found in system preempted queue\n", id);
        } else {
            logPreemption(step, 1);
            step->preemptingStepId = "";
            c->enqueue_step_user_preempted(step);
        }
    } else if (preemptType == 0 || preemptType == 2) {
        logPreemption(step, 0);
        int method = preemptMethod;
        const Job* job = step->job();
        // An interactive step cannot be vacated, so VACATE, SYSTEM_HOLD and USER_HOLD (1, 3 and 4)
        // all become REMOVE (2); SUSPEND and REMOVE stay as requested. The local copy is changed,
        // so the next step in the list starts from the requested method again.
        if (job && job->job_type == Job::INTERACTIVE &&
            (method == VACATE || method == SYSTEM_HOLD || method == USER_HOLD)) {
            dprintfx(D_ALWAYS,
                     "Interactive step %s can not be preempted by a vacate method, the step will be removed.\n", id);
            method = REMOVE;
        }
        if (method == SUSPEND) {
            GnCluster* cluster = GnConfig::this_cluster;
            if (cluster && cluster->preemption_support == 3) step->preempt_method = 0;
            if (coordinator) coordinator->getPreemptPendingCMStepContainer(step);
            // Type 0 leaves the preempting step blank and puts the step on preempt hold, which a
            // resume request lifts through preempt_unhold. Type 2 records a name instead and sets
            // no hold.
            step->preemptingStepId = preemptType == 0 ? "" : "Gantrel";
            step->userSuspendStep();
            if (preemptType == 0)
                step->preempt_hold();
            else
                step->preempt_nohold();
        } else if (method >= VACATE && method <= USER_HOLD) {
            // The range test lets only 1 to 4 through, so the default case of terminateCode stands
            // for USER_HOLD alone.
            step->terminate(user_name, terminateCode(method));
        }
        dprintfx(D_FULLDEBUG, "Step %s preempted by method %s by user %s\n", id, preemptMethodName(method),
                 user_name.c_str());
    }
    step->unLock(fn, __LINE__);
    if (coordinator) gn_lock_release(coordinator->lock, fn, "JobStartPreemptCollection");
}
