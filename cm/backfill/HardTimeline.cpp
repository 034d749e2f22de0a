// The backfill timeline: adding, removing and re-timing virtual spaces while the table stays in
// time order and every resource allocation keeps the number of its own space.

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <utility>
#include <vector>

#include "cm/backfill/Hard.h"
#include "cm/backfill/NodeMachines.h"
#include "cm/model/ReservationAllocation.h"
#include "cm/model/ResourceAllocation.h"
#include "cm/model/PreemptRules.h"
#include "cm/model/TopDog.h"
#include "cm/model/cmMachine.h"
#include "cm/model/cmStep.h"
#include "cm/model/cmReservation.h"
#include "cm/model/cmShared.h"
#include "cm/preempt/ClusterAvailabilitySpace.h"
#include "cm/preempt/PreemptResourcesTracker.h"
#include "cm/preempt/ResourceUpdatingContainer.h"
#include "job/Node.h"
#include "job/VirtualSpaces.h"
#include "log/dprintf.h"

namespace {

// The table keeps int32 seconds; a later time is held at the end of time.
int32_t tableTime(long t) {
    if (t > VirtualSpaces::END_OF_TIME) return VirtualSpaces::END_OF_TIME;
    if (t < INT_MIN) return INT_MIN;
    return static_cast<int32_t>(t);
}

// Adds `by` to the space number of every allocation on the timeline whose number satisfies
// `moves`.
template <class F>
void renumberAllocations(int by, F moves) {
    cmShared* process = cmShared::thecm;
    if (!process) return;
    SimpleVector<ResourceAllocation*>& list = process->resource_allocations;
    for (int k = 0; k < list.size(); k++)
        if (list[k] && moves(list[k]->virtualSpace)) list[k]->virtualSpace += by;
}

}  // namespace

bool Hard::isEmptyVirtualSpace(int v) {
    VirtualSpaces& vs = virtual_spaces();
    if (v <= 0 || v >= vs.count) return false;
    cmShared* process = cmShared::thecm;
    if (!process) return true;
    SimpleVector<ResourceAllocation*>& list = process->resource_allocations;
    for (int k = 0; k < list.size(); k++)
        if (list[k] && list[k]->virtualSpace == v) return false;
    return true;
}

int Hard::addVirtualSpace(long time) {
    VirtualSpaces& vs = virtual_spaces();
    const int32_t t = tableTime(time);
    if (t < vs.timeOf(0)) return -1;
    dprintfx(D_TRACE, "addVirtualSpace: Entered\n");
    // The containers are collected from the table as it is before the change.
    if (cmShared* process = cmShared::thecm) process->getClusterAvailabilityVSpace();
    const int32_t savedFirst = vs.first;

    const int n = vs.count + 1;
    vs.reserveSpaces(n);
    vs.count = n;
    int p = n - 1;
    while (p > 1 && vs.timeOf(p - 1) > t) {
        std::swap(vs.vsMap[p - 1], vs.vsMap[p]);
        p--;
    }
    vs.first = vs.last = p;
    renumberAllocations(1, [p](int space) { return space >= p; });

    // The new space starts as a copy of its predecessor, then moves to its own time.
    vs.setTime(p, vs.timeOf(p - 1));
    PreemptResourcesTracker::initializeVirtualResourcesFromVirtualSpace(p);
    const int position = moveVirtualSpace(p, t);
    if (position == -1) {
        dprintfx(D_ALWAYS,
                 "BF PR: VR tried to add a new virtual space and move it, but encountered a data integrity "
                 "violation. Aborting.\n");
        abort();
    }
    vs.first = vs.last = savedFirst;
    dprintfx(D_FULLDEBUG, "BF PR: VR add  V%d at time %d\n", position, t);
    dprintfx(D_TRACE, "addVirtualSpace: Exiting(%d)\n", 1);
    return position;
}

std::vector<int> Hard::addVirtualSpaces(const std::vector<long>& times) {
    VirtualSpaces& vs = virtual_spaces();
    std::vector<int> out(times.size(), -1);
    cmShared* process = cmShared::thecm;
    // The containers are collected from the table as it is before the change.
    ClusterAvailabilityVSpace* space = process ? process->getClusterAvailabilityVSpace() : nullptr;
    // While a fast-path arrival is pending a new space keeps its predecessor's time: one at a
    // time, as addVirtualSpace makes it.
    if (times.size() < 2 || !space || process->fastpathInterruptPending()) {
        for (size_t i = 0; i < times.size(); i++) {
            const int p = addVirtualSpace(times[i]);
            if (p < 0) continue;
            for (size_t j = 0; j < i; j++)
                if (out[j] >= p) out[j]++;
            out[i] = p;
        }
        return out;
    }
    dprintfx(D_TRACE, "addVirtualSpaces: Entered\n");
    const int32_t savedFirst = vs.first;

    // The new spaces in time order, equal times in the order given; a time before V0 gets none.
    std::vector<size_t> order;
    for (size_t i = 0; i < times.size(); i++)
        if (tableTime(times[i]) >= vs.timeOf(0)) order.push_back(i);
    std::stable_sort(order.begin(), order.end(),
                     [&times](size_t a, size_t b) { return tableTime(times[a]) < tableTime(times[b]); });
    const int old = vs.count;
    const int added = static_cast<int>(order.size());
    vs.reserveSpaces(old + added);

    // Each new space goes after every space at or before its time, and never before V1.
    std::vector<int32_t> map;
    std::vector<int> oldPosition(static_cast<size_t>(old));
    // The new spaces' positions, ascending.
    std::vector<int> fresh;
    fresh.reserve(static_cast<size_t>(added));
    map.reserve(static_cast<size_t>(old + added));
    int o = 0;
    for (int k = 0; k <= added; k++) {
        const bool last = k == added;
        const int32_t t = last ? 0 : tableTime(times[order[static_cast<size_t>(k)]]);
        while (o < old && (last || o == 0 || vs.timeOf(o) <= t)) {
            oldPosition[static_cast<size_t>(o)] = static_cast<int>(map.size());
            map.push_back(vs.vsMap[o]);
            o++;
        }
        if (last) break;
        out[order[static_cast<size_t>(k)]] = static_cast<int>(map.size());
        fresh.push_back(static_cast<int>(map.size()));
        map.push_back(vs.vsMap[old + k]);
    }
    for (int p = 0; p < old + added; p++) vs.vsMap[p] = map[static_cast<size_t>(p)];
    vs.count = old + added;
    for (size_t i : order) vs.setTime(out[i], tableTime(times[i]));
    {
        SimpleVector<ResourceAllocation*>& list = process->resource_allocations;
        for (int k = 0; k < list.size(); k++) {
            if (!list[k] || list[k]->virtualSpace < 0) continue;
            int& v = list[k]->virtualSpace;
            v = v < old ? oldPosition[static_cast<size_t>(v)] : v + added;
        }
    }

    // Every new space starts as a copy of the one before it, so a run of new spaces holds what
    // the space before the run holds; then each gives back what ends between its predecessor's
    // time and its own, for itself and the rest of its run, which started from it.
    PreemptResourcesTracker::initializeVirtualResourcesFromVirtualSpaces(fresh);

    int ending = 0;
    int runEnd = 0;
    for (size_t f = 0; f < fresh.size(); f++) {
        const int p = fresh[f];
        if (p > runEnd) {
            runEnd = p;
            for (size_t g = f + 1; g < fresh.size() && fresh[g] == runEnd + 1; g++) runEnd++;
        }
        const int32_t t0 = vs.timeOf(p - 1);
        const int32_t t1 = vs.timeOf(p);
        dprintfx(D_FULLDEBUG, "BF PR: VR add  V%d at time %d\n", p, t1);
        if (t1 == t0) continue;
        while (ending < space->containerCount &&
               (!space->at(ending) || space->at(ending)->getExpectedEndTime() <= static_cast<time_t>(t0)))
            ending++;
        for (; ending < space->containerCount; ending++) {
            ResourceUpdatingContainer* c = space->at(ending);
            if (!c) continue;
            if (c->getExpectedEndTime() > static_cast<time_t>(t1)) break;
            if (c->getStartTime() <= static_cast<time_t>(t0)) c->increaseVirtualResources(p, runEnd);
        }
    }
    vs.first = vs.last = savedFirst;
    dprintfx(D_TRACE, "addVirtualSpaces: Exiting(%d)\n", added);
    return out;
}

int Hard::removeVirtualSpace(int v) {
    VirtualSpaces& vs = virtual_spaces();
    if (v < 0 || v >= vs.count) {
        dprintfx(D_ALWAYS,
                 "BF PR: VR ERROR: remove V%d failed - virtual space is outside currently allocated range [V%d, "
                 "V%d]\n",
                 v, 0, vs.count - 1);
        return 1;
    }
    if (v == 0) {
        dprintfx(D_ALWAYS, "BF PR: VR ERROR: remove V%d failed - virtual space V0 is not allowed to be removed\n", 0);
        return 1;
    }
    if (!isEmptyVirtualSpace(v)) {
        dprintfx(D_ALWAYS, "BF PR: VR ERROR: remove V%d failed - ResourceAllocation present at this virtual space\n",
                 v);
        return 1;
    }
    dprintfx(D_TRACE, "removeVirtualSpace: Entered\n");
    renumberAllocations(-1, [v](int space) { return space > v; });
    // The removed space's slot ends up parked right after the live spaces.
    for (int i = v; i < vs.count - 1; i++) std::swap(vs.vsMap[i], vs.vsMap[i + 1]);
    vs.count--;
    dprintfx(D_FULLDEBUG, "BF PR: VR remove V%d\n", v);
    dprintfx(D_TRACE, "removeVirtualSpace: Exiting(%d)\n", 1);
    return 1;
}

int Hard::moveVirtualSpace(int v, long time) {
    VirtualSpaces& vs = virtual_spaces();
    const int32_t t = tableTime(time);
    if (v < 0 || v >= vs.count) {
        dprintfx(D_ALWAYS,
                 "BF PR: VR ERROR: move V%d to %d failed - virtual space is outside currently allocated range [V%d, "
                 "V%d]\n",
                 v, t, 0, vs.count - 1);
        return -1;
    }
    if (v == 0) {
        dprintfx(D_ALWAYS, "BF PR: VR ERROR: move V%d to time %d failed - virtual space V0 is not allowed to be moved\n",
                 0, t);
        return -1;
    }
    if (!isEmptyVirtualSpace(v)) {
        dprintfx(D_ALWAYS,
                 "BF PR: VR ERROR: move V%d to time %d failed - ResourceAllocation present at this virtual space\n", v,
                 t);
        return -1;
    }
    if (t < vs.timeOf(0)) {
        dprintfx(D_ALWAYS, "BF PR: VR ERROR: move V%d to time %d failed - requested time is before now, %d\n", v, t,
                 vs.timeOf(0));
        return -1;
    }
    dprintfx(D_TRACE, "moveVirtualSpace: Entered\n");
    cmShared* process = cmShared::thecm;
    ClusterAvailabilityVSpace* space = process ? process->getClusterAvailabilityVSpace() : nullptr;

    const int32_t savedFirst = vs.first;
    const int32_t savedLast = vs.last;
    const int32_t oldTime = vs.timeOf(v);
    vs.first = vs.last = v;

    int position = v;
    // While a fast-path arrival is pending the availability space makes no move; the space then
    // keeps its old time as well as its place, so that the table stays in time order.
    const bool skipped = !space || process->fastpathInterruptPending();
    if (space) {
        ClusterAvailabilitySpaceIter from = space->computeIndexAtTime(oldTime);
        ClusterAvailabilitySpaceIter to = space->computeIndexAtTime(t);
        space->setCurrentIndexNoUpdate(from);
        space->setCurrentIndex(to, t);
    }
    if (!skipped) {
        position = vs.first;
        vs.setTime(position, t);
    }
    const int32_t newTime = vs.timeOf(position);

    vs.first = savedFirst;
    vs.last = savedLast;
    dprintfx(D_FULLDEBUG, "BF PR: VR move V%d at time %d to V%d at time %d\n", v, oldTime, position, newTime);
    dprintfx(D_TRACE, "moveVirtualSpace: Exiting(%d)\n", 1);
    return position;
}

ReservationAllocation* Hard::reservation_in_change_resource_list(cmReservation* res, long start) {
    cmShared* process = cmShared::thecm;
    if (!process || !res) return nullptr;
    SimpleVector<ResourceAllocation*>& list = process->change_resource_allocations;
    for (int k = 0; k < list.size(); k++) {
        auto* a = dynamic_cast<ReservationAllocation*>(list[k]);
        if (!a || !a->reservation) continue;
        if (reservation_compare(static_cast<Reservation*>(a->reservation), static_cast<Reservation*>(res)) == 0 && static_cast<long>(a->startTime) == start) return a;
    }
    return nullptr;
}

void Hard::formerTopDog(TopDog* t) {
    if (!t || !t->step) return;
    dprintfx(D_SCHED, "TD: Step %s is no longer a top dog.\n", t->step->id().c_str());
}

void Hard::setTopDogData(TopDog* t) {
    static const char* const fn = "void Hard::setTopDogData(TopDog*)";
    if (!t) return;
    Step::writeLock(t->step, fn, __LINE__);
    if (t->step) t->step->setTopDogData(t);
    Step::unLock(t->step, fn, __LINE__);
}

void Hard::clearTopDogData(TopDog* t) {
    static const char* const fn = "void Hard::clearTopDogData(TopDog*)";
    if (!t) return;
    Step::writeLock(t->step, fn, __LINE__);
    if (t->step) t->step->clearTopDogData();
    Step::unLock(t->step, fn, __LINE__);
}

void Hard::printTopDogData(TopDog* t) {
    static const char* const fn = "void Hard::printTopDogData(TopDog*)";
    if (!t) return;
    Step::readLock(t->step, fn, __LINE__);
    if (t->step) t->step->printTopDogData(t);
    Step::unLock(t->step, fn, __LINE__);
}

namespace {

// Whether the step's top dog counts against its class's MAX_TOP_DOGS.
bool countsInClass(cmStep* step) {
    return step->class_rec && !(isCoscheduled(step) && step->coschedule_secondary);
}

}  // namespace

void TopDog::recordUsage() {
    cmShared* process = cmShared::thecm;
    if (!step || !process) return;
    // A space built here collects the listed allocations: it is got before the top dog is
    // listed, so that the top dog's container enters it once.
    ClusterAvailabilityVSpace* space = process->getClusterAvailabilityVSpace();
    process->resource_allocations.insert(this);
    forEachNodeMachine(step, [this](cmMachine* m) { m->top_dogs.insert_last(this); });
    if (countsInClass(step)) step->class_rec->top_dogs++;
    usage.setReal(0, virtual_spaces().count - 1);
    if (space) space->addResourceContainer(createResourceUpdatingContainer());
    step->top_dog = this;
}

void TopDog::removeUsage() {
    cmShared* process = cmShared::thecm;
    if (!step || !process) return;
    bool listed = false;
    SimpleVector<ResourceAllocation*>& list = process->resource_allocations;
    for (int k = 0; k < list.size(); k++) {
        if (list[k] != this) continue;
        list[k] = list[list.size() - 1];
        list.resize(list.size() - 1);
        listed = true;
        break;
    }
    forEachNodeMachine(step, [this](cmMachine* m) {
        while (m->top_dogs.delete_elem(this)) {
        }
    });
    // A top dog no longer listed has already left the count.
    if (listed && countsInClass(step)) step->class_rec->top_dogs--;
    ClusterAvailabilityVSpace* space = process->currentClusterAvailabilityVSpace();
    const int index = space ? space->findTopDogContainer(this) : -1;
    if (index < 0) {
        dprintfx(D_ALWAYS, "ERROR: TopDog::removeUsage() did not find %s in CAS\n", step->id().c_str());
    } else {
        space->removeResourceContainer(index);
        dprintfx(D_FULLDEBUG, "BF PR: %s (td) removed from CAS\n", step->id().c_str());
    }
    if (step->top_dog == this) step->top_dog = nullptr;
}

void TopDog::preempt() {
    removeUsage();
    if (Hard::isEmptyVirtualSpace(virtualSpace)) Hard::removeVirtualSpace(virtualSpace);
}
