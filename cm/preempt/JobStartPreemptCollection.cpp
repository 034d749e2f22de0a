/*
 * Keeps the links between steps waiting to start and the steps to be preempted for them, and
 * decides when a waiting step no longer depends on its victims. Preemptor records sit in a list
 * and victim records in a set ordered by step; each side refers to the other by iterators into
 * these, so a link must be dropped on both sides before its record is erased. Direct victims
 * belong to one preemptor, while indirect links may join a victim to several. Adding or removing a
 * preemptor also updates the timeline space of the backfill pass when there is one. The lists are
 * changed here without a lock of their own; only the creation and lookup of the single instance
 * are guarded.
 */
#include "cm/preempt/JobStartPreemptCollection.h"

#include <ctime>
#include <functional>
#include <iterator>
#include <mutex>

#include "cm/model/ScaleAcrossStepData.h"
#include "cm/model/cmShared.h"
#include "cm/model/cmStep.h"
#include "cm/preempt/ClusterAvailabilitySpace.h"
#include "cm/preempt/PreemptResourcesTracker.h"
#include "cm/preempt/ResourceUpdatingContainer.h"
#include "job/StepVars.h"
#include "job/VirtualSpaces.h"
#include "log/dprintf.h"

// Null until the first theInstance() call.
JobStartPreemptCollection* JobStartPreemptCollection::me = nullptr;

namespace {
// Guards the making of the collection and every read of `me` through the two accessors.
std::mutex& creation_mutex() {
    // A local static is constructed on first use, so the mutex is ready even for a call made
    // during static initialization.
    static std::mutex m;
    return m;
}
}  // namespace

JobStartPreemptCollection::JobStartPreemptCollection() = default;

JobStartPreemptCollection* JobStartPreemptCollection::theInstance() {
    std::lock_guard<std::mutex> hold(creation_mutex());
    // The test and the creation happen under one lock, so two threads calling at once cannot each
    // make a collection.
    if (!me) me = new JobStartPreemptCollection;
    return me;
}

// Answers null when there is no collection yet, for callers that must not create one as a side
// effect.
JobStartPreemptCollection* JobStartPreemptCollection::existing() {
    std::lock_guard<std::mutex> hold(creation_mutex());
    return me;
}

void JobStartPreemptCollection::forgetScheduler(Hard* scheduler) {
    JobStartPreemptCollection* c = existing();
    // Cleared only if it is this very scheduler; a pointer to another one that has been set since
    // stays.
    if (c && c->scheduler == scheduler) c->scheduler = nullptr;
}

void JobStartPreemptCollection::startSuccessEventHandler(cmStep*) {}

JobStartPreemptCollection::position_t JobStartPreemptCollection::terminateSuccessEventHandler(cmStep* step) {
    // The handler works at V0 and leaves the range so.
    VirtualSpaces& vs = virtual_spaces();
    // Set before the call below, so that the dependent steps are checked at V0. The previous range
    // is not restored.
    vs.first = 0;
    vs.last = 0;
    if (cmShared::thecm) cmShared::thecm->checkDstgDependentSteps(step);
    return startingList.end();
}

// Every place the stand-in above answers is the end, where there is nothing to follow up.
void JobStartPreemptCollection::postTerminateSuccessEventHandler(cmStep*, position_t) {}

void JobStartPreemptCollection::preemptSuccessEventHandler(cmStep*) {}

int JobStartPreemptCollection::buildPreemptWaitList(cmStep* step) {
    step->preempt_wait_list.clear();
    // An empty list marked current: nothing to wait for, and no rebuild asked for by the flag.
    step->wait_list_current = true;
    return 0;
}

bool lt_pp_container_p::operator()(const PreemptPendingCMStepContainer* a,
                                   const PreemptPendingCMStepContainer* b) const {
    // The whole address: two steps whose addresses share their low 32 bits stay apart.
    return std::less<const cmStep*>()(a->step, b->step);
}

bool PreemptPendingCMStepContainer::isPreemptable() const {
    return step && (step->state_code == Step::RUNNING || step->state_code == Step::PENDING);
}

JobStartPreemptCollection::pending_t JobStartPreemptCollection::findPreemptPendingStep(cmStep* step) {
    // A temporary key: the set's order looks only at the step, so the other arguments have no
    // effect on the search.
    PreemptPendingCMStepContainer key(step, startingList.end(), 0);
    return preemptPendingSet.find(&key);
}

JobStartPreemptCollection::pending_t JobStartPreemptCollection::findPreemptPendingStep(
    PreemptPendingCMStepContainer* record) {
    return record ? findPreemptPendingStep(record->step) : preemptPendingSet.end();
}

// Finds the step's victim record or inserts a fresh one, so the result can always be dereferenced
// and a second call for the same step gives the same place.
JobStartPreemptCollection::pending_t JobStartPreemptCollection::getPreemptPendingCMStepContainer(cmStep* step) {
    pending_t at = findPreemptPendingStep(step);
    if (at != preemptPendingSet.end()) return at;
    return preemptPendingSet.insert(new PreemptPendingCMStepContainer(step, startingList.end(), 0)).first;
}

// ---------------------------------------------------------------------------------------------
// Victim records

bool PreemptPendingCMStepContainer::isPreempted() const {
    // The flag counts before the step's state does, so a marked victim is treated as gone even
    // while its state still says otherwise. An unmarked record without a step is not preempted.
    if (preempted) return true;
    if (!step) return false;
    switch (step->state_code) {
    case Step::PREEMPTED:
    case Step::COMPLETED:
    case Step::REMOVED:
    case Step::CANCELED:
    case Step::VACATED:
    case Step::TERMINATED: return true;
    default: return false;
    }
}

void PreemptPendingCMStepContainer::removeDirectDependency() {
    JobStartPreemptCollection* c = JobStartPreemptCollection::theInstance();
    // The list's end stands for no direct preemptor. Only the victim's side is cleared; the
    // preemptor's own list is left to the caller.
    directPreemptor = c->startingList.end();
}

namespace {
const char* stepId(cmStep* s) { return s ? s->id().c_str() : "(null)"; }
const char* preemptorId(PreemptCoordinator::position_t p) {
    JobStartPreemptCollection* c = JobStartPreemptCollection::theInstance();
    // The end is tested first because it must not be dereferenced.
    return p == c->startingList.end() || !*p ? "(none)" : stepId((*p)->step);
}
}  // namespace

void PreemptPendingCMStepContainer::removeIndirectDependency(std::list<position_t>::iterator entry) {
    // The message comes before the erase, which makes `entry` unusable.
    dprintfx(D_ALWAYS, "BF PR: %s(p)->removeIndirectDependency(%s(s)) succeeded!\n", stepId(step),
             preemptorId(*entry));
    indirectPreemptors.erase(entry);
}

void PreemptPendingCMStepContainer::removeIndirectDependency(position_t preemptor) {
    for (auto it = indirectPreemptors.begin(); it != indirectPreemptors.end(); ++it) {
        if (*it == preemptor) {
            // The erase invalidates `it`, so the walk must end here.
            removeIndirectDependency(it);
            return;
        }
    }
    dprintfx(D_ALWAYS, "BF PR: %s(p)->removeIndirectDependency(%s(s)) not found\n", stepId(step),
             preemptorId(preemptor));
}

void PreemptPendingCMStepContainer::removeIndirectPreemptorDependencies(pending_t self) {
    // `self` is this record's place in the victim set, which the preemptors hold and compare by.
    // Each call changes the preemptor's list and not the one walked here, which is cleared
    // afterwards.
    for (position_t preemptor : indirectPreemptors) (*preemptor)->removeIndirectDependency(self);
    indirectPreemptors.clear();
}

void PreemptPendingCMStepContainer::lock_step() { Step::writeLock(step, __PRETTY_FUNCTION__, __LINE__); }

void PreemptPendingCMStepContainer::unlock_step() { Step::unLock(step, __PRETTY_FUNCTION__, __LINE__); }

void PreemptPendingCMStepContainer::print() {
    dprintfx(D_SCHED, "BF PR:     %s in state %s\n", stepId(step), step ? step->stateName() : "(null)");
    dprintfx(D_SCHED, "BF PR:        Direct preemptor step:   %s\n", preemptorId(directPreemptor));
    dprintfx(D_SCHED, "BF PR:        Indirect preemptor list:\n");
    for (position_t p : indirectPreemptors)
        dprintfx(D_SCHED, "BF PR:         - indirect preemptor step = %s\n", preemptorId(p));
}

// ---------------------------------------------------------------------------------------------
// Waiting preemptors

StartingCMStepContainer::StartingCMStepContainer(cmStep* s)
    : step(s),
      method(s && s->state_code == Step::PREEMPTED ? PreemptResourcesTracker::SUSPEND
                                                   : PreemptResourcesTracker::TERMINATE),
      creationTime(time(nullptr)) {}

// Answers 1 when nothing direct stands in the way. A torus job with partitions to free must first
// find the interfering ones free; then each direct victim must be preempted. With no victims the
// loop leaves the answer at 1.
int StartingCMStepContainer::isIndependentDirectly() {
    if (step && step->job_type == Step::TORUS_JOB && step->partitions_to_free.size() > 0 &&
        !step->interferingPartitionsAreFree())
        return 0;
    for (pending_t v : directDependencies)
        if (!(*v)->isPreempted()) return 0;
    return 1;
}

int StartingCMStepContainer::isIndependentIndirectly() {
    for (pending_t v : indirectDependencies)
        if (!(*v)->isPreempted()) return 0;
    return 1;
}

int StartingCMStepContainer::isIndependent() {
    // Only an idle step, or one that was itself preempted and waits to go on, can be started; in
    // other states the victims are not looked at.
    if (!step || (step->state_code != Step::IDLE && step->state_code != Step::PREEMPTED)) return 0;
    StepVars* vars = step->stepVars();
    if (vars && vars->isSet(StepVars::SCALE_ACROSS)) {
        // The main cluster decides when a scale-across step starts: its start order sets the
        // flag; the victims play no part.
        bool ordered = false;
        // The lock covers both the test of the data pointer and the read of its flag; after the
        // release only the local copy is used. Without data the step counts as not ordered.
        gn_lock_write(step->_scale_across_lock, __PRETTY_FUNCTION__, "_scale_across_lock");
        if (step->_scale_across_step_data) ordered = step->_scale_across_step_data->_start_ordered;
        gn_lock_release(step->_scale_across_lock, __PRETTY_FUNCTION__, "_scale_across_lock");
        dprintfx(D_SCHED, "SA: step %s is %sindependent.\n", step->id().c_str(), ordered ? "" : "not ");
        return ordered ? 1 : 0;
    }
    // One victim still running, direct or indirect, is enough to answer 0.
    return isIndependentDirectly() && isIndependentIndirectly();
}

// Drops the preemptor's side of the link only. The victim's side is dropped by the victim's
// function of the same name, or by the clear in removeIndirectPreemptorDependencies().
void StartingCMStepContainer::removeIndirectDependency(pending_t victim) {
    for (auto it = indirectDependencies.begin(); it != indirectDependencies.end(); ++it) {
        if (*it == victim) {
            dprintfx(D_ALWAYS, "BF PR: %s(s)->removeIndirectDependency(%s(p)) succeeded!\n", stepId(step),
                     stepId((*victim)->step));
            indirectDependencies.erase(it);
            return;
        }
    }
    dprintfx(D_ALWAYS, "BF PR: %s(s)->removeIndirectDependency(%s(p)) did not find it!\n", stepId(step),
             stepId((*victim)->step));
}

// Unlinks and deletes the direct victims that are already preempted; the others stay linked.
void StartingCMStepContainer::removePreemptSuccessDirectDependencies() {
    JobStartPreemptCollection* c = JobStartPreemptCollection::theInstance();
    for (auto it = directDependencies.begin(); it != directDependencies.end();) {
        // Taken before the erase below, after which `it` can no longer be advanced.
        auto next = std::next(it);
        PreemptPendingCMStepContainer* v = **it;
        if (v->isPreempted()) {
            dprintfx(D_SCHED, "BF PR:   removing direct preempt dependency %s\n", stepId(v->step));
            // The order matters. Other preemptors must drop their iterators to this victim while
            // its place in the set is valid; the set entry goes next, through the iterator still
            // stored in the list; then the list entry; and the record last, because the steps
            // before it use it.
            v->removeIndirectPreemptorDependencies(*it);
            c->preemptPendingSet.erase(*it);
            directDependencies.erase(it);
            delete v;
        }
        it = next;
    }
}

// `self` must be this record's own, still valid place in the starting list, because the victims
// recognize their preemptor by it. Say A is a preempted direct victim, B a running one and C an
// indirect one: A is unlinked and deleted, B loses its direct preemptor and C drops this preemptor
// from its list. The records of B and C stay in the set.
void StartingCMStepContainer::removeAllDependencies(position_t self) {
    // Runs first: it also takes the deleted victims out of the indirect lists of the preemptors
    // linked to them, so the loops below meet only the remaining records.
    removePreemptSuccessDirectDependencies();
    for (pending_t v : directDependencies) (*v)->removeDirectDependency();
    for (pending_t v : indirectDependencies) (*v)->removeIndirectDependency(self);
    directDependencies.clear();
    indirectDependencies.clear();
}

void StartingCMStepContainer::lock_step(cmStep* locked) {
    // `locked` is the step whose lock the caller already holds; it is skipped here, and
    // unlock_step() must get the same value or it would release the caller's lock.
    if (step && step == locked) return;
    Step::writeLock(step, __PRETTY_FUNCTION__, __LINE__);
}

void StartingCMStepContainer::unlock_step(cmStep* locked) {
    if (step && step == locked) return;
    Step::unLock(step, __PRETTY_FUNCTION__, __LINE__);
}

// Locks the steps of the direct victims in list order, except the one the caller holds; indirect
// victims are not locked. Until unlock_p_steps() is called with the same `locked`, the direct list
// must not change, or locks taken and released would not match.
void StartingCMStepContainer::lock_p_steps(cmStep* locked) {
    for (pending_t v : directDependencies) {
        cmStep* s = (*v)->step;
        if (s && s == locked) continue;
        (*v)->lock_step();
    }
}

void StartingCMStepContainer::unlock_p_steps(cmStep* locked) {
    for (pending_t v : directDependencies) {
        cmStep* s = (*v)->step;
        if (s && s == locked) continue;
        (*v)->unlock_step();
    }
}

void StartingCMStepContainer::print() {
    // Skips the walk over both lists when neither debug category is on.
    if (!dprintf_flag_is_set(D_FULLDEBUG | D_SCHED)) return;
    dprintfx(D_SCHED, "BF PR: starting step %s in %s\n", stepId(step), step ? step->stateName() : "(null)");
    dprintfx(D_SCHED, "BF PR:   direct dep list:\n");
    for (pending_t v : directDependencies) (*v)->print();
    dprintfx(D_SCHED, "BF PR:   indirect dep list:\n");
    for (pending_t v : indirectDependencies) (*v)->print();
}

// ---------------------------------------------------------------------------------------------
// The collection's lists

JobStartPreemptCollection::position_t JobStartPreemptCollection::findStartingStep(cmStep* step) {
    // Answers the first record of the step; the list itself does not prevent a second one.
    for (auto it = startingList.begin(); it != startingList.end(); ++it)
        if ((*it)->step == step) return it;
    return startingList.end();
}

JobStartPreemptCollection::position_t JobStartPreemptCollection::findStartingStep(StartingCMStepContainer* c) {
    // The search goes by step, so the place found may hold another record than `c`.
    return c ? findStartingStep(c->step) : startingList.end();
}

JobStartPreemptCollection::position_t JobStartPreemptCollection::insertStartingCMStepContainer(
    StartingCMStepContainer* c) {
    // The returned place is what victims store as their preemptor, and what the removal needs
    // later.
    const position_t at = startingList.insert(startingList.end(), c);
    // The pass under way sees the preemptor hold what it needs from V0 to its expected end.
    ClusterAvailabilityVSpace* space = cmShared::thecm ? cmShared::thecm->currentClusterAvailabilityVSpace() : nullptr;
    // Without a pass under way only the list changes, and a step about to be removed takes no room
    // in the timeline.
    if (space && c && c->step && c->step->state_code != Step::REMOVE_PENDING) {
        const long start = virtual_spaces().timeOf(0);
        // The span runs from the time of V0 to the end expected for a start at that time. Once
        // added, the container belongs to the space.
        auto* container = new ResourceUpdatingStartingCMStepContainer(c, start, c->step->expectedEndTime(start));
        container->method = PreemptResourcesTracker::TERMINATE;
        space->addResourceContainer(container);
    }
    return at;
}

// Takes the preemptor out of the timeline and the list, resets its step's waiting state, drops its
// links and deletes it. The caller must not use `c` afterwards. With the list's end as position
// the record is deleted without any unlinking.
void JobStartPreemptCollection::removeStartingCMStep(StartingCMStepContainer* c, position_t position) {
    if (!c) return;
    // Its timeline container refers to the record: it leaves the pass's space first.
    if (ClusterAvailabilityVSpace* space =
            cmShared::thecm ? cmShared::thecm->currentClusterAvailabilityVSpace() : nullptr) {
        const int i = space->findStartingCMStepContainer(c->step);
        // Not finding the container is only reported; the rest of the removal still goes on.
        if (i < 0) {
            dprintfx(D_ALWAYS, "ERROR: removeStartingCMStep() did not find %s in CAS\n", stepId(c->step));
        } else {
            space->removeResourceContainer(i);
            dprintfx(D_FULLDEBUG, "BF PR: %s (s) removed from CAS\n", stepId(c->step));
        }
    }
    if (cmStep* step = c->step) {
        step->start_pending = 0;
        step->preempt_wait_list.clear();
        step->wait_list_current = true;
    }
    if (position != startingList.end()) {
        // The links go while the position is still valid, since the victims compare their stored
        // iterators with it; only then is the list entry erased.
        c->removeAllDependencies(position);
        startingList.erase(position);
    }
    delete c;
}

void JobStartPreemptCollection::removeStartingCMStep(StartingCMStepContainer* c) {
    if (!c) return;
    // Only the record itself may be unlinked: another record of the same step keeps its place.
    position_t at = findStartingStep(c);
    // With records R1 and R2 of one step, removing R2 first finds R1 by step; the walk by address
    // then finds R2. If `c` is not in the list at all, the end is passed on and the record is
    // still deleted.
    if (at != startingList.end() && *at != c) {
        at = startingList.end();
        for (auto it = startingList.begin(); it != startingList.end(); ++it)
            if (*it == c) at = it;
    }
    removeStartingCMStep(c, at);
}

JobStartPreemptCollection::to_be_preempted_t JobStartPreemptCollection::findToBePreemptedStep(cmStep* step) {
    for (auto it = toBePreemptedList.begin(); it != toBePreemptedList.end(); ++it)
        if ((*it)->step == step) return it;
    return toBePreemptedList.end();
}

JobStartPreemptCollection::to_be_preempted_t JobStartPreemptCollection::findToBePreemptedStep(
    PreemptPendingCMStepContainer* record) {
    return record ? findToBePreemptedStep(record->step) : toBePreemptedList.end();
}

void JobStartPreemptCollection::addToBePreemptedStep(PreemptPendingCMStepContainer* record) {
    if (!record) return;
    // Duplicates are judged by step, so a second record of a listed step is refused and its
    // preemptWhenStarted is left as it was.
    if (findToBePreemptedStep(record) != toBePreemptedList.end()) {
        dprintfx(D_ALWAYS, "BF PR: ERROR tried adding duplicate step %s to to-be-preempted list\n",
                 stepId(record->step));
        return;
    }
    // The list only refers to the record; taking it off again does not delete it.
    toBePreemptedList.push_back(record);
    record->preemptWhenStarted = true;
    dprintfx(D_FULLDEBUG, "BF PR: add step %s to the to-be-preempted list\n", stepId(record->step));
}

void JobStartPreemptCollection::removeToBePreemptedStep(PreemptPendingCMStepContainer* record) {
    if (!record) return;
    const int before = static_cast<int>(toBePreemptedList.size());
    to_be_preempted_t at = findToBePreemptedStep(record);
    // Noted before the erase, after which `at` may no longer be compared.
    const bool found = at != toBePreemptedList.end();
    if (found) toBePreemptedList.erase(at);
    dprintfx(D_FULLDEBUG, "BF PR: removeToBePreemptedStep(%s) %sfound on toBePreempted list; list size - old=%d, new=%d\n",
             stepId(record->step), found ? "" : "not ", before, static_cast<int>(toBePreemptedList.size()));
}

void JobStartPreemptCollection::print() {
    dprintfx(D_SCHED, "BF PR: StartingSet: \n");
    // Each preemptor also prints its victims, so a linked victim appears here and again in the set
    // below.
    for (StartingCMStepContainer* c : startingList) c->print();
    dprintfx(D_SCHED, "BF PR: PreemptPendingSet: \n");
    for (PreemptPendingCMStepContainer* v : preemptPendingSet) v->print();
}

void JobStartPreemptCollection::removePreemptSuccessCMSteps() {}
