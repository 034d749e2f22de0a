#ifndef GANTREL_CM_CMMHWIRE_H
#define GANTREL_CM_CMMHWIRE_H

// cmMhWire: a cable between switch and base-partition ports as the central manager schedules
// with it: the library's wire with the components at its two ends (a switch, or a base
// partition: element sub-type GN_MH_BP), which the machine's topology fills, the counters of
// the partitions that use it and the mark of the reservation being served. The machine owns it.
// Its operations run under the lock of the machine that holds it.

#include "job/ResourceAmount.h"
#include "model/Context.h"
#include "torus/MhWire.h"
#include "torus/RmBridge.h"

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

    Context* fromComponent = nullptr;            // the switch or base partition at the from-end
    Context* toComponent = nullptr;              // at the to-end
    ResourceAmount<int> exclusive{AMOUNT_USED};  // partitions that use it
    ResourceAmount<int> reserved{AMOUNT_USED};   // reservation partitions that take it
    bool includedInReservation = false;
    int reuseWeight = 0;  // of the partition now on it
};

#endif
