// The effects of the job-state reports that start, resume, complete, remove, vacate, reject and
// preempt steps (cm/protocol/JobStateReports.h). Each runs on the pending-work pass with "Update Queues"
// held (and the preemption coordinator's lock under the backfill scheduler), takes the step's
// write lock, and moves the step as every change of state does: dequeue, change, enqueue.

#include <ctime>
#include <new>

#include "cm/model/ClassRec.h"
#include "cm/model/GroupRec.h"
#include "cm/preempt/JobStartPreemptCollection.h"
#include "cm/protocol/JobStateReports.h"
#include "cm/model/RejectedStepMach.h"
#include "cm/sched/Scheduler.h"
#include "cm/protocol/StepOrders.h"
#include "cm/model/UserRec.h"
#include "cm/model/cmShared.h"
#include "cm/model/cmMachine.h"
#include "cm/model/cmStep.h"
#include "config/GnCluster.h"
#include "config/GnConfig.h"
#include "job/StepVars.h"
#include "log/dprintf.h"
#include "log/gnexcept.h"
#include "thread/Clock.h"

namespace {

bool backfill() { return cmStep::backfillRuns(); }

// Queues the step again after its state changed to one in which it no longer runs; under the
// backfill scheduler the coordinator hears of the end first (and follows the data-staging
// dependencies on the step) and follows it up afterwards. Under the other schedulers the
// dependencies are followed here: admission holds dependent steps under every scheduler.
void requeue(cmShared& c, cmStep* step) {
    if (!backfill()) {
        c.checkDstgDependentSteps(step);
        c.enqueue_step(step);
        return;
    }
    JobStartPreemptCollection* coordinator = JobStartPreemptCollection::theInstance();
    JobStartPreemptCollection::position_t at = coordinator->terminateSuccessEventHandler(step);
    c.enqueue_step(step);
    coordinator->postTerminateSuccessEventHandler(step, at);
}

// Every occurrence of an immediate step leaves the immediate list; the others keep their order.
void leave_immediate_list(cmShared& c, cmStep* step) {
    if (!(step->flags & Step::IMMEDIATE)) return;
    Vector<cmStep*>& list = c.immediate_steps_list;
    int kept = 0;
    for (int i = 0; i < list.size(); i++)
        if (list[i] != step) list[kept++] = list[i];
    list.resize(kept);
}

// What follows the change of a step that stopped running (completed, vacated, removed): out of
// the wall-clock queues and the immediate list, queued again, its dispatch time and job key
// given back, a cycle asked for.
void stopped(cmShared& c, cmStep* step) {
    if (c.scheduler) c.scheduler->manage_wallclockqueue(step);
    leave_immediate_list(c, step);
    requeue(c, step);
    step->dispatched(0);
    c.work_flag = 1;
}

// The queue listing around a completion, while the queue-limits category is on.
void completion_trace(cmShared& c, cmStep* step, bool before) {
    if (!dprintf_flag_is_set(D_LIMITS)) return;
    if (before) dprintfx(D_LIMITS, "Completing step %s\n", step->id().c_str());
    dprintfx(D_LIMITS, "\n");
    dprintfx(D_LIMITS, before ? "Queues before completing step\n" : "Queues after completing step\n");
    c.show_queues(step);
    dprintfx(D_LIMITS, "\n");
}

bool ended_or_removed(int32_t s) {
    return s == Step::COMPLETED || s == Step::NOTRUN || s == Step::REMOVED || s == Step::REMOVE_PENDING ||
           s == Step::CANCELED;
}

bool vacatable(int32_t s) {
    return s == Step::PENDING || s == Step::STARTING || s == Step::RUNNING || s == Step::VACATE_PENDING ||
           s == Step::PREEMPT_PENDING || s == Step::PREEMPTED || s == Step::RESUME_PENDING;
}

bool completable(int32_t s) { return vacatable(s) || s == Step::REMOVE_PENDING; }

// The machine of a JobRejected report, with a reference for the caller: the named one when it is
// known; the first assigned machine of a one-node step stands for a name none of the assigned
// machines has, and the only assigned machine for a name no machine has. Null when none fits.
cmMachine* rejecting_machine_of(cmStep* step) {
    static const char* const fn = "static void JobRejectedCommand::do_work(cmStep*)";
    string name = step->rejecting_machine;
    bool assigned = false;
    for (int i = 0; step->run_mach && i < step->run_mach_count && !assigned; i++)
        assigned = step->run_mach[i] && step->run_mach[i]->name() == name;
    if (!assigned) {
        dprintfx(D_ALWAYS, "Cannot find cm_machine for rejecting machine %s in list of assigned machines for step %s\n",
                 name.c_str(), step->id().c_str());
        if (step->nodeCount() == 1 && step->run_mach_count >= 1 && step->run_mach[0]) name = step->run_mach[0]->name();
    }
    Machine* found = Machine::find_machine(name.c_str(), 1);
    cmMachine* machine = dynamic_cast<cmMachine*>(found);
    if (found && !machine) found->rel_ref(fn);
    if (machine) return machine;
    dprintfx(D_ALWAYS, "Cannot find cm_machine for rejecting machine %s\n", name.c_str());
    if (step->run_mach_count != 1 || !step->run_mach || !step->run_mach[0]) return nullptr;
    machine = step->run_mach[0];
    machine->get_ref(fn);
    return machine;
}

// The refusal is remembered: the record goes into RejectQueue and to the front of the step's
// list, so that the step is not offered to the machine until the record falls due.
void record_rejection(cmShared& c, cmStep* step) {
    static const char* const fn = "static void JobRejectedCommand::do_work(cmStep*)";
    cmMachine* machine = rejecting_machine_of(step);
    if (!machine) return;
    const char* sid = step->id().c_str();
    dprintfx(D_MACHINE, "Adding rejected_step_mach to rejectqueue for step %s on machine %s\n", sid,
             machine->name().c_str());
    RejectedStepMach* record = new (std::nothrow) RejectedStepMach(step, machine);
    if (!record) GN_EXCEPT("No storage for creation of rejected_step_mach.");
    if (!c.rejectQueue().enqueue(record))
        GN_EXCEPT("Job %s for machine %s already in reject queue.", sid, machine->name().c_str());
    step->rejected_machs.insert_first(record);
    machine->rel_ref(fn);
}

}  // namespace

void JobStartingInboundTransaction::do_work(cmStep* step) {
    static const char* const fn = "static void JobStartingInboundTransaction::do_work(cmStep*)";
    cmShared& c = *cmShared::thecm;
    step->writeLock(fn, __LINE__);
    if (step->state_code == Step::RESUME_PENDING || step->state_code == Step::PENDING) {
        c.dequeue_step(step);
        step->changeState(Step::STARTING);
        c.enqueue_step(step);
    } else {
        dprintfx(D_ALWAYS, "Step %s not found in pending or resume pending state by JobStarting command.\n",
                 step->id().c_str());
    }
    step->unLock(fn, __LINE__);
}

void JobStartedCommand::do_work(cmStep* step) {
    static const char* const fn = "static void JobStartedCommand::do_work(cmStep*)";
    cmShared& c = *cmShared::thecm;
    step->writeLock(fn, __LINE__);
    if (step->state_code != Step::PENDING && step->state_code != Step::STARTING) {
        dprintfx(D_ALWAYS, "Step %s not found in pending queue by JobStarted command.\n", step->id().c_str());
        step->unLock(fn, __LINE__);
        return;
    }
    c.dequeue_step(step);
    step->changeState(Step::RUNNING);
    c.enqueue_step(step);
    step->unLock(fn, __LINE__);

    if (backfill()) JobStartPreemptCollection::theInstance()->startSuccessEventHandler(step);

    // The records whose limits held steps back may take some in now that one more step runs.
    if (UserRec* u = step->user_rec)
        if ((u->flags & UserRec::AT_MAX_QUEUED) && u->test_maxqueued(1)) u->check_maxqueued_user();
    if (GroupRec* g = step->group_rec)
        if ((g->flags & GroupRec::AT_MAX_QUEUED) && g->test_maxqueued(1)) g->check_maxqueued_group();
    if (AuxClassRec* a = step->uclass)
        if (a->limit_hit && a->test_maxqueued(1)) a->check_maxqueued();
    c.work_flag = 1;
}

void JobResumedInboundTransaction::do_work(cmStep* step) {
    static const char* const fn = "static void JobResumedInboundTransaction::do_work(cmStep*)";
    cmShared& c = *cmShared::thecm;
    step->writeLock(fn, __LINE__);
    if (step->state_code != Step::RESUME_PENDING) {
        dprintfx(D_ALWAYS, "Step %s not found in resume pending state by JobResumed command.\n", step->id().c_str());
        step->unLock(fn, __LINE__);
        return;
    }
    c.dequeue_step(step);
    step->changeState(Step::RUNNING);
    c.enqueue_step(step);
    if (backfill()) {
        // The time spent preempted does not count against the wall-clock limits.
        int64_t elapsed = static_cast<int64_t>(Clock::time()) - step->preemptStart;
        if (elapsed > 0) {
            int d = elapsed > INT32_MAX ? INT32_MAX : static_cast<int>(elapsed);
            step->adj_expected_end_time(d);
            step->adj_soft_limit_end_time(d);
        }
        if (c.scheduler) c.scheduler->manage_wallclockqueue(step);
    }
    step->unLock(fn, __LINE__);
    if (backfill()) JobStartPreemptCollection::theInstance()->startSuccessEventHandler(step);
}

void JobCompletedCommand::do_work(cmStep* step) {
    static const char* const fn = "static void JobCompletedCommand::do_work(cmStep*)";
    cmShared& c = *cmShared::thecm;
    step->writeLock(fn, __LINE__);
    if (!completable(step->state_code)) {
        dprintfx(D_ALWAYS,
                 "Step %s found neither pending, starting, running, preempted, preempt pending, resume pending, nor "
                 "remove pending by JobCompleted command.\n",
                 step->id().c_str());
        step->unLock(fn, __LINE__);
        return;
    }
    // The code the report carried becomes the step's.
    step->Step::completion_code = step->completion_code;
    step->setExitCodeForDstgSteps();
    step->completion_code = 0;

    completion_trace(c, step, true);
    c.dequeue_step(step);
    step->changeState(Step::COMPLETED);
    stopped(c, step);
    completion_trace(c, step, false);
    step->unLock(fn, __LINE__);
}

void JobVacatedCommand::do_work(cmStep* step) {
    static const char* const fn = "static void JobVacatedCommand::do_work(cmStep*)";
    cmShared& c = *cmShared::thecm;
    GnCluster* cluster = GnConfig::this_cluster;
    bool sa_local = cluster && cluster->isScaleAcrossLocal();
    bool sa_main = cluster && cluster->isScaleAcrossMain();

    step->writeLock(fn, __LINE__);
    const char* id = step->id().c_str();
    StepVars* vars = step->stepVars();
    bool distributed = vars && vars->isSet(StepVars::SCALE_ACROSS_LOCAL_COPY);
    bool scale_across = (sa_local && distributed) || (sa_main && vars && vars->isSet(StepVars::SCALE_ACROSS));

    if (step->hold_and_vacate) {
        if (ended_or_removed(step->state_code)) {
            dprintfx(D_ALWAYS, "Step %s is completed or removed\n", id);
        } else if (step->flags & Step::USER_HOLD) {
            dprintfx(D_ALWAYS, "Step %s already on user hold\n", id);
        } else {
            dprintfx(D_FULLDEBUG, "processing hold_and_vacate for step %s.\n", id);
            c.dequeue_step(step);
            step->flags |= Step::USER_HOLD;
            step->user_hold_start = static_cast<int32_t>(Clock::time());
            c.enqueue_step(step);
            c.work_flag = 1;
            if (step->schedd_machine) step->schedd_machine->queueToSchedd(new JobFlagsCommand(step));
        }
        // The mark is used up: a later plain vacate of the same step, once its user released
        // the hold, must not put it on hold again.
        step->hold_and_vacate = 0;
    }

    int32_t state = step->state_code;
    if (!vacatable(state) && !(state == Step::IDLE && scale_across)) {
        dprintfx(D_ALWAYS,
                 "Step %s found neither pending, starting, running, preempt pending, preempted, nor resume pending by "
                 "JobVacated command.\n",
                 id);
        if (state != Step::IDLE && scale_across)
            dprintfx(D_ALWAYS, "Also, scale-across step %s is not found idle by JobVacated command.\n", id);
        step->unLock(fn, __LINE__);
        return;
    }
    c.dequeue_step(step);
    // The step takes its idle form again when the idle placement gives its machines back.
    step->vacated = 1;
    step->changeState(Step::IDLE);
    stopped(c, step);
    if (distributed) c.distributed_step_arrived(step->id());
    step->unLock(fn, __LINE__);
}

void JobRemovedCommand::do_work(cmStep* step) {
    static const char* const fn = "static void JobRemovedCommand::do_work(cmStep*)";
    cmShared& c = *cmShared::thecm;
    step->writeLock(fn, __LINE__);
    int32_t prior = step->state_code;
    if (prior == Step::NOTRUN || prior == Step::CANCELED || prior == Step::COMPLETED || prior == Step::TERMINATED) {
        dprintfx(D_ALWAYS, "Step %s found already completed by JobRemoved command.\n", step->id().c_str());
        step->unLock(fn, __LINE__);
        return;
    }
    // Removed and Canceled steps share the completed queue: no move.
    if (prior == Step::REMOVED) {
        step->changeState(Step::CANCELED);
        step->unLock(fn, __LINE__);
        return;
    }
    c.dequeue_step(step);
    if (step->completion_date == 0) step->completion_date = static_cast<int32_t>(Clock::time());
    step->changeState(Step::REMOVED);
    stopped(c, step);
    // A removal the central manager had asked for is over.
    if (prior == Step::REMOVE_PENDING && step->state_code != Step::CANCELED) step->changeState(Step::CANCELED);
    step->unLock(fn, __LINE__);
}

void JobRejectedCommand::do_work(cmStep* step) {
    static const char* const fn = "static void JobRejectedCommand::do_work(cmStep*)";
    cmShared& c = *cmShared::thecm;
    step->writeLock(fn, __LINE__);
    if (!vacatable(step->state_code)) {
        dprintfx(D_ALWAYS, "Step %s found to be not pending or running by JobRejected command.\n", step->id().c_str());
        step->unLock(fn, __LINE__);
        return;
    }
    c.dequeue_step(step);
    // The external scheduler chooses machines itself: nothing is remembered for it.
    const bool external = c.scheduler && c.scheduler->kind == Scheduler::API_SCHEDULER;
    if (!external && !step->rejecting_machine.empty()) record_rejection(c, step);
    step->changeState(Step::IDLE);
    stopped(c, step);
    step->rejecting_machine.clear();
    step->unLock(fn, __LINE__);
}

void JobPreemptedInboundTransaction::do_work(cmStep* step) {
    static const char* const fn = "static void JobPreemptedInboundTransaction::do_work(cmStep*)";
    cmShared& c = *cmShared::thecm;
    step->writeLock(fn, __LINE__);
    const char* sid = step->id().c_str();
    if (step->state_code != Step::PREEMPT_PENDING) {
        dprintfx(D_ALWAYS, "Step %s not found in preempt pending state by JobPreempted command.\n", sid);
    } else if (step->isDataStagingStep()) {
        dprintfx(D_ALWAYS, "Step %s cannot be preempted since it is data stage step.\n", sid);
    } else {
        // The preempted queues hold Preempt Pending and Preempted steps alike: no move.
        step->changeState(Step::PREEMPTED);
        dprintfx(D_FULLDEBUG, "Step %s state changed to preempted\n", sid);
        if (backfill()) {
            step->preempt_used_resources();
            JobStartPreemptCollection::theInstance()->preemptSuccessEventHandler(step);
            step->preemptStart = static_cast<int32_t>(Clock::time());
            c.wallClockHardQueue().dequeue(step);
            c.wallClockSoftQueue().dequeue(step);
        }
    }
    step->unLock(fn, __LINE__);
}
