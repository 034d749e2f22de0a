// Start by preemption: the search for the shortest helping prefix of what a waiting step may
// preempt, the sparing of the victims that need not go, the displacement of earlier preemptors
// and top dogs, and the registration of the step with its victims.

#include <algorithm>
#include <memory>
#include <vector>

#include "cm/backfill/Hard.h"
#include "cm/model/PreemptRules.h"
#include "cm/model/PreemptWindows.h"
#include "cm/model/TopDog.h"
#include "cm/model/cmJob.h"
#include "cm/model/cmShared.h"
#include "cm/model/cmStep.h"
#include "cm/preempt/ClusterAvailabilitySpace.h"
#include "cm/preempt/JobSortHeuristic.h"
#include "cm/preempt/JobStartPreemptCollection.h"
#include "cm/preempt/PreemptResourcesTracker.h"
#include "cm/preempt/ResourceUpdatingContainer.h"
#include "cm/sched/Accumulator.h"
#include "job/StepScheduleResult.h"
#include "job/VirtualSpaces.h"
#include "log/dprintf.h"
#include "thread/Clock.h"

namespace {

typedef PreemptResourcesTracker Tracker;
const char* const kFn = "bool Hard::schedule_step_using_preemption(cmStep*)";
const char* const kAdjust = "adjust accForJobStart";

// The step's preemption-log entry and its line in the log.
void logPreemption(cmStep* s, const char* by, long now, long expected, int direction, int kind) {
    // The casts narrow the times to 32 bits. Callers pass direction 1 for a step that resumes and
    // 0 for one that is displaced; kind is 0 for a running victim, 1 for the resuming step itself,
    // 2 for a starting step and 3 for a top dog.
    s->preempt_by = string(by);
    s->preempt_time = static_cast<int32_t>(now);
    s->preempt_resume_time = static_cast<int32_t>(expected);
    s->preempt_event = direction;
    s->preempt_cause = kind;
    s->generatePreemptionLog();
}

// The candidate's members in the set's order (the candidate alone when it is no set).
std::vector<ResourceUpdatingContainer*> membersOf(ResourceUpdatingContainer* c) {
    // A set without members gives an empty vector, so a caller must test for that before it takes
    // front().
    if (auto* list = dynamic_cast<ResourceUpdatingContainerList*>(c))
        return std::vector<ResourceUpdatingContainer*>(list->members.begin(), list->members.end());
    return {c};
}

// The step alone, or every co-scheduled step of its job.
std::vector<cmStep*> withCoscheduled(cmStep* s) {
    std::vector<cmStep*> out;
    if (isCoscheduled(s)) out = coscheduledSteps(s);
    // The fallback keeps the result from being empty when the co-scheduled lookup yields nothing,
    // so callers can loop over it without a check.
    if (out.empty()) out.push_back(s);
    return out;
}

// Null for a null step and also for a job that is not a cmJob; the top-dog displacement then
// treats the step as standing alone.
cmJob* jobOf(cmStep* s) { return s ? dynamic_cast<cmJob*>(s->job()) : nullptr; }

}  // namespace

// Tries the whole candidate set first, then binary-searches the sorted candidates for the shortest
// prefix that lets the step start, and hands that prefix to minimize_and_register_preemption.
// Returns false with the trial state taken back when the step may not preempt, there are no
// candidates or no prefix helps. The caller must hold the step's promotable read lock, since the
// lock is promoted, released and taken again on the way.
bool Hard::schedule_step_using_preemption(cmStep* step) {
    JobStartPreemptCollection::theInstance();
    dprintfx(D_COMMAND, "schedule_step_using_preemption: Entered\n");
    const char* sid = step->id().c_str();
    dprintfx(D_SCHED, "BF PR: schedule_step_using_preemption(%s)\n", sid);
    if (step->reservation_id.length() > 0) {
        dprintfx(D_SCHED, "BF PR: PREEMPT. %s is bound to reservation; preemption disabled for it.\n", sid);
        dprintfx(D_COMMAND, "schedule_step_using_preemption: Exiting(%d)\n", __LINE__);
        return false;
    }
    if (!step->canPreempt()) {
        dprintfx(D_SCHED, "BF PR: PREEMPT. %s has no preempt rules defined.\n", sid);
        dprintfx(D_COMMAND, "schedule_step_using_preemption: Exiting(%d)\n", __LINE__);
        return false;
    }

    VirtualSpaces& vs = virtual_spaces();
    StepScheduleResult::setCurrentSchedulePhase(vs.first == 0 ? 3 : 4);

    const bool coscheduled = isCoscheduled(step);
    bool resumed = false;
    // A Preempted step is set up as started before the search runs, so the search sees it with its
    // windows in place. Each exit without success must therefore go through undo.
    if (step->state_code == Step::PREEMPTED) {
        if (coscheduled) {
            step->preemptedStepStartOnCoscheduleStep();
            step->turnOnTryPreemptionOnCoscheduleStep();
        } else {
            // The same realResourcesHeld test guards the reversal in undo; the two must stay
            // paired, or windows would be given back that were not taken here.
            if (!realResourcesHeld(step)) step->preemptedStepStarted();
            step->try_preemption = true;
        }
        resumed = true;
    }
    // A Preempted step's windows go back to the free pool and its mark is cleared.
    auto undo = [&] {
        if (coscheduled) {
            step->emptyPreemptedStepOnCoscheduleStep();
            step->turnOffTryPreemptionOnCoscheduleStep();
        } else if (resumed) {
            if (!realResourcesHeld(step)) step->emptyPreemptedStep();
            step->try_preemption = false;
        }
    };

    dprintfx(D_SCHED, "BF PR: PREEMPT. Will preemption help?\n");
    vs.last = computeLastInterferingVirtualSpace(step);

    ClusterAvailabilityPreemptSpace space(this);
    space.setStep(step);
    space.initialize();
    // An index stands for the prefix of candidates 0 to that index, so -1 means that none is taken
    // yet.
    space.setCurrentIndexNoUpdate(ClusterAvailabilitySpaceIter(-1, &space));
    // Declared ahead of fail, which captures it by reference and may run while it is still null.
    // It is built over the space's containers, so both ways out release it before
    // freeAllocatedData.
    std::unique_ptr<JobSortHeuristic> heuristic;
    auto fail = [&](int line) {
        // Every candidate is taken back.
        space.reset();
        undo();
        heuristic.reset();
        space.freeAllocatedData();
        dprintfx(D_COMMAND, "schedule_step_using_preemption: Exiting(%d)\n", line);
        return false;
    };
    const int count = space.containerCount;
    if (count == 0) {
        dprintfx(D_SCHED, "BF PR: PREEMPT. There is nothing to be preempted.\n");
        return fail(__LINE__);
    }

    heuristic = std::make_unique<JobSortHeuristic>(step, space.containers);
    // Index count - 1 takes every candidate. If even that gives 0, no shorter prefix can help and
    // the search is skipped.
    if (*ClusterAvailabilitySpaceIter(count - 1, &space) == 0) {
        dprintfx(D_SCHED, "BF PR: PREEMPT. If P_s is preempted, still no solution.\n");
        return fail(__LINE__);
    }
    dprintfx(D_SCHED, "BF PR: PREEMPT. Preemption helps!!!!\n");
    // The order decides which candidates fall into the prefix, so the sort must come before the
    // binary search.
    heuristic->sort();

    int k = 0;
    // Relies on a helping prefix still helping when it grows. The last index is left out because
    // it is already known to help: with count 5 and results 0, 0, 1, 1 for indexes 0 to 3, k is 2
    // and three candidates are taken; with four zeros k is 4. A single candidate keeps k at 0.
    if (count > 1) k = std::lower_bound(space.begin(), space.begin() + (count - 1), 1).index;
    if (!space.bestAccumulator || k == count) {
        dprintfx(D_ALWAYS, "BF PR: ERROR: Computational inconsistency at schedule_step_using_preemption(%s)\n", sid);
        return fail(__LINE__);
    }
    // The last probe of a binary search need not be its answer, so the space is moved to k
    // explicitly before bestAccumulator is used for the placement.
    space.setCurrentIndex(ClusterAvailabilitySpaceIter(k, &space));

    if (!resumed) {
        Accumulator* best = space.bestAccumulator;
        virtual_assign_step(step, best);
        if (step->accForJobStart != best) {
            // The step's pointer owns a reference under this label. The new one is taken before
            // the old one is given back, and when the pointer already equals best no count
            // changes.
            best->get_ref(kAdjust);
            if (step->accForJobStart) step->accForJobStart->rel_ref(kAdjust);
            step->accForJobStart = best;
        }
    } else {
        const long now = static_cast<long>(Clock::time());
        // The log entry writes fields of the step, which a promotable read lock alone does not
        // permit. No other step caused the resumption, hence "N/A" and the present time for both
        // times.
        step->promoteLock(kFn, __LINE__);
        logPreemption(step, "N/A", now, now, 1, 1);
        step->demoteLock(kFn, __LINE__);
    }

    const bool registered = minimize_and_register_preemption(step, space, k, resumed);
    heuristic.reset();
    space.freeAllocatedData();
    dprintfx(D_COMMAND, "schedule_step_using_preemption: Exiting(%d)\n", __LINE__);
    return registered;
}

// Trial run of letting the candidate stay: the requirements of the step and its co-scheduled steps
// are set up, those of the candidate's members are added on top, and the scheduler is asked
// whether the step still fits. On success the candidate is also withdrawn from the preemption, so
// this is not a pure test.
bool Hard::preemptionCandidateSpared(cmStep* step, ResourceUpdatingContainer* candidate) {
    Tracker::MachineTable table(19);
    for (cmStep* x : withCoscheduled(step)) {
        Tracker::lockMachinesOf(x, &table, false);
        Tracker::initializeRequirementsOnResources(x, Tracker::SUSPEND);
    }
    cmStep* last = nullptr;
    for (ResourceUpdatingContainer* m : membersOf(candidate)) {
        auto* sc = dynamic_cast<ResourceUpdatingCMStepContainer*>(m);
        if (!sc) {
            dprintfx(D_SCHED, "BF PR: ERROR - minimization is enabled only for CM_STEPs. Should never get here (1)!\n");
            continue;
        }
        Tracker::lockMachinesOf(sc->step, &table, false);
        Tracker::increaseRequirementsOnResourcesBy(sc->step, sc->method);
        dprintfx(D_SCHED, "BF PR: req=%s, cur=%s\n", sc->step->id().c_str(), step->id().c_str());
        last = sc->step;
    }
    const bool fits =
        test_schedule_with_requirements(step, step->state_code == Step::PREEMPTED ? Tracker::SUSPEND : Tracker::TERMINATE);
    // The table gathered the machines of the step and of the candidate; their locks must last
    // until the fit test is done, and are given up whatever its result.
    Tracker::unlockMachinesOf(&table);
    if (fits) {
        // Done at once, so the next candidate is tried against the reduced set of victims.
        // Clearing enabled keeps the final pass of the registration from decreasing the same
        // resources twice.
        candidate->decreaseVirtualResources();
        candidate->enabled = false;
        dprintfx(D_FULLDEBUG, "PMPT LOG: step %s will not be preempted\n", last ? last->id().c_str() : "");
    }
    return fits;
}

// Takes ownership of the top dog and frees it. A caller must fetch the step from it beforehand and
// clear its own pointer afterwards.
void Hard::dropDisplacedTopDog(TopDog* dog) {
    dog->preempt();
    // A persistent top dog restored this pass is also the last pass's; the wrap-up reads that
    // list, so no list may keep the top dog once it is gone.
    if (cmShared* process = cmShared::thecm) {
        // Walking from the end lets an entry be removed without skipping its neighbour, and
        // catches repeated entries too.
        for (SimpleVector<TopDog*>* list : {&process->top_dogs, &process->persistent_top_dogs})
            for (int i = list->size() - 1; i >= 0; i--)
                if ((*list)[i] == dog) list->remove(i);
    }
    delete dog;
}

// Works through candidates 0 to k, sparing steps where the start survives without them and
// displacing starting steps and top dogs, then registers the step with the victims that are left.
// Returns true in every case, so the decision that preemption helps must be made before the call.
bool Hard::minimize_and_register_preemption(cmStep* step, ClusterAvailabilitySpace& space, int k, bool resumed) {
    const char* sid = step->id().c_str();
    const int count = space.containerCount;
    const long now = static_cast<long>(Clock::time());
    JobStartPreemptCollection* coordinator = JobStartPreemptCollection::theInstance();
    std::vector<cmStep*> direct, indirect, donors, recompute;
    int remaining = k + 1;

    // Candidates past k are not needed. Disabling them keeps them out of both the top-dog grouping
    // and the final resource pass, which scan the whole range.
    for (int i = k + 1; i < count; i++) space.at(i)->enabled = false;

    for (int i = 0; i <= k; i++) {
        ResourceUpdatingContainer* c = space.at(i);
        const int what = c->type();
        if (what == ResourceUpdatingContainer::LIST || what == ResourceUpdatingContainer::STEP) {
            std::vector<ResourceUpdatingContainer*> members = membersOf(c);
            // The first member speaks for the whole set: its type decides whether the set is
            // supported, and its step selects the preempt rule.
            auto* first = members.empty() ? nullptr : dynamic_cast<ResourceUpdatingCMStepContainer*>(members.front());
            if (!first) {
                dprintfx(D_ALWAYS, "BF PR: ERROR - schedule_step_using_preemption received LIST with RUC of unsupported type=%d!\n",
                         members.empty() ? -1 : members.front()->type());
                continue;
            }
            int extent = PREEMPT_EXTENT_ENOUGH;
            step->getPreemptRuleForStep(first->step, extent);
            bool victim = false;
            // Under this extent a candidate that shares a machine with the step must go, even if
            // the step would fit beside it, so the sparing trial is skipped.
            if (extent == PREEMPT_EXTENT_ALL) {
                for (ResourceUpdatingContainer* m : members) {
                    auto* sc = dynamic_cast<ResourceUpdatingCMStepContainer*>(m);
                    if (!sc) {
                        dprintfx(D_SCHED, "BF PR: ERROR - minimization is enabled only for CM_STEPs\n");
                        victim = true;
                        break;
                    }
                    if (step->sharesMachinesWithStep(sc->step)) {
                        victim = true;
                        break;
                    }
                }
            }
            // The test of remaining comes first because the trial changes the candidate when it
            // succeeds. It also keeps at least one candidate: with k = 2 and the first two spared,
            // remaining is 1 and the third is taken without a trial.
            if (!victim && remaining > 1 && preemptionCandidateSpared(step, c)) {
                remaining--;
                continue;
            }
            for (ResourceUpdatingContainer* m : members) {
                auto* sc = dynamic_cast<ResourceUpdatingCMStepContainer*>(m);
                if (!sc) {
                    dprintfx(D_SCHED,
                             "BF PR: ERROR - minimization is enabled only for CM_STEPs. Should never get here (2)!\n");
                    continue;
                }
                direct.push_back(sc->step);
                dprintfx(D_FULLDEBUG, "PMPT LOG: step %s will be preempted\n", sc->step->id().c_str());
            }
        } else if (what == ResourceUpdatingContainer::STARTING_STEP) {
            auto* sc = static_cast<ResourceUpdatingStartingCMStepContainer*>(c);
            // The step is fetched now because the starting entry is handed to the coordinator and
            // the container's pointer is then cleared.
            cmStep* s = sc->starting->step;
            coordinator->preemptStartingCMStep(sc->starting);
            sc->starting = nullptr;
            s->writeLock(kFn, __LINE__);
            logPreemption(s, sid, now, step->expectedEndTime(now), 0, 2);
            s->unLock(kFn, __LINE__);
            dprintfx(D_FULLDEBUG, "PMPT LOG: PREEMPT. starting step %s preempted by %s.\n", s->id().c_str(), sid);
            // Keeps the final pass from decreasing this container's resources.
            c->enabled = false;
            // The lock on s is already released here, since the loop locks s again when it stands
            // alone. Members that are still Preempted are passed to the registration as donors;
            // the others drop their link to the preempting step.
            for (cmStep* x : withCoscheduled(s)) {
                if (x->state_code == Step::PREEMPTED) {
                    donors.push_back(x);
                } else {
                    x->writeLock(kFn, __LINE__);
                    x->removeStartingPreemptingStep(step);
                    x->unLock(kFn, __LINE__);
                }
            }
            if (s->state_code == Step::IDLE) {
                s->writeLock(kFn, __LINE__);
                virtual_unassign_step(s);
                s->unLock(kFn, __LINE__);
            }
        } else if (what == ResourceUpdatingContainer::TOP_DOG && c->enabled) {
            // The enabled test also skips a top dog that already went with an earlier member of
            // its job, whose topDog pointer is null by now.
            auto* tc = static_cast<ResourceUpdatingTopDogContainer*>(c);
            std::vector<ResourceUpdatingTopDogContainer*> group{tc};
            // Top dogs of one co-scheduled job are displaced together. The group is rebuilt from
            // the whole range, and the enabled flag limits it to candidates within the prefix.
            cmJob* job = isCoscheduled(tc->topDog->step) ? jobOf(tc->topDog->step) : nullptr;
            if (job) {
                group.clear();
                for (int j = 0; j < count; j++) {
                    auto* g = dynamic_cast<ResourceUpdatingTopDogContainer*>(space.at(j));
                    if (g && g->enabled && g->topDog && jobOf(g->topDog->step) == job) group.push_back(g);
                }
            }
            for (ResourceUpdatingTopDogContainer* g : group) {
                TopDog* dog = g->topDog;
                cmStep* t = dog->step;
                g->enabled = false;
                // The preempting step's lock is let go before the top dog's step is locked, and
                // taken back afterwards, so this loop does not hold both at once.
                step->unLock(kFn, __LINE__);
                t->promotableReadLock(kFn, __LINE__);
                logPreemption(t, sid, now, step->expectedEndTime(now), 0, 3);
                t->unLock(kFn, __LINE__);
                step->promotableReadLock(kFn, __LINE__);
                dprintfx(D_SCHED, "PMPT LOG: PREEMPT. top-dog %s preempted by %s.\n", t->id().c_str(), sid);
                step->unLock(kFn, __LINE__);
                t->promotableReadLock(kFn, __LINE__);
                dropDisplacedTopDog(dog);
                g->topDog = nullptr;
                if (t->state_code == Step::IDLE) {
                    t->promoteLock(kFn, __LINE__);
                    // The single-step form is enough, as the loop visits each displaced member of
                    // the job itself.
                    virtual_unassign_single_step(t);
                    t->demoteLock(kFn, __LINE__);
                }
                // A co-scheduled job is recomputed through its non-secondary step: one such step
                // with two secondaries adds one entry, not three.
                if (!isCoscheduled(t) || !t->coschedule_secondary) recompute.push_back(t);
                t->unLock(kFn, __LINE__);
                step->promotableReadLock(kFn, __LINE__);
            }
        }
    }

    // With 8 candidates, k = 4 and two spared, this prints |P_s|=8, preempt=3, binary search=5,
    // minimization=2, savings=5.
    dprintfx(D_SCHED, "BF PR: PREEMPT. |P_s|=%d, preempt=%d, binary search=%d, minimization=%d, savings=%d\n", count,
             remaining, k + 1, k + 1 - remaining, count - remaining);

    // Spared, displaced and unneeded candidates are disabled by now, so this reaches the steps and
    // sets that will be preempted.
    for (int i = 0; i < count; i++)
        if (space.at(i)->enabled) space.at(i)->decreaseVirtualResources();

    coordinator->addStartingCMStep(step, direct, indirect, donors);

    for (cmStep* v : direct) {
        v->writeLock(kFn, __LINE__);
        logPreemption(v, sid, now, step->expectedEndTime(now), 0, 0);
        v->log_preempted_resources();
        v->unLock(kFn, __LINE__);
    }

    // Runs after the registration and the resource changes, so the new start times are worked out
    // against the state that includes this step's start. A failure is only logged and does not
    // change the result.
    for (cmStep* t : recompute) {
        step->unLock(kFn, __LINE__);
        t->promotableReadLock(kFn, __LINE__);
        if (!compute_top_dog_start_time(t))
            dprintfx(D_ALWAYS, "BF PR: ERROR: After preempting top-dog %s, can't recompute its future start time!!\n",
                     t->id().c_str());
        else
            dprintfx(D_SCHED, "BF PR: Future start time successfully recomputed for top-dog %s\n", t->id().c_str());
        t->unLock(kFn, __LINE__);
        step->promotableReadLock(kFn, __LINE__);
    }

    // Only the try-preemption mark is cleared here; unlike undo, the windows of a resumed step
    // stay taken because it is going to start.
    if (isCoscheduled(step))
        step->turnOffTryPreemptionOnCoscheduleStep();
    else if (resumed)
        step->try_preemption = false;
    return true;
}
