/*
 * Cancels the steps a request selects, answering the requester before anything is changed.
 * do_command copies the request into members, select_steps gathers the steps that check_step
 * accepts, and the flags check_step leaves behind decide the answer. Accepted steps then go
 * through process_step under the update-queue lock, or the first alone is marked not run when the
 * external scheduler is cancelling it. Towards the end the cancel is passed on to the main
 * cluster, after the lock is released.
 */
#include "cm/service/RemoveCommand.h"

#include <ctime>

#include "cm/model/ClassRec.h"
#include "cm/model/cmMachine.h"
#include "cm/model/cmShared.h"
#include "cm/model/cmStep.h"
#include "cm/protocol/StepOrders.h"
#include "config/GnCluster.h"
#include "config/GnConfig.h"
#include "job/Job.h"
#include "log/dprintf.h"
#include "stream/GnStream.h"
#include "trans/GnCancelParms.h"
#include "trans/Machine.h"

namespace {

// Remove Pending counts as removed, so a repeated cancel does not terminate a step whose removal
// is already under way.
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

const char* peerName(Machine* m) { return m ? m->name().c_str() : "an unknown machine"; }

// The external scheduler cancels an immediate step it did not schedule: an Idle step of an
// interactive job listed first, under the external scheduler.
bool canceledByExternalScheduler(cmStep* step) {
    GnCluster* c = GnConfig::this_cluster;
    const Job* j = step->job();
    return step->state_code == Step::IDLE && c && c->scheduler_type == API && j && j->job_type == Job::INTERACTIVE;
}

}  // namespace

void RemoveCommand::do_command() {
    static const char fn[] = "virtual void RemoveCommand::do_command()";
    static const char where[] = "RemoveCommand::do_command";
    dprintfx(D_FULLDEBUG, "Got Remove command.\n");
    dprintfx(D_COMMAND, "@@@ Remove\n");
    auto* parms = new GnCancelParms(0);
    if (!receiveRequest(parms, fn, "RemoveCommand", "GnCancelParms", "Error found processing Remove command.\n"))
        return;
    // Each return from here on has to run this, or the reference on parms is kept.
    auto finish = [&] { parms->rel_ref(fn); };
    user_list = parms->userList;
    host_list = parms->hostList;
    step_list = parms->stepList;
    job_list = parms->jobList;
    user_name = parms->user_name;
    step_found = 0;

    Vector<cmStep*> steps(0, 5);
    if (!select_steps(&steps)) {
        dprintfx(D_ALWAYS, "Unknown remove command type.\n");
        finish();
        return;
    }
    // No step found gives 0, as success does. With two steps examined in one scan, the first
    // refused and the second allowed, permitted ends at 1, so the answer is 0 and the second is
    // still removed.
    const int answer = step_found && !permitted ? -1 : 0;
    sendReply(answer);
    // Nothing will be processed on this path, so references on any steps already selected are
    // given back here.
    if (answer != 0 || steps.size() == 0 || !cmShared::thecm) {
        release_refs(&steps);
        steps.clear();
        finish();
        return;
    }

    // The list cannot be empty here, as the test above has returned for that case.
    if (canceledByExternalScheduler(steps[0])) {
        notRunByExternalScheduler(steps[0], *parms);
        // Only the first step was reported; the others selected are released unchanged.
        release_refs(&steps);
    } else {
        lockUpdateQueues(where);
        check_for_coschedule_steps(&steps);
        process_step_list(&steps);
        releaseUpdateQueues(where);
    }
    steps.clear();
    finish();
    forward_to_main_cluster("gncancel", nullptr);
}

int RemoveCommand::check_step(cmStep* step) {
    if (!passes_host_filter(step)) return 0;
    // Set after the host filter, so a step on other hosts affects neither this flag nor the
    // permission answer.
    step_found = 1;
    permitted = 1;
    if (!may_change(step)) {
        permitted = 0;
        dprintfx(D_ALWAYS, "User %s cannot remove step %s\n", user_name.c_str(), step->id().c_str());
        return 0;
    }
    // permitted stays 1 here: cancelling one's own finished step is answered 0 although nothing is
    // removed.
    if (endedOrRemoved(step->state_code)) {
        dprintfx(D_ALWAYS, "Step %s is completed or removed\n", step->id().c_str());
        return 0;
    }
    return 1;
}

void RemoveCommand::process_step(cmStep* step) {
    static const char fn[] = "virtual void RemoveCommand::process_step(cmStep*)";
    // A step kept for the main cluster is neither locked nor terminated here.
    if (distributed_here(step)) {
        keep_for_main_cluster(step);
        return;
    }
    step->writeLock(fn, __LINE__);
    step->terminate(user_name, cmStep::REMOVE);
    step->unLock(fn, __LINE__);
    dprintfx(D_FULLDEBUG, "Removed step %s, by user %s from machine %s\n", step->id().c_str(), user_name.c_str(),
             peerName(machine));
}

// Works in three stages: the reason joins the step's messages, the job-queue machine is told if
// there is one, and the step is moved to Not Run under both locks. do_command has already made
// sure that cmShared::thecm is set.
void RemoveCommand::notRunByExternalScheduler(cmStep* step, const GnCancelParms& parms) {
    static const char fn[] = "void RemoveCommand::notRunByExternalScheduler(cmStep*, const GnCancelParms&)";
    static const char where[] = "RemoveCommand::do_command";
    dprintfx(D_FULLDEBUG, "Got Remove command from external Scheduler.\n");
    if (parms.message.empty()) {
        char when[255] = "";
        const time_t now = time(nullptr);
        struct tm local;
        // If the local time cannot be had, the buffer stays empty and the message goes out without
        // a time.
        if (localtime_r(&now, &local)) strftime(when, sizeof when, "%c", &local);
        string reason;
        dprintfToBuf(reason, 0x82, 20, 47, "The job step was canceled by %s at: %s\n", "the external scheduler", when);
        step->messages(reason);
    } else {
        step->messages(parms.message);
        string all;
        dprintfx(D_FULLDEBUG, "API step messages = %s\n", step->getMessages(all).c_str());
    }
    cmMachine* schedd = step->schedd_machine;
    if (schedd) {
        schedd->queueToSchedd(new JobNotRunCommand(step));
        dprintfx(D_ALWAYS,
                 "Sent JobNotRunCommand to Schedd on %s for immediate step %s that was not scheduled by the external "
                 "scheduler.\n",
                 schedd->name().c_str(), step->id().c_str());
    }

    cmShared* c = cmShared::thecm;
    // The queue lock is taken before the step's lock, the same order as for process_step, and they
    // are released in reverse. Taking them the other way round could deadlock.
    lockUpdateQueues(where);
    step->writeLock(fn, __LINE__);
    // The step leaves its queue under its old state and is put back below only once the new state
    // is set.
    c->dequeue_step(step);
    if (step->state_code != Step::NOTRUN) step->changeState(Step::NOTRUN);
    // The step gives back its admission as a removed one does: it leaves the queued queues of
    // its class records and its user's, group's and class's queued counts.
    if (step->cm_flags & cmStep::QUEUED) {
        leave_queued_queues(step);
        c->add_to_user(step);
    }
    c->enqueue_step(step);
    step->unLock(fn, __LINE__);
    releaseUpdateQueues(where);
}
