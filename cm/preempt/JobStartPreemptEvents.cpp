// The coordinator's reactions to the job-queue daemons' reports and to the backfill pass: a
// victim chosen while it was still starting is preempted once it runs; a victim's preemption or
// end releases its preemptors (started when independent, their projected extra recomputed
// otherwise); a waiting preemptor that is itself preempted or ends gives its projection back; the
// pass clears preempted victims at its start and drops preemptors stuck too long at its end.

#include <algorithm>
#include <ctime>
#include <iterator>
#include <optional>
#include <vector>

#include "cm/model/ScaleAcrossStepData.h"
#include "cm/model/TopDog.h"
#include "cm/model/cmShared.h"
#include "cm/model/cmMhPartition.h"
#include "cm/model/cmMhPartitionManager.h"
#include "cm/model/cmStep.h"
#include "cm/preempt/JobStartPreemptCollection.h"
#include "cm/preempt/PreemptResourcesTracker.h"
#include "config/GnCluster.h"
#include "config/GnConfig.h"
#include "job/MhStates.h"
#include "job/StepVars.h"
#include "job/VirtualSpaces.h"
#include "log/dprintf.h"
#include "thread/Semaphore.h"

namespace {

typedef PreemptResourcesTracker Tracker;

// A waiting preemptor older than this at the end of a pass is dropped.
constexpr time_t kStuckLimit = 1800;

const char* idOf(cmStep* s) { return s ? s->id().c_str() : "(null)"; }

// The handlers that change amounts work at V0 and leave the range so.
void rangeAtV0() {
    VirtualSpaces& vs = virtual_spaces();
    vs.first = 0;
    vs.last = 0;
}

// "mh_machine.lock" for writing around a change of the torus machine's amounts, after the
// machines' locks; nothing without a torus machine. `hold` keeps it to the end of its scope.
void holdTorus(std::optional<LockedScope>& hold, TorusRequirements* torus, const char* fn) {
    if (torus) hold.emplace(torus->lock, fn, "mh_machine.lock", LockedScope::Write);
}

bool scaleAcross(cmStep* s) {
    StepVars* vars = s ? s->stepVars() : nullptr;
    return vars && vars->isSet(StepVars::SCALE_ACROSS);
}

}  // namespace

// The victim at `at` has no direct preemptor: each preemptor that waits for it indirectly forgets
// it and starts when nothing else holds it back; the record then goes.
void JobStartPreemptCollection::releaseIndirectPreemptors(pending_t at, cmStep* locked) {
    PreemptPendingCMStepContainer* v = *at;
    for (auto it = v->indirectPreemptors.begin(); it != v->indirectPreemptors.end();) {
        auto next = std::next(it);
        const position_t preemptor = *it;
        StartingCMStepContainer* c = *preemptor;
        c->removeIndirectDependency(at);
        v->removeIndirectDependency(it);
        if (c->isIndependent())
            startStartableCMStep(preemptor, locked);
        else
            c->step->wait_list_current = false;
        it = next;
    }
    preemptPendingSet.erase(at);
    delete v;
}

// A waiting preemptor was preempted or ended: the windows it was to take over and its projected
// extra go back, and its record leaves.
bool JobStartPreemptCollection::dropReportedPreemptor(cmStep* step) {
    const position_t at = findStartingStep(step);
    if (at == startingList.end()) return false;
    StartingCMStepContainer* c = *at;
    dprintfx(D_SCHED, "BF PR:   located step %s state %s in starting list\n", idOf(step), step->stateName());
    if (step->state_code == Step::PREEMPTED)
        step->emptyPreemptedStep();
    else
        step->removeStartingPreemptingStep(nullptr);
    Tracker::increaseVirtualResourcesWithLockingByExtra(c, step);
    removeStartingCMStep(c, at);
    if (!step->preempted_resources_released && cmShared::thecm)
        cmShared::thecm->virtualUnassign(scheduler, step, false);
    return true;
}

void JobStartPreemptCollection::startSuccessEventHandler(cmStep* step) {
    if (toBePreemptedList.empty()) return;
    dprintfx(D_SCHED, "BF PR: startSuccessEventHandler(%s) # of to-be-preempted steps=%d\n", idOf(step),
             static_cast<int>(toBePreemptedList.size()));
    const to_be_preempted_t at = findToBePreemptedStep(step);
    if (at == toBePreemptedList.end()) return;
    PreemptPendingCMStepContainer* v = *at;
    toBePreemptedList.erase(at);
    dprintfx(D_SCHED, "BF PR: startSuccessEventHandler() will preempt %s\n", idOf(step));
    // The step runs now, so its own preempt method applies.
    v->preempt(nullptr);
}

void JobStartPreemptCollection::preemptSuccessEventHandler(cmStep* step) {
    dprintfx(D_SCHED, "BF PR: preemptSuccessEventHandler(%s)\n", idOf(step));
    rangeAtV0();
    const pending_t at = findPreemptPendingStep(step);
    if (at != preemptPendingSet.end()) {
        PreemptPendingCMStepContainer* v = *at;
        dprintfx(D_SCHED, "BF PR:   located step %s state %s in preempt pending list\n", idOf(step), step->stateName());
        v->preempted = true;
        removeToBePreemptedStep(v);
        if (v->directPreemptor != startingList.end()) {
            // The record stays; its preemptor drops it with its other preempted victims.
            StartingCMStepContainer* c = *v->directPreemptor;
            if (c->isIndependent())
                startStartableCMStep(v->directPreemptor, step);
            else
                c->step->wait_list_current = false;
        } else {
            releaseIndirectPreemptors(at, step);
        }
        return;
    }
    if (!dropReportedPreemptor(step))
        dprintfx(D_SCHED, "BF PR:   step %s state %s not found in preempt pending or starting lists\n", idOf(step),
                 step->stateName());
}

void JobStartPreemptCollection::endTorusPartition(cmStep* step, pending_t victim) {
    static const char* const fn = "position_t JobStartPreemptCollection::terminateSuccessEventHandler(cmStep*)";
    cmMhPartitionManager* pm = cmShared::thecm ? cmShared::thecm->mh_partition_manager : nullptr;
    GnCluster* cluster = GnConfig::this_cluster;
    if (!pm || !cluster) return;
    const bool isVictim = victim != preemptPendingSet.end();
    StepVars* vars = step->stepVars();
    const bool hpc = !vars || vars->mh_partition_type == MH_PARTITION_HPC;
    cmMhPartition* p = step->mh_partition;

    bool waited = false;  // the partition freed is a victim's: its preemptors wait for it
    string freed;
    gn_lock_write(pm->partitionLock, fn, "mh_part_manager.lock");
    for (int i = 0; i < step->partitions_to_free.size(); i++)
        pm->addTerminatingAndAvailablePartition(step->partitions_to_free[i]);
    if (cluster->torus_partition_reuse && !isVictim && hpc) {
        // The step is gone from the partition: it stays booted for the next step that fits it,
        // and only one that cannot be reused waits among those being freed.
        if (p && p->_step == step) p->_step = nullptr;
        if (p && !p->isReusable()) pm->addTerminatingAndAvailablePartition(p->_id);
    } else if (p) {
        p->destroyPartition();
        pm->addTerminatingAndAvailablePartition(p->_id);
        waited = isVictim;
        freed = p->_id;
    }
    gn_lock_release(pm->partitionLock, fn, "mh_part_manager.lock");
    if (!waited) return;

    // The preemptors boot their partitions once this one is free. Each one's list is read and
    // changed under its step lock elsewhere: it is written under that lock, taken after the
    // torus lock is given back (step locks come before the torus locks).
    std::vector<cmStep*> preemptors;
    auto collect = [&preemptors](cmStep* s) {
        if (s && std::find(preemptors.begin(), preemptors.end(), s) == preemptors.end()) preemptors.push_back(s);
    };
    PreemptPendingCMStepContainer* v = *victim;
    if (v->directPreemptor != startingList.end()) collect((*v->directPreemptor)->step);
    for (const position_t& preemptor : v->indirectPreemptors) collect((*preemptor)->step);
    for (cmStep* preemptor : preemptors) {
        Step::writeLock(preemptor, fn, __LINE__);
        if (preemptor->job_type == Step::TORUS_JOB && preemptor->mh_partition &&
            !preemptor->partitions_to_free.find(freed))
            preemptor->partitions_to_free.insert(freed);
        Step::unLock(preemptor, fn, __LINE__);
    }
}

JobStartPreemptCollection::position_t JobStartPreemptCollection::terminateSuccessEventHandler(cmStep* step) {
    static const char* const fn = "position_t JobStartPreemptCollection::terminateSuccessEventHandler(cmStep*)";
    position_t result = startingList.end();
    const pending_t at = findPreemptPendingStep(step);
    dprintfx(D_SCHED, "BF PR: terminateSuccessEventHandler(%s)\n", idOf(step));
    rangeAtV0();

    // Steps whose data staging waited for this one are released or removed, at V0.
    if (cmShared::thecm) cmShared::thecm->checkDstgDependentSteps(step);

    // A top dog kept across passes for the step is kept no longer.
    if (cmShared* shared = cmShared::thecm) {
        SimpleVector<TopDog*>& kept = shared->persistent_top_dogs;
        for (int i = 0; i < kept.size(); i++) {
            TopDog* t = kept[i];
            if (!t || t->step != step) continue;
            dprintfx(D_SCHED, "BF PR:   located step %s on the list of persistent top-dogs\n", idOf(step));
            if (step->state_code == Step::IDLE) shared->virtualUnassign(scheduler, step, true);
            kept.fast_remove(i);
            t->persistent = false;
            step->top_dog = nullptr;
            break;
        }
    }

    // The torus machine of a torus step is locked below around its preemptor's extra.
    TorusRequirements* torus = step->job_type == Step::TORUS_JOB ? Tracker::enabledTorusMachine() : nullptr;
    if (torus) endTorusPartition(step, at);

    if (at != preemptPendingSet.end()) {
        PreemptPendingCMStepContainer* v = *at;
        dprintfx(D_SCHED, "BF PR:   located step %s state %s in preempt pending list\n", idOf(step), step->stateName());
        v->preempted = true;
        removeToBePreemptedStep(v);
        if (v->directPreemptor == startingList.end()) {
            releaseIndirectPreemptors(at, step);
        } else {
            result = v->directPreemptor;
            StartingCMStepContainer* c = *result;
            if (c->isIndependent()) {
                // The start follows in postTerminateSuccessEventHandler.
                pullOutStartableCMStep(c, step);
            } else {
                // The extra computed with the old victims goes back; the new one is taken by
                // postTerminateSuccessEventHandler once the step is queued again.
                c->lock_p_steps(step);
                Tracker::lockMachinesOf(c->step, nullptr, false);
                {
                    std::optional<LockedScope> hold;
                    holdTorus(hold, torus, fn);
                    Tracker::increaseVirtualResourcesByExtra(c);
                }
                c->unlock_p_steps(step);
                c->removePreemptSuccessDirectDependencies();
                Tracker::unlockMachinesOf(c->step);
                c->step->wait_list_current = false;
            }
        }
    } else if (!dropReportedPreemptor(step)) {
        dprintfx(D_SCHED, "BF PR:   step %s state %s not found in preempt pending or starting lists\n", idOf(step),
                 step->stateName());
    }

    if (scaleAcross(step) && step->_scale_across_step_data) step->_scale_across_step_data->_run_clusters.clear();
    return result;
}

void JobStartPreemptCollection::postTerminateSuccessEventHandler(cmStep* step, position_t position) {
    static const char* const fn = "void JobStartPreemptCollection::postTerminateSuccessEventHandler(cmStep*, position_t)";
    if (position == startingList.end()) return;
    StartingCMStepContainer* c = *position;
    if (c->isIndependent()) {
        dispatchStartableCMStep(position);
        return;
    }
    // The extra without the victims that are gone, over the range the terminate handler left.
    c->lock_p_steps(step);
    Tracker::lockMachinesOf(c->step, nullptr, false);
    {
        std::optional<LockedScope> hold;
        holdTorus(hold, Tracker::enabledTorusMachine(), fn);
        Tracker::decreaseVirtualResourcesByExtra(c);
    }
    Tracker::unlockMachinesOf(c->step);
    c->unlock_p_steps(step);
}

void JobStartPreemptCollection::removePreemptSuccessCMSteps() {
    static const char* const fn = "void JobStartPreemptCollection::removePreemptSuccessCMSteps()";
    dprintfx(D_SCHED, "BF PR: REMOVE_PREEMPT_SUCCESS_CMSTEPS\n");
    startStartableCMSteps();
    gn_lock_write(lock, fn, "JobStartPreemptCollection");
    for (StartingCMStepContainer* c : startingList) {
        bool gone = false;
        for (pending_t v : c->directDependencies) gone = gone || (*v)->isPreempted();
        if (!gone) continue;
        Tracker::increaseVirtualResourcesWithLockingByExtra(c, nullptr);
        c->removePreemptSuccessDirectDependencies();
        c->step->wait_list_current = false;
        Tracker::decreaseVirtualResourcesWithLockingByExtra(c, nullptr);
    }
    gn_lock_release(lock, fn, "JobStartPreemptCollection");
}

void JobStartPreemptCollection::removeStuckStartingCMSteps() { removeStuckStartingCMSteps(time(nullptr)); }

void JobStartPreemptCollection::removeStuckStartingCMSteps(time_t now) {
    static const char* const fn = "void JobStartPreemptCollection::removeStuckStartingCMSteps()";
    dprintfx(D_SCHED, "BF PR: removeStuckStartingCMSteps()\n");
    gn_lock_write(lock, fn, "JobStartPreemptCollection");
    for (auto it = startingList.begin(); it != startingList.end();) {
        auto next = std::next(it);
        StartingCMStepContainer* c = *it;
        if (scaleAcross(c->step))
            dprintfx(D_FULLDEBUG, "SA: consider step, %s, if it is stuck starting.\n", idOf(c->step));
        if (c->creationTime + kStuckLimit < now) {
            dprintfx(D_SCHED, "BF PR:   removing stuck starting step %s (created=%d, now=%d, diff=%d, max=%d)\n",
                     idOf(c->step), static_cast<int>(c->creationTime), static_cast<int>(now),
                     static_cast<int>(now - c->creationTime), static_cast<int>(kStuckLimit));
            removeStuckStartingCMStep(it);
        }
        it = next;
    }
    gn_lock_release(lock, fn, "JobStartPreemptCollection");
}

void JobStartPreemptCollection::removeStuckStartingCMStep(position_t position) {
    StartingCMStepContainer* c = *position;
    Tracker::increaseVirtualResourcesWithLockingByExtra(c, nullptr);
    c->removePreemptSuccessDirectDependencies();
    // The step keeps its state; no longer on the starting list, the next pass considers it again.
    removeStartingCMStep(c, position);
}
