/*
 * Tests whether a step can be scheduled once the first containers of a list, each a hold on
 * resources with an expected end, give their resources back. initialize() collects the list and
 * sets the index to -1; dereferencing an iterator then moves to its index and runs the
 * scheduleStep callback there. The success at the lowest index is kept with its accumulator and
 * time. Containers change the shared virtual_spaces(), so currentIndex must agree with what has
 * been applied. The timeline's space sorts its list by end and also moves in time; the preempt
 * space lists what the step may preempt, in the order found.
 */
#include "cm/preempt/ClusterAvailabilitySpace.h"

#include <algorithm>
#include <climits>

#include "cm/model/ReservationAllocation.h"
#include "cm/model/ResourceAllocation.h"
#include "cm/model/TopDog.h"
#include "cm/model/cmJob.h"
#include "cm/model/cmReservation.h"
#include "cm/model/cmShared.h"
#include "cm/model/cmStep.h"
#include "cm/preempt/JobStartPreemptCollection.h"
#include "cm/preempt/ResourceUpdatingContainer.h"
#include "cm/sched/Accumulator.h"
#include "job/Node.h"
#include "job/NodeMachineUsage.h"
#include "job/StepVars.h"
#include "job/VirtualSpaces.h"
#include "log/dprintf.h"
#include "thread/Semaphore.h"
#include "util/Hashtable.h"

typedef PreemptResourcesTracker Tracker;

// While this callback is null, solutionExistsAtCurrentIndex() reports no solution.
ClusterAvailabilitySpace::FitTest ClusterAvailabilitySpace::scheduleStep = nullptr;

namespace {

// Both fast-path flags of the central manager: interrupts allowed and a fast-path step arrived.
bool fastpathPending() {
    cmShared* process = cmShared::thecm;
    return process && process->fastpathInterruptPending();
}

// Virtual space times are 32 bits wide. A plain cast of a larger end could wrap to a time in the
// past, so an end of INT_MAX + 10 becomes INT_MAX instead.
int32_t clampTime(long t) {
    return t > INT_MAX ? INT_MAX : t < INT_MIN ? INT_MIN : static_cast<int32_t>(t);
}

// The order of the containers: by end; a stable sort keeps equal ends in their given order.
bool endsBefore(ResourceUpdatingContainer* x, ResourceUpdatingContainer* y) {
    // The comparison must stay strict: the sort and the merge need it, and the insertion in
    // addResourceContainer() relies on it to stop at equal ends.
    return x->getExpectedEndTime() < y->getExpectedEndTime();
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// The iterator

int ClusterAvailabilitySpaceIter::operator*() const {
    // An iterator without a space, such as the ones computeIndexAtTime() returns, yields 0 and
    // moves nothing.
    if (!space) return 0;
    space->setCurrentIndex(*this);
    return space->solutionExistsAtCurrentIndex();
}

// ---------------------------------------------------------------------------------------------
// The base space

ClusterAvailabilitySpace::~ClusterAvailabilitySpace() {
    // The space holds one reference on the best accumulator and gives it up here; the label names
    // the place of release.
    if (bestAccumulator) bestAccumulator->rel_ref("virtual ClusterAvailabilitySpace::~ClusterAvailabilitySpace()");
    bestAccumulator = nullptr;
    deleteContainers();
}

// The space owns its containers, so pointers to them held elsewhere dangle after this. Resetting
// the pointer and the count makes a second call harmless; abortFlag keeps its value.
void ClusterAvailabilitySpace::deleteContainers() {
    if (containers) {
        for (ResourceUpdatingContainer* c : *containers) delete c;
        delete containers;
    }
    containers = nullptr;
    containerCount = 0;
}

// Takes over the containers in the list but does not free an earlier vector, so deleteContainers()
// has to run first. An empty list sets abortFlag, which makes the index moves of the base space
// and the solution test return at once.
void ClusterAvailabilitySpace::storeContainers(std::vector<ResourceUpdatingContainer*>& list) {
    containers = new std::vector<ResourceUpdatingContainer*>(list);
    containerCount = static_cast<int>(list.size());
    abortFlag = list.empty() ? 1 : 0;
}

void ClusterAvailabilitySpace::initialize() {
    retrieveResourceContainers();
    // -1 means that no container is applied. The index is set directly and not through reset(), so
    // nothing that the former containers added to the virtual spaces is taken back here.
    currentIndex = -1;
}

void ClusterAvailabilitySpace::setCurrentIndex(ClusterAvailabilitySpaceIter it) {
    const int j = it.index;
    const int c = currentIndex;
    dprintfx(D_SCHED, "BF PR: cas::setCurrentIndex(thisIndex=%d, lastIndex=%d)\n", j, c);
    // With abortFlag set the index does not move either, since there is nothing to apply.
    if (j == c || abortFlag) return;
    dprintfx(D_TRACE, "ClusterAvailabilitySpace::setCurrentIndex: Entered\n");
    // Index j means that containers 0 to j have given their resources back. Going from 1 to 3
    // therefore increases 2 and 3; going on from 3 to 0 decreases 1, 2 and 3, so container 0 stays
    // applied.
    if (c < j) {
        for (int i = c + 1; i <= j; i++)
            if (ResourceUpdatingContainer* r = at(i)) r->increaseVirtualResources();
    } else {
        for (int i = j + 1; i <= c; i++)
            if (ResourceUpdatingContainer* r = at(i)) r->decreaseVirtualResources();
    }
    currentIndex = j;
    dprintfx(D_TRACE, "ClusterAvailabilitySpace::setCurrentIndex: Exiting(%d)\n", 1);
}

// Changes the number alone. The caller must make sure that the virtual spaces already match the
// new index, or later moves will add or withdraw the wrong containers.
void ClusterAvailabilitySpace::setCurrentIndexNoUpdate(ClusterAvailabilitySpaceIter it) { currentIndex = it.index; }

// Moving to -1 withdraws what the containers up to the current index had added.
void ClusterAvailabilitySpace::reset() { setCurrentIndex(ClusterAvailabilitySpaceIter(-1, this)); }

// Forgets the best solution so that the next search starts afresh; the containers and the current
// index are left as they are.
void ClusterAvailabilitySpace::resetSchedulingState() {
    if (bestAccumulator) bestAccumulator->rel_ref("virtual void ClusterAvailabilitySpace::resetSchedulingState()");
    bestAccumulator = nullptr;
    bestIndex = NO_BEST;
}

int ClusterAvailabilitySpace::solutionExistsAtCurrentIndex() {
    if (abortFlag) return 0;
    // The best index has already been proved, so the callback is not run a second time for it.
    if (bestIndex == currentIndex) return 1;
    lastIndex = currentIndex;
    // A pending interrupt gives 0 just as a failed attempt does, so a caller cannot read 0 as
    // proof that the step does not fit.
    if (fastpathPending()) {
        dprintfx(D_SCHED,
                 "FASTPATH: do_dispatching() interrupted in location 3 part II (in top-dog, before schedule_step)\n");
        return 0;
    }
    // The callback hands over a reference with its accumulator: on success it is either stored as
    // the best or released below.
    Accumulator* attempt = step && scheduleStep ? scheduleStep(scheduler, step) : nullptr;
    dprintfx(D_SCHED, "BF PR: solutionExistsAtCurrentIndex(), lo,mid,hi,sol?: %2d %2d %2d %s\n", 0, currentIndex,
             containerCount - 1, attempt ? "T" : "F");
    if (!attempt) return 0;
    // Only a lower index replaces the best. With successes at 5, 2 and 3 in that order, 5 is
    // stored, 2 replaces it, and 3 returns 1 but drops its accumulator. NO_BEST must compare
    // greater than a real index for the first success to be stored.
    if (bestIndex > currentIndex) {
        if (bestAccumulator)
            bestAccumulator->rel_ref("virtual int ClusterAvailabilitySpace::solutionExistsAtCurrentIndex()");
        bestIndex = currentIndex;
        ResourceUpdatingContainer* c = currentIndex >= 0 && currentIndex < containerCount ? at(currentIndex) : nullptr;
        // The solution's time is the end of the container at this index. At -1 nothing has to end
        // first, so the time of position 0 is used.
        bestTime = c ? static_cast<long>(c->getExpectedEndTime()) : static_cast<long>(virtual_spaces().timeOf(0));
        bestAccumulator = attempt;
        return 1;
    }
    attempt->rel_ref("del solutionAccumulator");
    return 1;
}

void ClusterAvailabilitySpace::freeAllocatedData() {
    if (bestAccumulator) bestAccumulator->rel_ref("virtual void ClusterAvailabilitySpace::freeAllocatedData()");
    bestAccumulator = nullptr;
    deleteContainers();
}

// The base space ignores the container: it is neither stored nor deleted and stays with the
// caller.
void ClusterAvailabilitySpace::addResourceContainer(ResourceUpdatingContainer*) {}

ClusterAvailabilitySpaceIter ClusterAvailabilitySpace::nextInterference(ClusterAvailabilitySpaceIter from,
                                                                        long duration, long limit) {
    // Finds the first container at or after the given index whose end plus the duration passes the
    // limit. With ends 100, 200 and 300, duration 50 and limit 260, the sums are 150, 250 and 350,
    // so index 2 is returned. Without a match the result is containerCount, one past the last
    // index.
    for (int i = std::max(from.index, 0); i < containerCount; i++) {
        ResourceUpdatingContainer* c = at(i);
        if (c && static_cast<long>(c->getExpectedEndTime()) + duration > limit)
            return ClusterAvailabilitySpaceIter(i, from.space);
    }
    return ClusterAvailabilitySpaceIter(containerCount, from.space);
}

// ---------------------------------------------------------------------------------------------
// The timeline's space

ClusterAvailabilityVSpace::~ClusterAvailabilityVSpace() { futureStartContainers.clear(); }

// This list borrows pointers that the main container list owns, so clearing it deletes no
// container.
void ClusterAvailabilityVSpace::freeAllocatedData() { futureStartContainers.clear(); }

// Moves the current position of the timeline to the end of container j, or to t if t is not -1.
// The range of containers to apply comes from j alone, so a given t has to match j;
// computeIndexAtTime() yields such an index for a time.
void ClusterAvailabilityVSpace::setCurrentIndex(ClusterAvailabilitySpaceIter it, int t) {
    static const char* const exitLine = "ClusterAvailabilityVSpace::setCurrentIndex: Exiting(%d)\n";
    // An interrupt leaves the index, the time and the resources untouched together, so the space
    // stays consistent and the move can be made again later.
    if (fastpathPending()) {
        dprintfx(D_SCHED, "FASTPATH: do_dispatching() interrupted in location 3 part I (in top-dog, before "
                          "setCurrentIndex)\n");
        return;
    }
    dprintfx(D_TRACE, "ClusterAvailabilityVSpace::setCurrentIndex: Entered\n");
    VirtualSpaces& vs = virtual_spaces();
    const int j = it.index;
    const int s = vs.first;
    const int32_t t0 = vs.timeOf(s);
    int32_t t1;
    // Without a given time the container's end decides. An index with no container behind it, such
    // as -1 after a reset, leads back to the time of position 0.
    if (t != -1) t1 = t;
    else if (at(j)) t1 = clampTime(static_cast<long>(at(j)->getExpectedEndTime()));
    else t1 = vs.timeOf(0);
    dprintfx(D_SCHED, "BF PR: cas_td::setCurrentIndex index old=%d new=%d cVS=%d cVS_TIME=%d new_TIME=%d\n",
             currentIndex, j, s, t0, t1);
    // Equal times mean that no resources change hands, and currentIndex keeps its old value as
    // well. Containers of equal ends count as one group below, so the older index still stands for
    // the same state.
    if (t1 == t0) {
        dprintfx(D_TRACE, exitLine, 1);
        return;
    }
    // A group of equal ends moves as one.
    auto extend = [&](int i) {
        // With ends 10, 20, 20 and 30, index 1 is extended to 2, because both holds that end at 20
        // are given back together. A negative index stands for no container and is returned
        // unchanged.
        if (i < 0) return i;
        while (at(i) && at(i + 1) && at(i + 1)->getExpectedEndTime() == at(i)->getExpectedEndTime()) i++;
        return i;
    };
    const int a = extend(currentIndex);
    // An index of containerCount, the end of the list, is cut back to the last container before it
    // is extended.
    const int b = extend(std::min(j, containerCount - 1));
    if (a != currentIndex) dprintfx(D_FULLDEBUG, "BF PR: _index %d adjusted to %d\n", currentIndex, a);
    if (b != j) dprintfx(D_FULLDEBUG, "BF PR: index %d adjusted to %d\n", j, b);

    // The allocations that begin in the space passed follow it to its new position.
    auto shiftAllocations = [](int oldPosition, int by) {
        cmShared* process = cmShared::thecm;
        if (!process) return;
        SimpleVector<ResourceAllocation*>& list = process->resource_allocations;
        // Swapping two positions renumbers the space that was passed, so allocations that refer to
        // it by position must be renumbered with it.
        for (int k = 0; k < list.size(); k++)
            if (list[k] && list[k]->virtualSpace == oldPosition) list[k]->virtualSpace += by;
    };
    int p = s;
    if (t1 > t0) {
        // Swaps the current space forward past each space whose time is not later than t1. If
        // positions 2, 3 and 4 have the times 100, 150 and 300 and t1 is 200, the space at 2
        // changes places with the one at 3 and stops there with time 200. Times thus stay in
        // ascending order.
        while (p + 1 < vs.count && vs.timeOf(p + 1) <= t1) {
            std::swap(vs.vsMap[p], vs.vsMap[p + 1]);
            shiftAllocations(p + 1, -1);
            p++;
        }
        // The position has to be in place before the containers are applied below, since they are
        // given p as their range.
        vs.first = vs.last = p;
        vs.setTime(p, t1);
        dprintfx(D_FULLDEBUG, "BF PR: moving forward in time. TD VS old=%d new=%d\n", s, p);
        // These containers end between the two times. One that began after t0 was not yet held at
        // the old position, so it has nothing to give back.
        for (int i = a + 1; i <= b; i++)
            if (at(i) && at(i)->getStartTime() <= t0) at(i)->increaseVirtualResources(p, p);
        // Holds that began on the way and outlast t1 now occupy resources that were free at t0.
        // One that began and also ended on the way appears in neither loop.
        if (p != s) {
            for (ResourceUpdatingContainer* c : futureStartContainers) {
                const time_t start = c->getStartTime();
                if (start > t0 && start <= t1 && c->getExpectedEndTime() > t1) c->decreaseVirtualResources(p, p);
            }
        }
    } else {
        // The mirror of the forward move. The test is strict here, so a space whose time equals t1
        // stays before the current one, as it does when moving forward. Position 0 is not
        // displaced, because the loop stops at 1.
        while (p - 1 >= 1 && vs.timeOf(p - 1) > t1) {
            std::swap(vs.vsMap[p], vs.vsMap[p - 1]);
            shiftAllocations(p - 1, 1);
            p--;
        }
        vs.first = vs.last = p;
        vs.setTime(p, t1);
        dprintfx(D_FULLDEBUG, "BF PR: moving back in time. TD VS old=%d new=%d\n", s, p);
        // Undoes the forward step for holds that begin after t1: at the earlier time they are not
        // yet in effect. In both directions resources are given back before others are taken.
        if (p != s) {
            for (ResourceUpdatingContainer* c : futureStartContainers) {
                const time_t start = c->getStartTime();
                if (start > t1 && start <= t0 && c->getExpectedEndTime() > t0) c->increaseVirtualResources(p, p);
            }
        }
        // Holds that ended between t1 and t0 are in effect again at t1, provided that they had
        // begun by then.
        for (int i = b + 1; i <= a; i++)
            if (at(i) && at(i)->getStartTime() <= t1) at(i)->decreaseVirtualResources(p, p);
    }
    // The index asked for is stored, not the extended one; the next move extends it again to find
    // the end of its group.
    currentIndex = j;
    vs.first = vs.last = p;
    dprintfx(D_TRACE, exitLine, 1);
}

// A container that begins after the time of position 0 must also be listed here, because
// setCurrentIndex() has to take its resources when the timeline passes its start.
void ClusterAvailabilityVSpace::noteAddedContainer(ResourceUpdatingContainer* c) {
    if (c->getStartTime() > virtual_spaces().timeOf(0)) futureStartContainers.push_back(c);
    dprintfx(D_SCHED, "BF PR: CAS addResourceContainer():\n");
    c->dprintfMe();
}

// Takes ownership of the container and inserts it by end. Among ends 10, 20, 20 and 30 a new 20
// moves past the 30 only and lands at index 3, after its equals. A null container is ignored.
void ClusterAvailabilityVSpace::addResourceContainer(ResourceUpdatingContainer* c) {
    if (!c) return;
    if (!containers) containers = new std::vector<ResourceUpdatingContainer*>;
    containers->push_back(c);
    containerCount++;
    // The list may have been empty until now, with the flag set; clearing it lets index moves and
    // solution tests run again.
    abortFlag = 0;
    noteAddedContainer(c);
    for (size_t i = containers->size() - 1; i > 0; i--) {
        if (!endsBefore((*containers)[i], (*containers)[i - 1])) break;
        std::swap((*containers)[i], (*containers)[i - 1]);
    }
}

void ClusterAvailabilityVSpace::addResourceContainers(const std::vector<ResourceUpdatingContainer*>& list) {
    // One moves past the later ends only; a merge would copy every container.
    if (list.size() == 1) {
        addResourceContainer(list.front());
        return;
    }
    std::vector<ResourceUpdatingContainer*> sorted;
    sorted.reserve(list.size());
    for (ResourceUpdatingContainer* c : list) {
        // Null entries are left out, so the count below grows by the size of sorted and not by
        // that of the list given.
        if (!c) continue;
        noteAddedContainer(c);
        sorted.push_back(c);
    }
    if (sorted.empty()) return;
    // A container goes after every one of the same end already there, and after the ones of
    // the same end given before it.
    std::stable_sort(sorted.begin(), sorted.end(), endsBefore);
    if (!containers) containers = new std::vector<ResourceUpdatingContainer*>;
    std::vector<ResourceUpdatingContainer*> merged;
    merged.reserve(containers->size() + sorted.size());
    // The existing containers must be the first range: on equal ends the merge takes from that
    // range first.
    std::merge(containers->begin(), containers->end(), sorted.begin(), sorted.end(), std::back_inserter(merged),
               endsBefore);
    containers->swap(merged);
    containerCount += static_cast<int>(sorted.size());
    abortFlag = 0;
}

// Returns false for an index outside the list. Otherwise the container is deleted, and the indices
// of the containers after it drop by one.
bool ClusterAvailabilityVSpace::removeResourceContainer(int index) {
    if (index < 0 || index >= containerCount || !containers) return false;
    ResourceUpdatingContainer* c = (*containers)[static_cast<size_t>(index)];
    if (virtual_spaces().timeOf(0) < c->getStartTime()) {
        auto f = std::find(futureStartContainers.begin(), futureStartContainers.end(), c);
        if (f != futureStartContainers.end()) {
            *f = futureStartContainers.back();
            // The order of this list has no meaning, so the last entry fills the gap. The main
            // list uses erase() instead, because its order by end must survive.
            futureStartContainers.pop_back();
        }
    }
    containers->erase(containers->begin() + index);
    delete c;
    containerCount--;
    return true;
}

// Matches the step inside the starting record. Starting preemptors have a container class of their
// own, so findCMStepContainer() does not find them.
int ClusterAvailabilityVSpace::findStartingCMStepContainer(cmStep* s) {
    return findContainer<ResourceUpdatingStartingCMStepContainer>(
        *this, [s](ResourceUpdatingStartingCMStepContainer* c) { return c->starting && c->starting->step == s; });
}

int ClusterAvailabilityVSpace::findCMStepContainer(cmStep* s) {
    return findContainer<ResourceUpdatingCMStepContainer>(*this,
                                                          [s](ResourceUpdatingCMStepContainer* c) { return c->step == s; });
}

int ClusterAvailabilityVSpace::findCMReservationContainer(ReservationAllocation* a) {
    return findContainer<ResourceUpdatingCMReservationContainer>(
        *this, [a](ResourceUpdatingCMReservationContainer* c) { return c->allocation == a; });
}

int ClusterAvailabilityVSpace::findTopDogContainer(TopDog* t) {
    return findContainer<ResourceUpdatingTopDogContainer>(*this,
                                                          [t](ResourceUpdatingTopDogContainer* c) { return c->topDog == t; });
}

// Comparing the reservations is not enough: the allocation must also begin at the reservation's
// present start time, so one made for another start does not match. The overload above compares
// the allocation pointer instead.
int ClusterAvailabilityVSpace::findCMReservationContainer(cmReservation* r) {
    return findContainer<ResourceUpdatingCMReservationContainer>(*this, [r](ResourceUpdatingCMReservationContainer* c) {
        return c->allocation && c->allocation->reservation && r &&
               reservation_compare(c->allocation->reservation, r) == 0 &&
               c->allocation->startTime == static_cast<time_t>(r->start_time);
    });
}

// findSchedWindowAllocationContainer is defined with the windows (cm/backfill).

ClusterAvailabilitySpaceIter ClusterAvailabilityVSpace::computeIndexAtTime(long t) {
    // Searching from the back finds the last container that has ended by t. With ends 10, 20, 20
    // and 30, t = 25 gives index 2 and t = 5 gives -1.
    for (int i = containerCount - 1; i >= 0; i--)
        if (at(i) && static_cast<long>(at(i)->getExpectedEndTime()) <= t) return ClusterAvailabilitySpaceIter(i, nullptr);
    return ClusterAvailabilitySpaceIter(-1, nullptr);
}

void ClusterAvailabilityVSpace::printResourceContainers() {
    // Leaves early so that the walk over the containers is saved when this debug flag is off.
    if (!dprintf_flag_is_set(D_SCHED)) return;
    for (int i = 0; i < containerCount; i++)
        if (at(i)) at(i)->dprintfMe();
    dprintfx(D_SCHED, "BF PR: total running steps = %d; total unique end times = %d\n", runningSteps, uniqueEndTimes);
}

void ClusterAvailabilityPreemptSpace::printResourceContainers() {
    for (int i = 0; i < containerCount; i++)
        if (at(i)) at(i)->dprintfMe();
}

// ---------------------------------------------------------------------------------------------
// Collection

namespace {

const char* const kCoordinatorLock = "JobStartPreemptCollection";

// The coordinator's and the step's locks go, the step tree is taken for reading, then the
// coordinator's lock for writing and the step's as a promotable read lock again: the order in
// which the tree comes before them.
void retakeLocksAroundStepTree(JobStartPreemptCollection* coordinator, cmStep* step, const char* fn, bool preemptForm) {
    cmShared* process = cmShared::thecm;
    if (step) step->unLock(fn, __LINE__);
    else if (preemptForm) dprintfx(D_LOCK, "%s: Attempt to release lock on null Step at line %d\n", fn, __LINE__);
    gn_lock_release(coordinator->lock, fn, kCoordinatorLock);
    if (process) gn_lock_read(process->global_steppath.lock, fn, "global_steppath");
    gn_lock_write(coordinator->lock, fn, kCoordinatorLock);
    if (step) step->promotableReadLock(fn, __LINE__);
    else if (preemptForm) dprintfx(D_LOCK, "%s: Attempt to lock null Step shared at line %d\n", fn, __LINE__);
}

// The visitor runs once for each machine assigned to a node of the step, so the flag stays false
// if there is none.
bool holdsNoMachine(cmStep* step) {
    bool any = false;
    for_each_node_machine(step, [&](Node*, cmMachine*, auto) { any = true; });
    return !any;
}

// The steps of "global_steppath" in key order; the caller holds the tree's lock.
template <class F>
void walkSteps(cmShared* process, F fn) {
    // This path belongs to the walk and carries its position from one locate call to the next.
    SimpleVector<BT_Path::PList> own(0, 5);
    for (void* e = process->global_steppath.path.locate_first(own); e; e = process->global_steppath.path.locate_next(own))
        fn(static_cast<cmStep*>(e));
}

}  // namespace

// Rebuilds the timeline's list from four sources: starting preemptors, steps in the tree, resource
// allocations and reservations in progress. Equal ends keep that order after the sort.
void ClusterAvailabilityVSpace::retrieveResourceContainers() {
    static const char* const fn = "virtual void ClusterAvailabilityVSpace::retrieveResourceContainers()";
    JobStartPreemptCollection* coordinator = JobStartPreemptCollection::theInstance();
    cmShared* process = cmShared::thecm;
    // Has to come before the containers are deleted, since its entries point to them.
    futureStartContainers.clear();
    deleteContainers();
    const long t0 = virtual_spaces().timeOf(0);
    std::vector<ResourceUpdatingContainer*> list;

    // Preemptors waiting for their victims hold what they need from V0 on.
    for (StartingCMStepContainer* c : coordinator->startingList) {
        if (!c || !c->step || c->step->state_code == Step::REMOVE_PENDING) continue;
        auto* container = new ResourceUpdatingStartingCMStepContainer(c, t0, c->step->expectedEndTime(t0));
        container->method = Tracker::TERMINATE;
        list.push_back(container);
    }

    retakeLocksAroundStepTree(coordinator, step, fn, false);
    if (process) {
        walkSteps(process, [&](cmStep* s) {
            switch (s->state_code) {
            case Step::PENDING:
            case Step::STARTING:
            case Step::RUNNING:
            case Step::REMOVE_PENDING:
            case Step::VACATE_PENDING:
            case Step::RESUME_PENDING: break;
            default: return;
            }
            // A step in one of these states without machines would give nothing back at its end,
            // so it gets no container.
            if (holdsNoMachine(s)) {
                dprintfx(D_FULLDEBUG, "BF PR: CAS skip step %s in state %s that doesn't hold any resource.\n",
                         s->id().c_str(), s->stateName());
                return;
            }
            if (s->preempted_resources_released) return;
            // The cast comes first so that the additions are done in long.
            long end = static_cast<long>(s->expected_end_time) + s->wall_clock_extension + 5;
            // An overdue step still holds its machines, so its end must lie after the present.
            // With t0 = 1000, an expected end of 990 and no extension, 995 is too early and
            // becomes 1001.
            if (t0 >= end) {
                dprintfx(D_ALWAYS, "BF PR: expected_end_time for terminating job step %s, %d, is %s now, %d.\n",
                         s->id().c_str(), static_cast<int>(end), t0 == end ? "equal to" : "earlier than",
                         static_cast<int>(t0));
                end = t0 + 1;
                dprintfx(D_ALWAYS, "BF PR: expected_end_time for job step %s is adjusted to %d.\n", s->id().c_str(),
                         static_cast<int>(end));
            }
            list.push_back(new ResourceUpdatingCMStepContainer(s, t0, end, Tracker::TERMINATE));
        });
        gn_lock_release(process->global_steppath.lock, fn, "global_steppath");

        // The future holds of the timeline.
        SimpleVector<ResourceAllocation*>& allocations = process->resource_allocations;
        for (int k = 0; k < allocations.size(); k++) {
            if (!allocations[k]) continue;
            // An allocation may yield no container. One that does is entered twice: the main list
            // owns it, and the other list lets the timeline take its resources once its start is
            // passed.
            if (ResourceUpdatingContainer* c = allocations[k]->createResourceUpdatingContainer()) {
                list.push_back(c);
                futureStartContainers.push_back(c);
            }
        }

        // Reservations in progress hold their machines (or partition) from V0 to their end.
        gn_lock_read(process->global_reservation_path.lock, fn, "global_reservation_path.lock");
        SimpleVector<BT_Path::PList> own(0, 5);
        for (void* e = process->global_reservation_path.path.locate_first(own); e;
             e = process->global_reservation_path.path.locate_next(own)) {
            cmReservation* r = static_cast<cmReservation*>(e);
            // A recurring reservation is represented by its first occurrence, and that
            // occurrence's state is the one tested. An occurrence that is neither being set up nor
            // active holds nothing yet and is skipped.
            if (!r->include_first_occurrence) continue;
            cmReservation* o = r;
            if (r->reservation_type == Reservation::RESERVATION_RECURRING)
                o = dynamic_cast<cmReservation*>(r->first_occurrence);
            if (!o || (o->state != Reservation::SETUP && o->state != Reservation::ACTIVE)) continue;
            list.push_back(ResourceUpdatingCMReservationContainer::heldOccurrence(o));
        }
        gn_lock_release(process->global_reservation_path.lock, fn, "global_reservation_path.lock");
    }

    if (list.empty()) {
        // Storing the empty list sets abortFlag, so later solution tests return 0 without calling
        // the scheduler.
        storeContainers(list);
        uniqueEndTimes = runningSteps = 0;
        return;
    }
    std::stable_sort(list.begin(), list.end(), endsBefore);
    // Both counters receive the size of the whole list, allocations and reservations included;
    // equal ends are not folded into one.
    uniqueEndTimes = runningSteps = static_cast<int>(list.size());
    storeContainers(list);
    printResourceContainers();
}

namespace {

// A step without StepVars counts as not flagged, here and in the two tests that follow.
bool isScaleAcross(cmStep* s) {
    StepVars* v = s->stepVars();
    return v && v->isSet(StepVars::SCALE_ACROSS);
}
bool isDataStaging(cmStep* s) {
    StepVars* v = s->stepVars();
    return v && (v->isSet(StepVars::DSTG_INBOUND) || v->isSet(StepVars::DSTG_OUTBOUND));
}
bool isCoscheduled(cmStep* s) {
    StepVars* v = s->stepVars();
    return v && v->isSet(StepVars::COSCHEDULE);
}
bool boundToReservation(cmStep* s) { return s->reservation_id.length() > 0; }
// Used for the log lines only: extent 0 prints as A and other values as E.
const char* ruleKind(int extent) { return extent == 0 ? "A" : "E"; }

}  // namespace

// Collects what the current step may preempt: top dogs first, then starting preemptors, then steps
// from the tree. The list is not sorted by end, so an index here counts candidates and not moments
// in time.
void ClusterAvailabilityPreemptSpace::retrieveResourceContainers() {
    static const char* const fn = "virtual void ClusterAvailabilityPreemptSpace::retrieveResourceContainers()";
    Hashtable<string, cmStep*> seen;
    JobStartPreemptCollection* coordinator = JobStartPreemptCollection::theInstance();
    cmShared* process = cmShared::thecm;
    const long t0 = virtual_spaces().timeOf(0);
    deleteContainers();
    containers = new std::vector<ResourceUpdatingContainer*>;
    dprintfx(D_SCHED, "BF PR: computing P_s for %s:\n", step ? step->id().c_str() : "");

    // Top dogs that interfere with the current range and that the step may preempt.
    if (process && step) {
        SimpleVector<ResourceAllocation*>& allocations = process->resource_allocations;
        for (int k = 0; k < allocations.size(); k++) {
            TopDog* t = allocationTopDog(allocations[k]);
            if (!t || !t->step) continue;
            const char* name = t->step->id().c_str();
            // A top dog without virtual usage takes nothing from the range examined, so preempting
            // it would gain nothing.
            if (t->usage.getVirtual() == 0) {
                dprintfx(D_FULLDEBUG, "BF PR: retrieveResourceContainers() skip td step %s !interfere\n", name);
                continue;
            }
            int extent = 0, method = 0;
            if (!step->getPreemptRuleForStep(t->step, extent, method)) {
                dprintfx(D_FULLDEBUG, "BF PR: retrieveResourceContainers() skip td step %s !preempt_rule\n", name);
                continue;
            }
            // Method 0 stands for suspending, as the choice of the tracker method further down
            // shows, so a rule of that kind cannot be used on a step that is not suspendable.
            if (method == 0 && !t->step->suspendable) {
                dprintfx(D_FULLDEBUG, "BF PR: retrieveResourceContainers() skip non-suspendable td step %s\n", name);
                continue;
            }
            if (isScaleAcross(t->step)) {
                dprintfx(D_FULLDEBUG, "BF PR: retrieveResourceContainers() skip scale-across step %s\n", name);
                continue;
            }
            containers->push_back(t->createResourceUpdatingContainer());
            dprintfx(D_SCHED, "BF PR:   - %s(t) is in %s rule for current step and interferes.\n", name, ruleKind(extent));
        }
    }

    // Starting preemptors the step may preempt.
    for (StartingCMStepContainer* c : coordinator->startingList) {
        cmStep* p = c ? c->step : nullptr;
        if (!p || !step) continue;
        const char* name = p->id().c_str();
        int extent = 0, method = 0;
        // The first test that applies decides the reason logged. The preempt rule is asked only
        // after the plain state tests have passed, and the suspend test must follow it because it
        // needs the method the rule filled in.
        const char* skip = nullptr;
        uint64_t bits = D_FULLDEBUG;
        if (isScaleAcross(p)) skip = "BF PR: retrieveResourceContainers() skip scale-across step %s\n";
        else if (isDataStaging(p)) skip = "BF PR: retrieveResourceContainers() skip data staging-across step %s\n";
        else if (p->state_code == Step::REMOVE_PENDING) skip = "BF PR: retrieveResourceContainers() skip remove-pending step %s\n";
        else if (!p->preemptable) skip = "BF PR: retrieveResourceContainers() skip non-preemptable step %s\n";
        else if (boundToReservation(p)) {
            skip = "BF PR: retrieveResourceContainers() skip step %s which is bound to a reservation.\n";
            bits |= D_RESERVATION;
        } else if (!step->getPreemptRuleForStep(p, extent, method))
            skip = "BF PR: retrieveResourceContainers() skip starting step %s which is not in preempt rule\n";
        else if (method == 0 && !p->suspendable) skip = "BF PR: retrieveResourceContainers() skip non-suspendable step %s\n";
        if (skip) {
            dprintfx(bits, skip, name);
            continue;
        }
        const long limit = static_cast<long>(p->stepVars() ? p->stepVars()->wall_clock_limit().hard() : 0);
        // A starting step's end is estimated from its hard wall clock limit, or is t0 itself if it
        // has no StepVars. The cap keeps a very large limit within a 32-bit time.
        long end = t0 + limit;
        if (end > INT_MAX) end = INT_MAX;
        containers->push_back(new ResourceUpdatingStartingCMStepContainer(c, t0, end));
        dprintfx(D_SCHED, "BF PR:   - %s(s) is in %s rule for current step\n", name, ruleKind(extent));
    }

    // From here on the tree is locked for reading and the coordinator for writing, which keeps its
    // preempt lists steady while the walk looks steps up in them.
    retakeLocksAroundStepTree(coordinator, step, fn, true);
    seen.clear();
    if (process && step) {
        walkSteps(process, [&](cmStep* x) {
            std::vector<cmStep*> set;
            if (!isCoscheduled(x)) {
                set.push_back(x);
            } else {
                // The set was already handled when the walk met its first member, whether it was
                // accepted or dropped.
                if (seen.find(x->id())) return;
                if (cmJob* j = dynamic_cast<cmJob*>(x->job())) {
                    UiLink<JobStep>* cursor = nullptr;
                    for (JobStep* m = j->getFirstCoscheduleStep(cursor); m; m = j->getNextCoscheduleStep(cursor))
                        if (cmStep* s = dynamic_cast<cmStep*>(m)) set.push_back(s);
                }
                // Without a cmJob or coscheduled members to collect, the step is screened on its
                // own.
                if (set.empty()) set.push_back(x);
                // The whole set is screened now, once: the walk passes over its members later.
                for (cmStep* m : set) seen.insert(m->id(), m);
            }
            // Screening: one member that may not go drops the whole set.
            for (cmStep* m : set) {
                const char* name = m->id().c_str();
                if (m->mplID() < 0 || m->preempted_resources_released) {
                    dprintfx(D_FULLDEBUG, "BF PR: retrieveResourceContainers() skip %s step %s mpl=%d resPr=%s\n",
                             m->stateName(), name, m->mplID(), m->preempted_resources_released ? "T" : "F");
                    return;
                }
                if (isScaleAcross(m)) {
                    dprintfx(D_FULLDEBUG, "BF PR: retrieveResourceContainers() skip scale-across step %s\n", name);
                    return;
                }
                if (!m->preemptable) {
                    dprintfx(D_FULLDEBUG, "BF PR: retrieveResourceContainers() skip non-preemptable step %s\n", name);
                    return;
                }
                if (boundToReservation(m)) {
                    dprintfx(D_FULLDEBUG | D_RESERVATION,
                             "BF PR: retrieveResourceContainers() skip step %s which is bound to a reservation.\n", name);
                    return;
                }
            }
            ResourceUpdatingContainerList* group = nullptr;
            // Unlike the screening, a failed test in this loop leaves out just the one member, and
            // the others can still be listed.
            for (cmStep* m : set) {
                const char* name = m->id().c_str();
                bool holder = true;
                switch (m->state_code) {
                case Step::RUNNING:
                case Step::PENDING: break;
                case Step::STARTING:
                case Step::RESUME_PENDING:
                    // A step already chosen for preemption is left out, so that its resources are
                    // not offered a second time.
                    if (coordinator->findToBePreemptedStep(m) != coordinator->toBePreemptedList.end()) {
                        dprintfx(D_FULLDEBUG, "BF PR: retrieveResourceContainers() skip on preempt list step %s\n", name);
                        continue;
                    }
                    break;
                case Step::REMOVE_PENDING:
                case Step::COMPLETE_PENDING:
                case Step::REJECT_PENDING:
                case Step::VACATE_PENDING:
                    if (coordinator->findPreemptPendingStep(m) != coordinator->preemptPendingSet.end()) {
                        dprintfx(D_FULLDEBUG, "BF PR: retrieveResourceContainers() skip on preempt list step %s\n", name);
                        continue;
                    }
                    if (m->preempted_resources_released) continue;
                    // A step on its way out can no longer be suspended, so it is entered with
                    // TERMINATE even if the rule's method is 0.
                    holder = false;
                    break;
                default:
                    dprintfx(D_FULLDEBUG, "BF PR: retrieveResourceContainers() skip %s step %s\n", m->stateName(), name);
                    continue;
                }
                int extent = 0, method = 0;
                if (!step->getPreemptRuleForStep(m, extent, method)) continue;
                if (method == 0 && !m->suspendable) {
                    dprintfx(D_FULLDEBUG, "BF PR: retrieveResourceContainers() skip non-suspendable step %s\n", name);
                    continue;
                }
                const Tracker::_backfill_preempt_method how = holder && method == 0 ? Tracker::SUSPEND : Tracker::TERMINATE;
                const long end = static_cast<long>(m->expected_end_time) + m->wall_clock_extension + 5;
                auto* c = new ResourceUpdatingCMStepContainer(m, t0, end, how);
                if (!isCoscheduled(m)) {
                    containers->push_back(c);
                } else {
                    // The group is created with its first accepted member, so an empty one is not
                    // listed. Being a single entry, it is applied or withdrawn in one index step:
                    // if two of three members pass, the list grows by one container that holds
                    // both.
                    if (!group) group = new ResourceUpdatingContainerList;
                    group->members.push_back(c);
                }
                dprintfx(D_SCHED, "BF PR:   - %s(r,%s) in %s rule, using %s\n", name, m->stateName(), ruleKind(extent),
                         Tracker::toString(how));
            }
            if (group) containers->push_back(group);
        });
        gn_lock_release(process->global_steppath.lock, fn, "global_steppath");
    } else if (process) {
        // The tree's lock was taken whether or not there is a step, so it must be released on this
        // path too.
        gn_lock_release(process->global_steppath.lock, fn, "global_steppath");
    }
    // The vector was filled directly and not through storeContainers(), so the count and the flag
    // have to be brought into line with it here.
    containerCount = static_cast<int>(containers->size());
    abortFlag = containerCount == 0 ? 1 : 0;
    dprintfx(D_SCHED, "BF PR: ClusterAvailabilityPreemptSpace - |P_s| = %d\n", containerCount);
}
