#ifndef GANTREL_CM_CMMHBP_H
#define GANTREL_CM_CMMHBP_H

// cmMhBP: a base partition of the torus machine as the central manager schedules it: the
// library's base partition (its id, state, locations, node cards and compute-node memory, read
// from the control system) with the counters of the partitions that use it, the marks of the
// reservation being served, its quarters, its switches and wires, and its node cards by id.
// Steps' torus requirements are evaluated against it through its context lookup.
//
// Its members are defined with the torus machine (cm/torus/cmMhBP.cpp): the base partition is
// read from the control system and refreshed there, and its quarters and node cards are torus
// classes. The machine that holds it owns it (its base-partition list); it owns its node cards
// (the library's node-card list) and its four quarters. The switch and wire lists, and the
// table by id, hold plain pointers.
//
// Its operations run under the lock of the machine that holds it.

#include <cstdint>
#include <functional>
#include <vector>

#include "cm/model/MhAccounting.h"
#include "job/ResourceAmount.h"
#include "torus/MhBP.h"
#include "torus/RmBridge.h"
#include "util/Hashtable.h"
#include "util/string.h"

class cmMhNodeCard;
class cmMhPartition;
class cmMhQuarter;
class cmMhSwitch;
class cmMhWire;
class cmStep;

class cmMhBP : public MhBP {
public:
    cmMhBP();
    ~cmMhBP() override;
    cmMhBP(const cmMhBP&) = delete;
    cmMhBP& operator=(const cmMhBP&) = delete;

    // The first read from the control system: id, location, state and sub-divided busy, then
    // the node cards (each filled and refreshed) with their quarters, the I/O-node count and the
    // smallest partition. 0, or the non-zero sum of the state and node-card-count reads, having
    // stored nothing.
    int initResources(rm_BP* bp);
    // The refresh at every load: state, memory, current partition and sub-divided busy, and the
    // node cards when the base partition is or was not up or sub-divided busy, or always in
    // mode 2 (the query machine). 0; 5 when a node card is not in nodeCardsByName (the machine
    // must be read again); another non-zero value, the sum of the failed reads.
    int updateResources(rm_BP* bp, int mode);
    // Zeroes the counters of the node cards (and their I/O nodes), the quarters and its own,
    // and forgets its current partition and reuse weight. The reservation marks, drained and
    // the library's state fields stay.
    void cleanPartitionData();

    // The smallest partition, in compute nodes, that this many I/O nodes allow.
    static int minPartitionSizeFor(int ioNodes);

    // Its ordered position along the dimension: x for X, y for Y, z for any other.
    int orderedPosition(mh_switch_dimension_t d) const {
        return d == MH_DIM_X ? _location.x : d == MH_DIM_Y ? _location.y : _location.z;
    }
    // Its switch of the dimension: the first of `switches` that has it; null if none.
    cmMhSwitch* getSwitch(mh_switch_dimension_t d) const;
    // Its wire into that switch: the first of `fromWires` that ends at a switch of the
    // dimension; null if none.
    cmMhWire* toSwitchWire(mh_switch_dimension_t d) const;
    // Its wire out of that switch: the first of `toWires` that starts at a switch of the
    // dimension; null if none.
    cmMhWire* fromSwitchWire(mh_switch_dimension_t d) const;

    // ----- Accounting (cm/torus/cmMhComponentAccounting.cpp), under the machine's lock. Each
    // member logs exclusive ("ex") and stepsRunning ("ru") under the torus category.
    // The requirements of its node cards (with their I/O nodes), its quarters and its own,
    // cleared.
    void initializeRequirementsOnResources();
    // The partition staged (+1) or unstaged (-1): a large one on exclusive; a small one on its
    // node cards and on the quarter of its first node card and, with more than four, of its
    // fifth; stepsRunning in both cases.
    void increaseRequirementsOnResources(cmMhPartition* p);
    void decreaseRequirementsOnResources(cmMhPartition* p);
    // What is staged applied to exclusive and stepsRunning, after, for a small partition, its
    // node cards and the four quarters, or with none given every node card and the quarters.
    void applyRequirements(mh_application_t a, cmMhPartition* p);
    void increaseRealResourcesByRequirements(cmMhPartition* p) { applyRequirements(MH_REAL_RELEASE, p); }
    void decreaseRealResourcesByRequirements(cmMhPartition* p) { applyRequirements(MH_REAL_USE, p); }
    void increaseVirtualResourcesByRequirements(cmMhPartition* p) { applyRequirements(MH_VIRTUAL_RELEASE, p); }
    void decreaseVirtualResourcesByRequirements(cmMhPartition* p) { applyRequirements(MH_VIRTUAL_USE, p); }
    // Space i of its node cards, quarters and four counters copied from space i - 1 (V0 from the
    // real values).
    void initializeVirtualResourcesFromVirtualSpace(const int& i);
    // includedInReservation of its node cards (with their I/O nodes) and its own set to `on`;
    // partlyIncludedInReservation stays.
    void reservationInclude(bool on);
    // Every mark off, partlyIncludedInReservation too.
    void initializeReservationIncludeResources();
    // The lines of exclusive and stepsRunning after the member `fn` (its full signature).
    void logCounts(const char* fn) const;

    // ----- Fit check (cm/torus/cmMhFitChecks.cpp), under the machine's lock: whether the step
    // may use it as a base partition of the existing partition `part`, over the current range.
    // 0, or 1 with its reason added once and logged under the detail category. In order: up
    // (not asked of a small partition, nor for a reservation), the step's torus requirements,
    // the drain list, the step's class, the advance reservations, the reservation being served
    // (not in mode 1), then the use counts: what is staged on it always, what is counted over
    // the range unless haveThisResource.
    int test_schedule_with_requirements(cmMhPartition* part, bool haveThisResource, cmStep* step, int mode,
                                        bool forReservation);
    // Whether the step has a class and its class may use this base partition. The class of a
    // step the job-queue daemons sent is the class stanza of its class's name: such a step
    // carries the name only. A step with neither has no class (cm/torus/cmMhFitChecks.cpp).
    bool mayServeClassOf(cmStep* step) const;

    ResourceAmount<int> exclusive{AMOUNT_USED};       // partitions that take it whole ("ex")
    ResourceAmount<int> stepsRunning{AMOUNT_USED};    // partitions of any size on it ("ru")
    ResourceAmount<int> reservedWhole{AMOUNT_USED};   // reservation partitions that take it whole
    ResourceAmount<int> reservedPartly{AMOUNT_USED};  // those that take only node cards or I/O nodes
    bool includedInReservation = false;       // wholly in the partition of the reservation served
    bool partlyIncludedInReservation = false;  // partly in it
    bool drained = false;                      // named in the drain file
    std::vector<cmMhSwitch*> switches;         // one per dimension
    std::vector<cmMhWire*> fromWires;          // wires whose from-end it is
    std::vector<cmMhWire*> toWires;            // wires whose to-end it is
    cmMhQuarter* quarters[4];                  // by quarter number; owned
    int reuseWeight = 0;                       // of the partition now on it
    Hashtable<string, cmMhNodeCard*, hashfunction<string>, std::equal_to<string> > nodeCardsByName{19};
};

#endif
