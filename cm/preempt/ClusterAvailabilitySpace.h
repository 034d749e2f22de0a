#ifndef GANTREL_CM_CLUSTERAVAILABILITYSPACE_H
#define GANTREL_CM_CLUSTERAVAILABILITYSPACE_H

// Availability spaces: an ordered set of resource-updating containers with a probe index that
// says how much of the set counts as gone (containers 0 .. currentIndex), and the fit test of a
// step at that index.
//
// - ClusterAvailabilityVSpace, one per central manager and backfill pass (the timeline's): every
//   starting preemptor, running step, resource allocation and reservation in progress, sorted by
//   expected end. Its probe is a virtual space of the timeline: moving the index re-times the
//   moving space (the table's current first space) to the end of the container at the index and
//   gives back or takes the resources of the containers passed at that one space.
// - ClusterAvailabilityPreemptSpace, for one waiting step: what that step may preempt. Moving the
//   index to i gives back the resources of containers 0 .. i over their own ranges.
//
// The searches bisect the index range with ClusterAvailabilitySpaceIter: dereferencing moves the
// space to the iterator's index and answers the fit test, which never turns false again at a
// higher index, so std::lower_bound finds the lowest index that fits.
//
// No lock of their own: their users hold the preemption coordinator's lock for writing and, when
// the space has a step, that step's lock. A space owns its containers and its best accumulator.

#include <cstddef>
#include <ctime>
#include <iterator>
#include <vector>

class Accumulator;
class Hard;
class ReservationAllocation;
class ResourceUpdatingContainer;
class SchedWindowAllocation;
class TopDog;
class cmReservation;
class cmStep;
class ClusterAvailabilitySpace;

// The first index of a container of class C of the space for which match holds; -1 when none.
template <class C, class F>
int findContainer(ClusterAvailabilitySpace& space, F match);

// A position of a space, as the searches use it: dereferencing moves the space there and tests.
class ClusterAvailabilitySpaceIter {
public:
    using iterator_category = std::random_access_iterator_tag;
    using value_type = int;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = int;

    ClusterAvailabilitySpaceIter() = default;
    ClusterAvailabilitySpaceIter(int i, ClusterAvailabilitySpace* s) : index(i), space(s) {}

    // Moves the space to the index (its virtual setCurrentIndex) and answers its fit test.
    int operator*() const;

    ClusterAvailabilitySpaceIter& operator++() { ++index; return *this; }
    ClusterAvailabilitySpaceIter operator++(int) { ClusterAvailabilitySpaceIter t = *this; ++index; return t; }
    ClusterAvailabilitySpaceIter& operator--() { --index; return *this; }
    ClusterAvailabilitySpaceIter& operator+=(difference_type n) { index += static_cast<int>(n); return *this; }
    ClusterAvailabilitySpaceIter& operator-=(difference_type n) { index -= static_cast<int>(n); return *this; }
    friend ClusterAvailabilitySpaceIter operator+(ClusterAvailabilitySpaceIter a, difference_type n) { return a += n; }
    friend ClusterAvailabilitySpaceIter operator-(ClusterAvailabilitySpaceIter a, difference_type n) { return a -= n; }
    friend difference_type operator-(const ClusterAvailabilitySpaceIter& a, const ClusterAvailabilitySpaceIter& b) {
        return a.index - b.index;
    }
    friend bool operator==(const ClusterAvailabilitySpaceIter& a, const ClusterAvailabilitySpaceIter& b) {
        return a.index == b.index;
    }
    friend bool operator<(const ClusterAvailabilitySpaceIter& a, const ClusterAvailabilitySpaceIter& b) {
        return a.index < b.index;
    }

    int index = -1;
    ClusterAvailabilitySpace* space = nullptr;
};

class ClusterAvailabilitySpace {
public:
    // The best index that means no fit was found.
    static constexpr int NO_BEST = 100000000;

    // The fit of a step at the current range of virtual spaces: the scheduler's fit at one
    // instant (Hard::schedule_step(step, 0)), an accumulator with one reference for the caller,
    // or null when the step does not fit. The backfill scheduler installs it; without one no
    // step fits.
    typedef Accumulator* (*FitTest)(Hard* scheduler, cmStep* step);
    static FitTest scheduleStep;

    explicit ClusterAvailabilitySpace(Hard* s = nullptr) : scheduler(s) {}
    virtual ~ClusterAvailabilitySpace();
    ClusterAvailabilitySpace(const ClusterAvailabilitySpace&) = delete;
    ClusterAvailabilitySpace& operator=(const ClusterAvailabilitySpace&) = delete;

    // Collects the containers and sets the current index to -1 (nothing moves).
    virtual void initialize();
    // The preemption move: containers passed upward give back their resources over their own
    // ranges, downward they take them again. Nothing while the abort flag is set or at the
    // current index.
    virtual void setCurrentIndex(ClusterAvailabilitySpaceIter it);
    // Sets the current index; no amount changes.
    virtual void setCurrentIndexNoUpdate(ClusterAvailabilitySpaceIter it);
    virtual void setStep(cmStep* s) { step = s; }
    // Back to index -1 through the virtual move.
    virtual void reset();
    // Drops the best accumulator; no best index.
    virtual void resetSchedulingState();
    // 1 when the step fits with containers 0 .. currentIndex gone; keeps the lowest fit.
    virtual int solutionExistsAtCurrentIndex();
    virtual void retrieveResourceContainers() = 0;
    // Drops the best accumulator, deletes every container and the vector.
    virtual void freeAllocatedData();
    // Nothing here; the timeline space sorts the container in.
    virtual void addResourceContainer(ResourceUpdatingContainer* c);

    // The first index at or after from whose container ends later than limit once duration is
    // added; the container count when none.
    ClusterAvailabilitySpaceIter nextInterference(ClusterAvailabilitySpaceIter from, long duration, long limit);

    ClusterAvailabilitySpaceIter begin() { return ClusterAvailabilitySpaceIter(0, this); }
    ClusterAvailabilitySpaceIter end() { return ClusterAvailabilitySpaceIter(containerCount, this); }
    // The container at i; null outside the containers (an index kept past a removal, say).
    ResourceUpdatingContainer* at(int i) const {
        return containers && i >= 0 && static_cast<size_t>(i) < containers->size() ? (*containers)[static_cast<size_t>(i)]
                                                                                    : nullptr;
    }

    std::vector<ResourceUpdatingContainer*>* containers = nullptr;
    int abortFlag = 0;
    cmStep* step = nullptr;
    int currentIndex = -1;
    int lastIndex = -1;
    int bestIndex = NO_BEST;
    long bestTime = 0;
    Accumulator* bestAccumulator = nullptr;
    Hard* scheduler = nullptr;
    int containerCount = 0;

protected:
    // Deletes the containers and the vector; the next collection starts from none.
    void deleteContainers();
    // Stores a collected list: a new vector, the count, the abort flag when it is empty.
    void storeContainers(std::vector<ResourceUpdatingContainer*>& list);
};

// The timeline's space: containers in end-time order, the probe a virtual space.
class ClusterAvailabilityVSpace : public ClusterAvailabilitySpace {
public:
    explicit ClusterAvailabilityVSpace(Hard* s = nullptr) : ClusterAvailabilitySpace(s) {}
    ~ClusterAvailabilityVSpace() override;

    // The probe move with the container's own end as its time.
    void setCurrentIndex(ClusterAvailabilitySpaceIter it) override { setCurrentIndex(it, -1); }
    // Collects starting preemptors, running steps, resource allocations and reservations in
    // progress. The caller holds the coordinator's lock for writing (and the step's, when the
    // space has one); they are given up and taken again around the step walk.
    void retrieveResourceContainers() override;
    // Empties the future-start list only.
    void freeAllocatedData() override;
    // Sorts the container in by end (after every container of the same end); a container that
    // starts after V0 also goes into the future-start list. Nothing moves.
    void addResourceContainer(ResourceUpdatingContainer* c) override;
    // The same for several, as many additions in their order would sort them in: merged in one
    // go, so that a call that enters thousands of occurrences does not move each past the rest.
    void addResourceContainers(const std::vector<ResourceUpdatingContainer*>& list);

    // The probe move to index j at time t (-1: the end of container j; V0's time below 0).
    virtual void setCurrentIndex(ClusterAvailabilitySpaceIter it, int t);
    // Takes out and deletes the container at index; false outside the containers. Nothing is
    // given back and no index changes.
    virtual bool removeResourceContainer(int index);
    // The first index of a container of the kind that matches; -1 when none.
    virtual int findStartingCMStepContainer(cmStep* s);
    virtual int findCMStepContainer(cmStep* s);
    virtual int findCMReservationContainer(ReservationAllocation* a);
    virtual int findTopDogContainer(TopDog* t);
    virtual int findCMReservationContainer(cmReservation* r);
    // The window containers are the backfill scheduler's: this lookup is defined beside them
    // (cm/backfill) and is not virtual, so that this folder's library does not need that one.
    int findSchedWindowAllocationContainer(SchedWindowAllocation* a);
    // The last index whose container ends at or before t, -1 when none; no space in the result.
    virtual ClusterAvailabilitySpaceIter computeIndexAtTime(long t);

    // Each container's line and the counts (category 20 only).
    void printResourceContainers();

    std::vector<ResourceUpdatingContainer*> futureStartContainers;  // also in containers
    int uniqueEndTimes = 0;  // collected count, shown as unique end times
    int runningSteps = 0;    // collected count, shown as running steps
private:
    // An added container's future-start entry (when it starts after V0) and its line.
    void noteAddedContainer(ResourceUpdatingContainer* c);
};

// What one waiting step may preempt, in collection order.
class ClusterAvailabilityPreemptSpace : public ClusterAvailabilitySpace {
public:
    explicit ClusterAvailabilityPreemptSpace(Hard* s = nullptr) : ClusterAvailabilitySpace(s) {}
    void retrieveResourceContainers() override;
    void printResourceContainers();
};

template <class C, class F>
int findContainer(ClusterAvailabilitySpace& space, F match) {
    for (int i = 0; i < space.containerCount; i++) {
        C* c = dynamic_cast<C*>(space.at(i));
        if (c && match(c)) return i;
    }
    return -1;
}

#endif
