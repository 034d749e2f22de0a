#ifndef GANTREL_CM_CMMHWIRE_H
#define GANTREL_CM_CMMHWIRE_H

// cmMhWire: a cable between switch and base-partition ports as the central manager schedules
// with it: the library's wire with the components at its two ends (a switch, or a base
// partition: element sub-type GN_MH_BP), which the machine's topology fills, its place in the
// wire list of its line, the counters of the partitions that use it and the mark of the
// reservation being served. The machine owns it. Its operations run under the lock of the
// machine that holds it.

#include "cm/model/MhAccounting.h"
#include "job/ResourceAmount.h"
#include "model/Context.h"
#include "torus/MhWire.h"
#include "torus/RmBridge.h"

class cmMhBP;
class cmMhSwitch;
class cmStep;

class cmMhWire : public MhWire {
public:
    cmMhWire() = default;
    ~cmMhWire() override = default;
    cmMhWire(const cmMhWire&) = delete;
    cmMhWire& operator=(const cmMhWire&) = delete;

    // The first read: id and the component and port at each end. 0, or the non-zero sum of the
    // reads (nothing stored).
    int initResources(rm_wire* wire);
    // The refresh: its state and the partition now on it. 0, or the non-zero sum of the reads
    // (nothing stored).
    int updateResources(rm_wire* wire);
    // Zeroes both counters and forgets its current partition and reuse weight; its state and
    // reservation mark stay.
    void cleanPartitionData();

    // Accounting of the partitions that use it: the requirement of exclusive cleared, staged
    // (+1) or unstaged (-1) and applied; both counters of space i copied from space i - 1 (V0
    // from the real values).
    void initializeRequirementsOnResources() { exclusive.resetRequirement(); }
    void increaseRequirementsOnResources() { exclusive.increaseRequirement(1); }
    void decreaseRequirementsOnResources() { exclusive.decreaseRequirement(1); }
    void applyRequirements(mh_application_t a) { applyRequirement(exclusive, a); }
    void initializeVirtualResourcesFromVirtualSpace(const int& i) {
        exclusive.resetVirtual(i);
        reserved.resetVirtual(i);
    }

    // Whether the end is a base partition (and not a switch); false before the topology
    // linked it.
    bool isFromBP() const;
    bool isToBP() const;
    // The switch at the end, or null when the end is a base partition or not linked.
    cmMhSwitch* fromSwitch() const;
    cmMhSwitch* toSwitch() const;
    // The base partition at the from-end: the from-end itself, or the owner of the switch there.
    cmMhBP* fromEndBP() const;
    // The dimension of the switch at the from-end, else of the one at the to-end; MH_DIM_NONE
    // with its line logged when neither end is a switch.
    mh_switch_dimension_t mhDimension() const;
    // The wire order of a line: by dimension, then by the ordered position of the from-end's
    // base partition along it, then by from port.
    bool operator<(const cmMhWire& other) const;

    // ----- Fit checks (cmMhFitChecks.cpp), over the current range. Each answers 0, or 1 with its
    // reason added once and its own line logged.
    // As a wire of an existing partition: the use count first (what is staged always, what is
    // counted over the range unless haveThisResource), then up (not asked for a reservation),
    // the advance reservations, the reservation being served (not in mode 1) and the switches
    // at its two ends (not asked for a reservation).
    int test_schedule_with_requirements(bool haveThisResource, cmStep* step, int mode, bool forReservation);
    // As a wire of a new block: no use over the range, up, the advance reservations, the
    // reservation being served (not in mode 1), the switches at its ends up.
    int check_solution(cmStep* step, int mode);

    Context* fromComponent = nullptr;            // the switch or base partition at the from-end
    Context* toComponent = nullptr;              // at the to-end
    ResourceAmount<int> exclusive{AMOUNT_USED};  // partitions that use it
    ResourceAmount<int> reserved{AMOUNT_USED};   // reservation partitions that take it
    bool includedInReservation = false;
    int reuseWeight = 0;  // of the partition now on it
    int lineIndex = 0;    // its place in the wire list of its line (wireIndexToWire)
};

#endif
