#ifndef GANTREL_CM_RESOURCEUPDATINGCONTAINER_H
#define GANTREL_CM_RESOURCEUPDATINGCONTAINER_H

// Resource-updating containers: what occupies resources over a stretch of the backfill
// timeline (a running step, a preemptor waiting for its victims, a top dog, a reservation
// occurrence, a data-staging window, or a coscheduled set of these taken as one). The
// availability spaces keep them in order of expected end and move a probe point along the
// timeline; each move gives the resources of the containers passed back to the projected amounts
// (increase) or takes them off again (decrease).
//
// A container covers its own range of virtual spaces: from the first space of its kind to the
// last space that begins before its expected end (a space that begins exactly at the end is not
// covered). The ranged forms set the virtual-space table's current range to the one given for
// the length of their tracker call and put the old one back. A disabled container does nothing,
// not even set the range.
//
// The containers take no lock; the tracker's locking entry points take the step and machine
// locks. Ownership: a container belongs to the availability space or the list that holds it.

#include <ctime>
#include <list>

#include "cm/preempt/PreemptResourcesTracker.h"

class ReservationAllocation;
class StartingCMStepContainer;
class TopDog;
class cmReservation;
class cmStep;

class ResourceUpdatingContainer {
public:
    // The kinds, as type() answers them.
    enum { LIST = 0, STEP = 1, STARTING_STEP = 2, TOP_DOG = 3, RESERVATION = 4, SCHED_WINDOW = 5 };

    ResourceUpdatingContainer() = default;
    virtual ~ResourceUpdatingContainer() = default;
    ResourceUpdatingContainer(const ResourceUpdatingContainer&) = delete;
    ResourceUpdatingContainer& operator=(const ResourceUpdatingContainer&) = delete;

    virtual time_t getStartTime() = 0;
    virtual time_t getExpectedEndTime() = 0;
    // Over the container's own range: give the resources back, or occupy them.
    virtual void increaseVirtualResources() = 0;
    virtual void decreaseVirtualResources() = 0;
    // Over spaces from..to, passed on unchanged (from above to changes nothing).
    virtual void increaseVirtualResources(int from, int to) = 0;
    virtual void decreaseVirtualResources(int from, int to) = 0;
    virtual const char* name() = 0;
    virtual int type() = 0;
    // The container's "BF PR:" line (category 20).
    virtual void dprintfMe() = 0;

    // False: increases and decreases do nothing. Only the preemption search clears it.
    bool enabled = true;
};

// The kinds that stand for one thing (all but the list): the forms without a range use the
// container's own range, the ranged forms call the kind's tracker entry point over the range
// given.
class RangedResourceUpdatingContainer : public ResourceUpdatingContainer {
public:
    void increaseVirtualResources() override { ownRange(true); }
    void decreaseVirtualResources() override { ownRange(false); }
    void increaseVirtualResources(int from, int to) override { ranged(from, to, true); }
    void decreaseVirtualResources(int from, int to) override { ranged(from, to, false); }

protected:
    // The first space of the kind's own range.
    virtual int firstSpace() = 0;
    // The kind's tracker entry point over the current range.
    virtual void track(bool increase) = 0;

private:
    void ownRange(bool increase);
    void ranged(int from, int to, bool increase);
};

// The members of a coscheduled set, as one preemption candidate; owns its members. Every form
// runs each member's, in list order; a disabled list runs none, a disabled member does nothing.
class ResourceUpdatingContainerList : public ResourceUpdatingContainer {
public:
    ResourceUpdatingContainerList() = default;
    ~ResourceUpdatingContainerList() override;

    time_t getStartTime() override { return startTime; }
    time_t getExpectedEndTime() override { return expectedEndTime; }
    void increaseVirtualResources() override;
    void decreaseVirtualResources() override;
    void increaseVirtualResources(int from, int to) override;
    void decreaseVirtualResources(int from, int to) override;
    const char* name() override { return "ResourceUpdatingContainerList"; }
    int type() override { return LIST; }
    void dprintfMe() override;

    std::list<ResourceUpdatingContainer*> members;
    time_t startTime = 0;
    time_t expectedEndTime = 0;
};

// A running step, or one just started, from V0; holds one reference on the step.
class ResourceUpdatingCMStepContainer : public RangedResourceUpdatingContainer {
public:
    ResourceUpdatingCMStepContainer(cmStep* s, time_t start, time_t end,
                                    PreemptResourcesTracker::_backfill_preempt_method how);
    ~ResourceUpdatingCMStepContainer() override;

    time_t getStartTime() override { return startTime; }
    time_t getExpectedEndTime() override { return expectedEndTime; }
    const char* name() override;
    int type() override { return STEP; }
    void dprintfMe() override;

    cmStep* step;
    time_t expectedEndTime;
    time_t startTime;
    PreemptResourcesTracker::_backfill_preempt_method method;

protected:
    int firstSpace() override { return 0; }
    void track(bool increase) override;
};

// A preemptor waiting for its victims, from V0: what it needs beyond what its direct victims
// free. The starting record is the coordinator's.
class ResourceUpdatingStartingCMStepContainer : public RangedResourceUpdatingContainer {
public:
    // The method is the record's own; a maker may set another.
    ResourceUpdatingStartingCMStepContainer(StartingCMStepContainer* starting, long start, long end);

    time_t getStartTime() override { return startTime; }
    time_t getExpectedEndTime() override { return expectedEndTime; }
    const char* name() override;
    int type() override { return STARTING_STEP; }
    void dprintfMe() override;

    StartingCMStepContainer* starting;
    time_t startTime;
    time_t expectedEndTime;
    PreemptResourcesTracker::_backfill_preempt_method method;

protected:
    int firstSpace() override { return 0; }
    void track(bool increase) override;
};

// A top dog, from its own space; its start and end are read from the top dog each time. The
// top dog is the timeline's.
class ResourceUpdatingTopDogContainer : public RangedResourceUpdatingContainer {
public:
    ResourceUpdatingTopDogContainer(TopDog* t, PreemptResourcesTracker::_backfill_preempt_method how)
        : topDog(t), method(how) {}

    time_t getStartTime() override;
    time_t getExpectedEndTime() override;
    // The end of `step` if it started when the top dog starts.
    time_t getExpectedEndTime(cmStep* step);
    const char* name() override;
    int type() override { return TOP_DOG; }
    void dprintfMe() override;

    TopDog* topDog;
    PreemptResourcesTracker::_backfill_preempt_method method;

protected:
    int firstSpace() override;
    void track(bool increase) override;
};

// One occurrence of a reservation, from the occurrence's space to the end captured when the
// container was made. It deletes its allocation only when it owns it.
class ResourceUpdatingCMReservationContainer : public RangedResourceUpdatingContainer {
public:
    ResourceUpdatingCMReservationContainer(ReservationAllocation* a, time_t end, bool owns)
        : allocation(a), expectedEndTime(end), ownsAllocation(owns) {}
    // The container of an occurrence that holds its machines now: it owns a new V0 allocation
    // starting at the occurrence's start, with references on the occurrence and on its
    // partition, or on each of its reserved machines.
    static ResourceUpdatingCMReservationContainer* heldOccurrence(cmReservation* occurrence);
    ~ResourceUpdatingCMReservationContainer() override;

    time_t getStartTime() override;
    time_t getExpectedEndTime() override { return expectedEndTime; }
    const char* name() override;
    int type() override { return RESERVATION; }
    void dprintfMe() override;

    ReservationAllocation* allocation;
    time_t expectedEndTime;
    bool ownsAllocation;

protected:
    int firstSpace() override;
    void track(bool increase) override;
};

#endif
