#ifndef GANTREL_CM_CMMHIONODE_H
#define GANTREL_CM_CMMHIONODE_H

// cmMhIONode: an I/O node of a node card as the central manager schedules it: the library's
// I/O node with the counters of the small partitions that use it and the mark of the
// reservation being served. Its node card owns it. Its operations run under the lock of the
// machine that holds it.

#include "cm/model/MhAccounting.h"
#include "job/ResourceAmount.h"
#include "torus/MhIONode.h"
#include "torus/RmBridge.h"

class cmMhNodeCard;
class cmStep;

class cmMhIONode : public MhIONode {
public:
    cmMhIONode() = default;
    ~cmMhIONode() override = default;
    cmMhIONode(const cmMhIONode&) = delete;
    cmMhIONode& operator=(const cmMhIONode&) = delete;

    // The first read: its id and IP address, named after its node card. 0, or 1 when a read
    // failed (nothing stored).
    int initResources(cmMhNodeCard* nodeCard, rm_ionode* ionode);
    // The refresh: the partition now on it. 0, or 1 when a read failed (nothing stored).
    int updateResources(rm_ionode* ionode);
    // Zeroes both counters and forgets its current partition.
    void cleanPartitionData();

    // ----- Accounting (cmMhComponentAccounting.cpp): the requirement of exclusive cleared,
    // staged (+1) or unstaged (-1) and applied; both counters of space i copied from space
    // i - 1 (V0 from the real values). Each logs exclusive under the torus category.
    void initializeRequirementsOnResources();
    void increaseRequirementsOnResources();
    void decreaseRequirementsOnResources();
    void applyRequirements(mh_application_t a);
    void initializeVirtualResourcesFromVirtualSpace(const int& i);
    // The line of exclusive after the member `fn` (its full signature).
    void logCount(const char* fn) const;

    // ----- Fit check (cmMhFitChecks.cpp): whether the step may use it for a partition smaller
    // than a node card, over the current range. 0, or 1 with its reason added once and logged.
    // In order: the advance reservations, the reservation being served (not in mode 1), the
    // use count. An I/O node has no state; forReservation is not consulted.
    int test_schedule_with_requirements(bool haveThisResource, cmStep* step, int mode, bool forReservation);

    ResourceAmount<int> exclusive{AMOUNT_USED};  // partitions that use it
    ResourceAmount<int> reserved{AMOUNT_USED};   // reservation partitions that take it
    bool includedInReservation = false;
};

#endif
