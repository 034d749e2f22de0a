// The preemption coordinator's registration of the steps the backfill scheduler starts, and the
// start itself: these call the scheduler's fit recording and job-start checks, so they live
// with the scheduler rather than with the coordinator's records.

#include <iterator>

#include "cm/backfill/Hard.h"
#include "cm/model/cmJob.h"
#include "cm/model/cmMachine.h"
#include "cm/model/cmMhPartition.h"
#include "cm/model/cmMhPartitionManager.h"
#include "cm/model/cmShared.h"
#include "cm/model/cmStep.h"
#include "cm/preempt/ClusterAvailabilitySpace.h"
#include "cm/preempt/JobStartPreemptCollection.h"
#include "cm/preempt/PreemptResourcesTracker.h"
#include "cm/preempt/ResourceUpdatingContainer.h"
#include "cm/sched/Accumulator.h"
#include "cm/torus/cmMhMachine.h"
#include "config/GnCluster.h"
#include "config/GnConfig.h"
#include "job/Job.h"
#include "job/MhStates.h"
#include "job/StepVars.h"
#include "job/VirtualSpaces.h"
#include "log/dprintf.h"
#include "trans/OutboundTransAction.h"

namespace {

// Label handed to rel_ref when the reference on a step's job-start accumulator is dropped.
const char* const kAdjust = "adjust accForJobStart";

// Drops the step's reference on its job-start accumulator and clears the pointer, so a second call
// does nothing. The pointer must be cleared because dispatchStartSingleCMStepTransaction takes a
// non-null one as the sign that the step's usage has to be worked out again before its start.
void releaseAccumulator(cmStep* step) {
    if (!step->accForJobStart) return;
    step->accForJobStart->rel_ref(kAdjust);
    step->accForJobStart = nullptr;
}

// A step without step variables counts as not coscheduled and is therefore started alone.
bool coscheduled(cmStep* step) {
    StepVars* vars = step->stepVars();
    return vars && vars->isSet(StepVars::COSCHEDULE);
}

// Both the application flag and a non-empty dependency are needed. startStartableCMSteps leaves
// such a step on the waiting list even when none of its victims is awaited any more.
bool dataStagingDependent(cmStep* step) {
    StepVars* vars = step->stepVars();
    return vars && vars->isSet(StepVars::DSTG_APPLICATION) && !vars->dstg_dependency.empty();
}

const char* const kPartitionLock = "mh_part_manager.lock";
const char* const kMachineLock = "mh_machine.lock";

// The torus machine and its partition manager, when the process has both.
cmMhMachine* torusMachine() {
    // Both accessors test for the pair and differ just in which half they return. A non-null
    // result from one therefore means that the process object and the other half exist as well.
    cmShared* process = cmShared::thecm;
    return process && process->mh_partition_manager ? process->mh_machine : nullptr;
}
cmMhPartitionManager* partitionManager() {
    cmShared* process = cmShared::thecm;
    return process && process->mh_machine ? process->mh_partition_manager : nullptr;
}

// The partitions that the step's partition shares hardware with, booted and reusable, are freed
// (each weighted as on its way to free) so that the step's own can be booted once they are;
// the step's messages name every one the partition manager knows.
void freeInterferingPartitions(cmStep* step, const char* fn) {
    // The machine lock is taken before the partition lock and released after it. This function
    // takes the machine lock itself, so addStartingCMStep calls it before taking that lock for its
    // own bookkeeping.
    cmMhMachine* m = torusMachine();
    cmMhPartitionManager* pm = partitionManager();
    string text("Step waiting on following partitions to become FREE:\n");
    if (m && pm) {
        gn_lock_write(m->lock, fn, kMachineLock);
        gn_lock_write(pm->partitionLock, fn, kPartitionLock);
        for (int i = 0; i < step->partitions_to_free.size(); i++) {
            cmMhPartition* p = pm->findPartition(step->partitions_to_free[i]);
            // An id the manager does not know is neither freed nor named in the message.
            if (!p) continue;
            // Only a ready partition not yet marked freed is destroyed, which keeps one already on
            // its way out from being destroyed again. The weight is set and spread before the
            // destroy call. A partition in another state is left alone but still named below,
            // since the step waits for it too.
            if (p->_state == MH_PARTITION_READY && !p->_freed) {
                p->_reuse_weight = 1;
                p->update_reuse_weights();
                p->destroyPartition();
            }
            text += p->_id;
            text += "\n";
        }
        gn_lock_release(pm->partitionLock, fn, kPartitionLock);
        gn_lock_release(m->lock, fn, kMachineLock);
    }
    step->messages(text);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Registration

void JobStartPreemptCollection::addStartingCMStep(cmStep* step) {
    std::vector<cmStep*> none;
    addStartingCMStep(step, none, none, none);
}

// Registers a step the scheduler has decided to start. With nothing to wait for, the step is
// dispatched at once and no record is kept. Otherwise a container joins the starting list, is
// linked both ways with its victims, and has its extra resources taken from the virtual counters
// until startStartableCMSteps finds it independent. Direct victims are told to preempt here, while
// indirect ones are just linked. Donors get no link: they are locked while the preemption is
// recorded.
void JobStartPreemptCollection::addStartingCMStep(cmStep* step, std::vector<cmStep*>& direct,
                                                  std::vector<cmStep*>& indirect, std::vector<cmStep*>& donors) {
    static const char* const fn =
        "void JobStartPreemptCollection::addStartingCMStep(cmStep*, "
        "std::vector<cmStep*>&, std::vector<cmStep*>&, std::vector<cmStep*>&)";
    dprintfx(D_FULLDEBUG, "addStartingCMStep: Entered\n");
    dprintfx(D_SCHED, "BF PR: addStartingCMStep(%s)\n", step->id().c_str());
    step->wall_clock_extension = 0;

    // All four conditions must hold for an immediate start. A single direct victim, a single
    // indirect one, a partition still to be freed, or the step's own wait flag sends it down the
    // waiting path below.
    if (!step->mustWaitForPreemptionDependencies && direct.empty() && indirect.empty() &&
        step->partitions_to_free.size() == 0) {
        // Donors are write-locked just around the recording and unlocked before the dispatch. The
        // false argument marks the immediate start, where the waiting path passes true. An idle
        // step is recorded as a new start and a preempted one as a resume; a step in another state
        // is not recorded.
        if (!donors.empty()) {
            for (cmStep* d : donors) Step::writeLock(d, fn, __LINE__);
            if (step->state_code == Step::IDLE) recordPreemptionWindowInfo(step, donors, false);
            if (step->state_code == Step::PREEMPTED) recordPreemptedResumeByPreemption(step, donors, false);
            for (cmStep* d : donors) Step::unLock(d, fn, __LINE__);
        }
        dispatchStartCMStepTransaction(step);
        dprintfx(D_FULLDEBUG, "addStartingCMStep: Exiting(%d)\n", __LINE__);
        return;
    }

    // Stays set while the step waits and is cleared at the top of
    // dispatchStartSingleCMStepTransaction, whether or not that start then succeeds.
    step->start_pending = 1;
    StartingCMStepContainer* c = new StartingCMStepContainer(step);
    // The position is stored in the victims' records as their link back to this preemptor. It must
    // stay valid until removeAllDependencies has cut those links, which dispatchStartableCMStep
    // does before erasing the entry.
    const position_t position = insertStartingCMStepContainer(c);
    for (cmStep* v : direct) {
        pending_t r = getPreemptPendingCMStepContainer(v);
        c->directDependencies.push_back(r);
        (*r)->directPreemptor = position;
        int rule = 0;
        int method = 0;
        // The victim's preempt method is replaced only when a rule is found for this pair of
        // steps; otherwise the record keeps the method it had. It has to be settled before the
        // preempt call that follows.
        if (step->getPreemptRuleForStep(v, rule, method)) (*r)->preemptMethod = method;
        (*r)->preempt(nullptr);
    }
    for (cmStep* v : indirect) {
        pending_t r = getPreemptPendingCMStepContainer(v);
        c->indirectDependencies.push_back(r);
        (*r)->indirectPreemptors.push_back(position);
    }
    // The steps of the container are locked only now, after the dependency lists have been filled,
    // and the donors after them. Both sets stay locked until the counters and the preemption
    // records have been updated.
    c->lock_p_steps(nullptr);
    for (cmStep* d : donors) Step::writeLock(d, fn, __LINE__);

    const bool torus = step->job_type == Step::TORUS_JOB && step->mh_partition && step->partitions_to_free.size() > 0;
    if (torus) freeInterferingPartitions(step, fn);
    cmMhMachine* m = torus ? torusMachine() : nullptr;

    VirtualSpaces& vs = virtual_spaces();
    // The current virtual space range is shared state, so it is saved here and put back at the
    // end. In between it runs from V0 to the last space the step interferes with: if that is 2,
    // the updates cover V0 to V2. Without a scheduler it is V0 alone.
    const int32_t first = vs.first;
    const int32_t last = vs.last;
    vs.first = 0;
    vs.last = scheduler ? scheduler->computeLastInterferingVirtualSpace(step) : 0;
    // The machines of the step are locked before the torus machine, and the two are released in
    // reverse order. The start in dispatchStartSingleCMStepTransaction uses the same order, and
    // the two must stay alike to avoid a deadlock.
    PreemptResourcesTracker::lockMachinesOf(step, nullptr, false);
    if (m) gn_lock_write(m->lock, fn, kMachineLock);
    PreemptResourcesTracker::decreaseVirtualResourcesByExtra(c);
    // A step that waits only for indirect victims or for partitions has no preemption to record,
    // so just its virtual resources change.
    if (!direct.empty() || !donors.empty()) {
        if (step->state_code == Step::IDLE) recordPreemptionWindowInfo(step, donors, true);
        if (step->state_code == Step::PREEMPTED) recordPreemptedResumeByPreemption(step, donors, true);
    }
    if (m) gn_lock_release(m->lock, fn, kMachineLock);
    PreemptResourcesTracker::unlockMachinesOf(step);
    for (cmStep* d : donors) Step::unLock(d, fn, __LINE__);
    c->unlock_p_steps(nullptr);
    vs.first = first;
    vs.last = last;
    // Marks the step's preempt wait list as out of date now that its dependencies have changed.
    // The flag is set again when the list is cleared for the start.
    step->wait_list_current = false;
    dprintfx(D_FULLDEBUG, "addStartingCMStep: Exiting(%d)\n", __LINE__);
}

// ---------------------------------------------------------------------------------------------
// The start

void JobStartPreemptCollection::dispatchStartSingleCMStepTransaction(cmStep* step) {
    static const char* const fn = "void JobStartPreemptCollection::dispatchStartSingleCMStepTransaction(cmStep*)";
    // The waiting marks go before the first check that can fail, so a step whose start is given up
    // below is not left looking as if it still waited for victims.
    step->start_pending = 0;
    step->preempt_wait_list.clear();
    step->wait_list_current = true;

    // Read once at the top because the resume branch changes the state to RESUME_PENDING further
    // down. The choice also decides which amounts are taken from the real counters: a suspended
    // step is assigned with its own method.
    const bool resume = step->state_code == Step::PREEMPTED;
    const auto method = resume ? PreemptResourcesTracker::ASSIGN_SUSPENDED_STEP : PreemptResourcesTracker::ASSIGN_STEP;
    dprintfx(D_SCHED, "BF PR: dispatching %s order for %s\n", resume ? "resume" : "start", step->id().c_str());

    // A missing scheduler is handled like missing resources. A resuming step is emptied as a
    // preempted step, while a new one loses its starting record and, if there is a scheduler, its
    // virtual assignment. The lock promotions here need a caller that already holds the step's
    // promotable lock.
    if (!scheduler || !scheduler->verify_assigned_resources(step)) {
        dprintfx(D_ALWAYS, "BF PR: WARNING in %s - some resources of step %s are not available\n", fn,
                 step->id().c_str());
        if (resume) {
            step->emptyPreemptedStep();
        } else {
            step->promoteLock(fn, __LINE__);
            step->removeStartingPreemptingStep(nullptr);
            if (scheduler) scheduler->virtual_unassign_step(step);
            step->demoteLock(fn, __LINE__);
        }
        return;
    }

    // Every return from here on puts the current range back.
    VirtualSpaces& vs = virtual_spaces();
    VirtualSpaceRange range(vs, 0, scheduler->computeLastInterferingVirtualSpace(step));

    if (step->job_type == Step::TORUS_JOB && !startTorusPartition(step)) return;

    // A new step with an accumulator so far holds a partial virtual assignment. It is removed
    // first, the full usage is then computed, and the full amount is assigned last. Computing
    // before the removal would count the step's own partial share against it.
    if (!resume && step->accForJobStart) {
        dprintfx(D_SCHED, "BF PR: adjust usage info for step %s, unassign partial virtual resources....\n",
                 step->id().c_str());
        step->promoteLock(fn, __LINE__);
        scheduler->virtual_unassign_step(step);
        step->demoteLock(fn, __LINE__);
        dprintfx(D_SCHED, "BF PR: adjust usage info for step %s, re-calculate usage data....\n", step->id().c_str());
        const int rc = scheduler->completeUsageDataForJobStart(step);
        if (rc != 0) {
            dprintfx(D_ALWAYS, "BF PR: WARNING in %s - some resources of step %s are not available, rc = %d.\n", fn,
                     step->id().c_str(), rc);
            // The partial assignment is already gone at this point, so dropping the accumulator is
            // the only clean-up left.
            releaseAccumulator(step);
            return;
        }
        dprintfx(D_SCHED, "BF PR: adjust usage info for step %s, assign full virtual resources....\n",
                 step->id().c_str());
        scheduler->virtual_assign_step(step, dynamic_cast<Accumulator*>(step->accForJobStart));
        releaseAccumulator(step);
    }

    cmMhMachine* m = step->job_type == Step::TORUS_JOB ? torusMachine() : nullptr;
    PreemptResourcesTracker::lockMachinesOf(step, nullptr, false);
    if (m) gn_lock_write(m->lock, fn, kMachineLock);
    // Up to here only virtual amounts were assigned; this takes the step's share from the real
    // counters. It needs the locks on the step's machines and, for a torus step, the torus
    // machine's lock.
    PreemptResourcesTracker::decreaseRealResourcesBy(step, method);
    if (m) gn_lock_release(m->lock, fn, kMachineLock);
    PreemptResourcesTracker::unlockMachinesOf(step);

    step->promoteLock(fn, __LINE__);
    step->mplID(0);
    step->demoteLock(fn, __LINE__);

    cmShared* process = cmShared::thecm;
    if (ClusterAvailabilityVSpace* space = process ? process->currentClusterAvailabilityVSpace() : nullptr) {
        const long start = vs.timeOf(0);
        // The end is derived from the time of V0, the moment of the start, so that the
        // availability space shows the resources as taken from now until the step is expected to
        // finish.
        const long end = step->expectedEndTime(start);
        // The container takes its own reference on the step; the space owns the container.
        space->addResourceContainer(
            new ResourceUpdatingCMStepContainer(step, start, end, PreemptResourcesTracker::TERMINATE));
    }
    if (!process) return;

    if (resume) {
        // The step leaves its queue before its state changes and joins again afterwards, so it is
        // not sitting in a queue under a state it no longer has.
        process->dequeue_step(step);
        step->preemptingStepId = string("");
        step->changeState(Step::RESUME_PENDING);
        process->enqueue_step(step);
        OutboundTransAction* order = process->newResumeJob(step->id());
        if (step->schedd_machine) {
            step->schedd_machine->queueToSchedd(order);
        } else {
            dprintfx(D_ALWAYS, "%s: step %s has no job-queue machine; its resume order is not sent.\n", fn,
                     step->id().c_str());
            // No queue takes this order over, so a reference is taken and dropped at once to let
            // the order go.
            order->get_ref(fn);
            order->rel_ref(fn);
        }
        return;
    }

    step->promoteLock(fn, __LINE__);
    process->start_step(step);
    step->demoteLock(fn, __LINE__);
    GnCluster* cluster = GnConfig::this_cluster;
    // The load average is adjusted for a new start unless this cluster is the main one of a
    // scale-across setup. Without a cluster object it is adjusted too.
    if (!cluster || !cluster->isScaleAcrossMain()) process->adjust_loadavg(step);
}

// Makes the step's partition ready for use: interfering partitions are removed, the step's own is
// defined and booted or just given its user, and the machine's counters are put right. On false
// the virtual assignment has already been undone, so the caller simply returns. The caller must
// have checked that the scheduler exists, because the undoing uses it unconditionally.
bool JobStartPreemptCollection::startTorusPartition(cmStep* step) {
    static const char* const fn = "void JobStartPreemptCollection::dispatchStartSingleCMStepTransaction(cmStep*)";
    cmMhPartition* p = step->mh_partition;
    cmMhPartitionManager* pm = partitionManager();
    auto unassign = [&]() {
        step->promoteLock(fn, __LINE__);
        scheduler->virtual_unassign_step(step);
        step->demoteLock(fn, __LINE__);
    };
    if (!p || !pm) {
        dprintfx(D_ALWAYS, "MH: ERROR in %s: meshara step's partition is NULL!\n", fn);
        unassign();
        return false;
    }
    // The step's partition holds one reference of its own while it is defined: the step lets go
    // of its reference when its assignment is dropped below.
    p->get_ref(nullptr);
    // Drops the extra reference on every return. Since fail releases the partition lock before it
    // returns, the reference goes after that lock and not under it.
    struct Release {
        cmMhPartition* p;
        ~Release() { p->rel_ref(nullptr); }
    } hold{p};

    gn_lock_write(pm->partitionLock, fn, kPartitionLock);
    for (int i = 0; i < step->partitions_to_free.size(); i++) {
        // A freed partition has left the table at the pass's refresh: it is read again to tell
        // whether this system made it. One the control system no longer holds is passed over.
        const string& id = step->partitions_to_free[i];
        cmMhPartition* other = pm->findPartition(id);
        if (!other)
            other = pm->loadPartition(id);
        else if (!other->_loaded)
            other->loadResources();
        // Only partitions marked as owned are removed; others that shared hardware with the step's
        // are left defined.
        if (other && other->_owned) other->removePartition();
    }
    step->promoteLock(fn, __LINE__);
    step->partitions_to_free.clear();
    step->demoteLock(fn, __LINE__);

    const string owner = step->ownerName();
    // The partition lock is released before unassign runs, so the step's lock is not promoted and
    // the scheduler not called while that lock is held. Each failure after the lock was taken must
    // leave through here.
    auto fail = [&](const char* line, const string& message) {
        gn_lock_release(pm->partitionLock, fn, kPartitionLock);
        unassign();
        dprintfx(D_ALWAYS, "%s", line);
        step->messages(message);
        return false;
    };
    if (!p->_in_control_system) {
        if (p->addPartition(step) != MhManager::SUCCESS)
            return fail("MH: ERROR adding partition to DB. Step returned back to idle queue\n",
                        string("Error adding partition to DB. Step returned to idle.\n"));
        StepVars* vars = step->stepVars();
        // booted: the boot went through; refused: the boot was refused, which took the
        // definition away already.
        bool booted = false, refused = false;
        // The two flags tell three cases apart for the clean-up. Boot never tried: both false, so
        // the definition is removed. Boot went through but a later call failed: booted is true, so
        // the partition is destroyed and then removed. Boot refused: nothing is left to remove.
        auto boot = [&]() {
            booted = p->createPartition() == MhManager::SUCCESS;
            refused = !booted;
            return booted;
        };
        bool ready;
        // The order depends on the type, and the first failing call stops the chain. An HPC
        // partition is booted before its user is added; the others get a cleared user list, the
        // step's users and the owner first and are booted last. A step without variables is
        // treated as HPC.
        if (!vars || vars->mh_partition_type == MH_PARTITION_HPC) {
            ready = boot() && p->addUser(owner) == MhManager::SUCCESS;
        } else {
            ready = p->ClearUsers() == MhManager::SUCCESS &&
                    p->addStepUsers(vars->mh_user_list, owner) == MhManager::SUCCESS &&
                    p->setOwner(owner) == MhManager::SUCCESS && boot();
        }
        if (!ready) {
            // Nothing of the new partition is left in the control system: a booted one is freed
            // first, as the control system removes only free partitions (one still being freed
            // is removed later by the clean-up of the partitions this system no longer holds).
            if (booted) p->destroyPartition();
            if (!refused) p->removePartition();
            return fail("MH: ERROR booting partition or adding user. Step returned back to idle queue\n",
                        string("Error booting partition or adding user ") + p->_id + ". Step returned to idle.\n");
        }
    } else if (p->_owned && p->setUser(owner) != MhManager::SUCCESS) {
        // Reached for a partition that is already defined and owned but would not take the new
        // user. One that is defined and not owned skips the user change and goes on as it is.
        return fail("MH: ERROR adding user to partition. Step returned back to idle queue\n",
                    string("Error adding user to partition. Step returned to idle.\n"));
    }
    gn_lock_release(pm->partitionLock, fn, kPartitionLock);

    p->_step = step;
    step->promoteLock(fn, __LINE__);
    // What the step was given, for the job query: id, state, size, shape, connection, base
    // partitions, node cards, I/O nodes and type.
    p->describeOn(*step);
    step->demoteLock(fn, __LINE__);

    // A booted partition was counted in use by the pass's refresh (and, reusable, free again on
    // the projection): that goes back, and the step's own use takes the partition below.
    cmMhMachine* m = torusMachine();
    if (p->_state == MH_PARTITION_READY && m) {
        gn_lock_write(m->lock, fn, kMachineLock);
        // The requirements are reset before this partition's are added, so the amounts moved below
        // are those of this partition alone. The virtual side is corrected only for a positive
        // reuse weight, the case in which the projection had counted the partition as free again.
        m->initializeRequirementsOnResources(p);
        m->increaseRequirementsOnResourcesBy(p);
        if (p->_reuse_weight > 0) m->decreaseVirtualResourcesByRequirements(p);
        m->increaseRealResourcesByRequirements(p);
        gn_lock_release(m->lock, fn, kMachineLock);
    }
    return true;
}

// Starts a step or, when it is coscheduled and has a job, all coscheduled steps of that job. The
// caller must hold the promotable lock on the given step.
void JobStartPreemptCollection::dispatchStartCMStepTransaction(cmStep* step) {
    static const char* const fn = "void JobStartPreemptCollection::dispatchStartCMStepTransaction(cmStep*)";
    cmJob* job = step->cm_job;
    if (!coscheduled(step) || !job) {
        dispatchStartSingleCMStepTransaction(step);
        return;
    }
    UiLink<JobStep>* cursor = nullptr;
    for (JobStep* js = job->getFirstCoscheduleStep(cursor); js; js = job->getNextCoscheduleStep(cursor)) {
        cmStep* member = static_cast<cmStep*>(js);
        // The given step is already locked by the caller, so it is started without being locked
        // again. The other members are each locked just for their own start.
        if (member == step) {
            dispatchStartSingleCMStepTransaction(member);
            continue;
        }
        member->promotableReadLock(fn, __LINE__);
        dispatchStartSingleCMStepTransaction(member);
        member->unLock(fn, __LINE__);
    }
}

void JobStartPreemptCollection::dispatchStartCMStepTransactionWithLocking(cmStep* step) {
    static const char* const fn = "void JobStartPreemptCollection::dispatchStartCMStepTransactionWithLocking(cmStep*)";
    step->promotableReadLock(fn, __LINE__);
    dispatchStartCMStepTransaction(step);
    step->unLock(fn, __LINE__);
}

// ---------------------------------------------------------------------------------------------
// Waiting preemptors that may start

void JobStartPreemptCollection::pullOutStartableCMStep(StartingCMStepContainer* c, cmStep* locked) {
    // Gives back the extra virtual resources that addStartingCMStep took for the waiting step.
    // This has to come before the dispatch, whose resource check would otherwise find the step's
    // own reservation in its way.
    PreemptResourcesTracker::increaseVirtualResourcesWithLockingByExtra(c, locked);
    c->removePreemptSuccessDirectDependencies();
    c->step->preempt_wait_list.clear();
    c->step->wait_list_current = true;
}

void JobStartPreemptCollection::dispatchStartableCMStep(position_t position) {
    // The container is needed until its links are cut, so the step is started first, the victims'
    // links go next, and the record is deleted before its list entry is erased. After this call
    // the position must not be used again.
    StartingCMStepContainer* c = *position;
    dispatchStartCMStepTransactionWithLocking(c->step);
    // Victims still awaited (a scale-across preemptor starts on its main cluster's word) and
    // indirect ones must not keep pointing at the record that goes now.
    c->removeAllDependencies(position);
    delete c;
    startingList.erase(position);
}

void JobStartPreemptCollection::startStartableCMStep(position_t position, cmStep* locked) {
    pullOutStartableCMStep(*position, locked);
    dispatchStartableCMStep(position);
}

void JobStartPreemptCollection::startStartableCMSteps() {
    static const char* const fn = "void JobStartPreemptCollection::startStartableCMSteps()";
    dprintfx(D_SCHED, "BF PR: startStartableCMSteps()\n");
    gn_lock_write(lock, fn, "JobStartPreemptCollection");
    for (position_t it = startingList.begin(); it != startingList.end();) {
        // The successor is fetched before the start because a started entry is erased from the
        // list, which makes its own iterator useless for stepping on.
        const position_t next = std::next(it);
        StartingCMStepContainer* c = *it;
        // A step starts once its container has no dependency left and it is not held back by data
        // staging. Others stay on the list for a later call.
        if (c->isIndependent() && !dataStagingDependent(c->step)) {
            dprintfx(D_SCHED, "BF PR:   starting startable step %s\n", c->step->id().c_str());
            startStartableCMStep(it, nullptr);
        }
        it = next;
    }
    gn_lock_release(lock, fn, "JobStartPreemptCollection");
}
