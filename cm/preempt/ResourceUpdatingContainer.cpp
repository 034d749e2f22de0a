/*
 * Turns a container's start, end and kind into tracker calls that add or remove its resources on a
 * stretch of virtual spaces. For a container that stands for one thing, a call without a range
 * passes through ownRange(), which works out the spaces, and then ranged(), which tests the
 * enabled flag, sets the table's current range and calls the kind's track(). A list has no range
 * of its own and hands each call to its members. The kinds differ in where their first space comes
 * from, in whether the end is stored or read afresh, and in what they keep alive or delete.
 */
#include "cm/preempt/ResourceUpdatingContainer.h"

#include <climits>

#include "cm/model/ReservationAllocation.h"
#include "cm/model/TopDog.h"
#include "cm/model/cmReservation.h"
#include "cm/model/cmStep.h"
#include "cm/preempt/JobStartPreemptCollection.h"
#include "job/VirtualSpaces.h"
#include "log/dprintf.h"

typedef PreemptResourcesTracker Tracker;

// ---------------------------------------------------------------------------------------------
// Ranges

void RangedResourceUpdatingContainer::ownRange(bool increase) {
    // The range is worked out anew on each call. A decrease therefore undoes an earlier increase
    // only while the first space, the end and the table's spaces have stayed the same in between.
    const VirtualSpaces& vs = virtual_spaces();
    const int from = firstSpace();
    const time_t end = getExpectedEndTime();
    // The last space that begins before the end (strictly): the container is gone when a space
    // begins at its end.
    int to;
    // With an empty table this gives -1 without searching it. Otherwise the end is clamped before
    // it is narrowed to 32 bits: 3,000,000,000 becomes 2,147,483,647, where a bare cast would
    // typically wrap to a negative time and cover no later space. With spaces beginning at 100,
    // 200 and 300 and an end of 300, the result is 1.
    if (vs.count <= 0) to = vs.count - 1;
    else to = vs.lastSpaceBefore(end > INT_MAX ? INT_MAX : end < INT_MIN ? INT_MIN : static_cast<int32_t>(end));
    ranged(from, to, increase);
}

void RangedResourceUpdatingContainer::ranged(int from, int to, bool increase) {
    if (!enabled) return;
    // This has to be a named local. Its destructor puts the old range back, so it must live until
    // track() returns; an unnamed temporary would restore the range before the tracker ran.
    VirtualSpaceRange range(virtual_spaces(), from, to);
    track(increase);
}

// ---------------------------------------------------------------------------------------------
// Lists

ResourceUpdatingContainerList::~ResourceUpdatingContainerList() {
    // Members are deleted through the base's virtual destructor, so a container put in a list must
    // not be in a second list or be deleted by its maker.
    for (ResourceUpdatingContainer* c : members) delete c;
}

void ResourceUpdatingContainerList::increaseVirtualResources() {
    if (!enabled) return;
    // Each member uses its own range; the list's startTime and expectedEndTime play no part. The
    // member's own flag is tested again in ranged(), so both flags must be set for anything to
    // change.
    for (ResourceUpdatingContainer* c : members) c->increaseVirtualResources();
}

void ResourceUpdatingContainerList::decreaseVirtualResources() {
    if (!enabled) return;
    for (ResourceUpdatingContainer* c : members) c->decreaseVirtualResources();
}

void ResourceUpdatingContainerList::increaseVirtualResources(int from, int to) {
    if (!enabled) return;
    // The same bounds go to every member, even one whose own range is shorter.
    for (ResourceUpdatingContainer* c : members) c->increaseVirtualResources(from, to);
}

void ResourceUpdatingContainerList::decreaseVirtualResources(int from, int to) {
    if (!enabled) return;
    for (ResourceUpdatingContainer* c : members) c->decreaseVirtualResources(from, to);
}

void ResourceUpdatingContainerList::dprintfMe() {
    for (ResourceUpdatingContainer* c : members) c->dprintfMe();
}

// ---------------------------------------------------------------------------------------------
// Steps

ResourceUpdatingCMStepContainer::ResourceUpdatingCMStepContainer(cmStep* s, time_t start, time_t end,
                                                                 Tracker::_backfill_preempt_method how)
    : step(s), expectedEndTime(end), startTime(start), method(how) {
    // The reference lasts as long as the container and is released in the destructor. Pointing the
    // public step field at another step would release a reference that was never taken here.
    if (step) step->get_ref(nullptr);
}

ResourceUpdatingCMStepContainer::~ResourceUpdatingCMStepContainer() {
    if (step) step->rel_ref(nullptr);
}

const char* ResourceUpdatingCMStepContainer::name() { return step ? step->id().c_str() : ""; }

void ResourceUpdatingCMStepContainer::dprintfMe() {
    dprintfx(D_SCHED, "BF PR: end time of %s (r) is at %d\n", name(), static_cast<int>(expectedEndTime));
}

void ResourceUpdatingCMStepContainer::track(bool increase) {
    if (increase) Tracker::increaseVirtualResourcesWithLockingBy(step, method);
    else Tracker::decreaseVirtualResourcesWithLockingBy(step, method);
}

// ---------------------------------------------------------------------------------------------
// Waiting preemptors

ResourceUpdatingStartingCMStepContainer::ResourceUpdatingStartingCMStepContainer(StartingCMStepContainer* c,
                                                                                 long start, long end)
    : starting(c),
      startTime(static_cast<time_t>(start)),
      expectedEndTime(static_cast<time_t>(end)),
      method(c ? static_cast<Tracker::_backfill_preempt_method>(c->method) : Tracker::TERMINATE) {}

// Both the record and its step may be null; the name is then empty.
const char* ResourceUpdatingStartingCMStepContainer::name() {
    return starting && starting->step ? starting->step->id().c_str() : "";
}

void ResourceUpdatingStartingCMStepContainer::dprintfMe() {
    dprintfx(D_SCHED, "BF PR: end time of %s (s) is at %d\n", name(), static_cast<int>(expectedEndTime));
}

void ResourceUpdatingStartingCMStepContainer::track(bool increase) {
    // Unlike a running step, the whole starting record is handed over, not just its step.
    if (increase) Tracker::increaseVirtualResourcesWithLockingByExtra(starting, method, nullptr);
    else Tracker::decreaseVirtualResourcesWithLockingByExtra(starting, method, nullptr);
}

// ---------------------------------------------------------------------------------------------
// Top dogs

time_t ResourceUpdatingTopDogContainer::getStartTime() { return topDog ? topDog->getStartTime() : 0; }

// Nothing is cached, so a top dog that is moved along the timeline changes this container's range
// at once. Take its resources off before moving it and put them back afterwards, or the two calls
// cover different spaces.
time_t ResourceUpdatingTopDogContainer::getExpectedEndTime() { return topDog ? topDog->expectedEndTime() : 0; }

time_t ResourceUpdatingTopDogContainer::getExpectedEndTime(cmStep* s) {
    // No step counts as zero length: if the top dog starts at 500, the answer is 500.
    if (!s) return getStartTime();
    return static_cast<time_t>(s->expectedEndTime(static_cast<long>(getStartTime())));
}

const char* ResourceUpdatingTopDogContainer::name() { return topDog && topDog->step ? topDog->step->id().c_str() : ""; }

void ResourceUpdatingTopDogContainer::dprintfMe() {
    dprintfx(D_SCHED, "BF PR: end time of %s (td) is at %d; start time is at %d\n", name(),
             static_cast<int>(getExpectedEndTime()), static_cast<int>(getStartTime()));
}

int ResourceUpdatingTopDogContainer::firstSpace() { return topDog ? topDog->virtualSpace : -1; }

void ResourceUpdatingTopDogContainer::track(bool increase) {
    cmStep* s = topDog ? topDog->step : nullptr;
    if (increase) Tracker::increaseVirtualResourcesWithLockingBy(s, method);
    else Tracker::decreaseVirtualResourcesWithLockingBy(s, method);
}

// ---------------------------------------------------------------------------------------------
// Reservation occurrences

ResourceUpdatingCMReservationContainer* ResourceUpdatingCMReservationContainer::heldOccurrence(cmReservation* o) {
    // The new allocation passes to the container through the final true, and the container's
    // destructor deletes it. The end is read once, after the start has been set, and later changes
    // to the allocation do not move it.
    auto* a = new ReservationAllocation(o);
    a->virtualSpace = 0;
    a->startTime = o->start_time;
    // An occurrence with a partition is covered by the partition, so its machines are added singly
    // only when there is none.
    if (!a->partition) a->addReservedMachines(o);
    return new ResourceUpdatingCMReservationContainer(a, a->expectedEndTime(), true);
}

ResourceUpdatingCMReservationContainer::~ResourceUpdatingCMReservationContainer() {
    // Containers made by createResourceUpdatingContainer() only borrow the allocation and must
    // leave it alone.
    if (ownsAllocation) delete allocation;
    allocation = nullptr;
}

time_t ResourceUpdatingCMReservationContainer::getStartTime() { return allocation ? allocation->getStartTime() : 0; }

const char* ResourceUpdatingCMReservationContainer::name() {
    return allocation && allocation->reservation ? allocation->reservation->id.c_str() : "";
}

void ResourceUpdatingCMReservationContainer::dprintfMe() {
    dprintfx(D_SCHED, "BF PR: end time of %s (res) is at %d\n", name(), static_cast<int>(expectedEndTime));
}

int ResourceUpdatingCMReservationContainer::firstSpace() { return allocation ? allocation->virtualSpace : -1; }

void ResourceUpdatingCMReservationContainer::track(bool increase) {
    if (!allocation) return;
    if (increase) Tracker::increaseVirtualResourcesWithLockingBy(allocation);
    else Tracker::decreaseVirtualResourcesWithLockingBy(allocation);
}

// ---------------------------------------------------------------------------------------------
// The allocations' containers: made here, where the containers' kinds are known.

ResourceUpdatingContainer* TopDog::createResourceUpdatingContainer() {
    // The caller owns the new container, which only borrows this top dog and so must not be used
    // after it is gone.
    return new ResourceUpdatingTopDogContainer(this, Tracker::TERMINATE);
}

ResourceUpdatingContainer* ReservationAllocation::createResourceUpdatingContainer() {
    // The end is fixed here, so a container made before the allocation's end changes keeps the old
    // one.
    return new ResourceUpdatingCMReservationContainer(this, expectedEndTime(), false);
}
