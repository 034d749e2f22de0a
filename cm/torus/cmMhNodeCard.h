#ifndef GANTREL_CM_CMMHNODECARD_H
#define GANTREL_CM_CMMHNODECARD_H

// cmMhNodeCard: a node card of a base partition as the central manager schedules it: the
// library's node card with the counters of the partitions that use it, the marks of the
// reservation being served, its quarter and its I/O nodes in the control system's order. Its
// base partition owns it; it owns its I/O nodes (the library's I/O-node list), which ioNodes
// points into. Its operations run under the lock of the machine that holds it.

#include <vector>

#include "cm/model/MhAccounting.h"
#include "job/ResourceAmount.h"
#include "torus/MhNodeCard.h"
#include "torus/RmBridge.h"

class cmMhBP;
class cmMhIONode;
class cmMhPartition;
class cmMhQuarter;
class cmStep;

class cmMhNodeCard : public MhNodeCard {
public:
    cmMhNodeCard() = default;
    ~cmMhNodeCard() override = default;
    cmMhNodeCard(const cmMhNodeCard&) = delete;
    cmMhNodeCard& operator=(const cmMhNodeCard&) = delete;

    // The first read: id (named after its base partition), quarter, I/O-node count, state and
    // sub-divided busy, then each I/O node made and read. 0, or 1 when a read failed (nothing
    // stored, no I/O node made).
    int initResources(cmMhBP* bp, rm_nodecard* nodecard);
    // The refresh: its state, I/O-node count, current partition and sub-divided busy, and its I/O
    // nodes when it is or was not up or sub-divided busy or its count changed. 0; 1 when a read of
    // its own failed (nothing changed); 5 when an I/O node is not among ioNodes.
    int updateResources(rm_nodecard* nodecard);
    // Zeroes its I/O nodes' counters and its own, and forgets its current partition and reuse
    // weight; the reservation marks and the library's state fields stay.
    void cleanPartitionData();

    // Its I/O node of the id, given as the I/O node's own id or as "<node card id>-<I/O node
    // id>"; null when it has none.
    cmMhIONode* findIONode(const string& id) const;

    // ----- Accounting (cmMhComponentAccounting.cpp), under the machine's lock. Each member logs
    // exclusive ("ex") and stepsRunning ("ru") under the torus category.
    // The requirements of its I/O nodes, then its own, cleared.
    void initializeRequirementsOnResources();
    // The partition staged (+1) or unstaged (-1): exclusive when it has 32 compute nodes or
    // more, else the partition's I/O nodes; stepsRunning in both cases.
    void increaseRequirementsOnResources(cmMhPartition* p);
    void decreaseRequirementsOnResources(cmMhPartition* p);
    // What is staged applied to exclusive and stepsRunning, after the I/O nodes of a partition
    // smaller than 32 compute nodes, or with none given after every I/O node of its own.
    void applyRequirements(mh_application_t a, cmMhPartition* p);
    void increaseRealResourcesByRequirements(cmMhPartition* p) { applyRequirements(MH_REAL_RELEASE, p); }
    void decreaseRealResourcesByRequirements(cmMhPartition* p) { applyRequirements(MH_REAL_USE, p); }
    void increaseVirtualResourcesByRequirements(cmMhPartition* p) { applyRequirements(MH_VIRTUAL_RELEASE, p); }
    void decreaseVirtualResourcesByRequirements(cmMhPartition* p) { applyRequirements(MH_VIRTUAL_USE, p); }
    // Space i of its I/O nodes and of its four counters copied from space i - 1 (V0 from the
    // real values).
    void initializeVirtualResourcesFromVirtualSpace(const int& i);
    // The reservation marks of its I/O nodes and its own set to `on`; off also clears
    // partlyIncludedInReservation.
    void reservationInclude(bool on);
    void initializeReservationIncludeResources();
    // The lines of exclusive and stepsRunning after the member `fn` (its full signature).
    void logCounts(const char* fn) const;

    // ----- Fit check (cmMhFitChecks.cpp): whether the step may use it as a node card of the
    // small partition `part`, over the current range. 0, or 1 with its reason added once and
    // logged. In order: up (not asked for a reservation), the advance reservations, the
    // reservation being served (not in mode 1), the use counts as for a base partition, where
    // a partition smaller than a node card counts on its I/O nodes instead of stepsRunning.
    int test_schedule_with_requirements(cmMhPartition* part, bool haveThisResource, cmStep* step, int mode,
                                        bool forReservation);

    ResourceAmount<int> exclusive{AMOUNT_USED};       // partitions that take it whole ("ex")
    ResourceAmount<int> stepsRunning{AMOUNT_USED};    // partitions on it, also smaller ones ("ru")
    ResourceAmount<int> reservedWhole{AMOUNT_USED};   // reservation partitions that take it whole
    ResourceAmount<int> reservedPartly{AMOUNT_USED};  // those smaller than a node card on it
    bool includedInReservation = false;
    bool partlyIncludedInReservation = false;  // cleared whenever includedInReservation is
    int reuseWeight = 0;                       // of the partition now on it
    cmMhQuarter* quarterOf = nullptr;          // null for quarter number 4
    std::vector<cmMhIONode*> ioNodes;          // in the control system's order
};

#endif
