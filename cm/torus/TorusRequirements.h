#ifndef GANTREL_CM_TORUSREQUIREMENTS_H
#define GANTREL_CM_TORUSREQUIREMENTS_H

// TorusRequirements: what the torus machine stages and applies for a step's partition. The
// scheduling machine (cmMhMachine.h) implements it; the preemption tracker reaches it through
// the central manager's shared state (cmShared::torusRequirements) when torus support is
// configured. Each returns 0.

#include "thread/Semaphore.h"

class MhPartition;
class cmMhPartition;
class cmStep;

class TorusRequirements {
public:
    virtual ~TorusRequirements() = default;
    virtual int initializeRequirementsOnResources(cmMhPartition* partition) = 0;
    virtual int increaseRequirementsOnResourcesBy(cmMhPartition* partition) = 0;
    virtual int decreaseRequirementsOnResourcesBy(cmMhPartition* partition) = 0;
    virtual int decreaseRealResourcesByRequirements(cmStep* step, cmMhPartition* partition) = 0;
    // What is staged for the partition, applied over the current range of spaces: occupied
    // (decrease) or given back (increase).
    virtual int decreaseVirtualResourcesByRequirements(cmMhPartition* partition) = 0;
    virtual int increaseVirtualResourcesByRequirements(cmMhPartition* partition) = 0;
    // Space i of every torus component and held partition starts from space i - 1 (V0 from the
    // real values).
    virtual void initializeVirtualResourcesFromVirtualSpace(const int& i) = 0;

    // A reserved partition held by its reservation: each wire, base partition, node card and
    // I/O node of the partition takes one reservation (decrease) or gives it back (increase),
    // over the current range (virtual forms) or on the real value and spaces 0 to the table's
    // last (real forms). 0; 1 when nothing was accounted: a null partition changes nothing, and
    // a machine without the accounting of reserved partitions accounts none.
    virtual int decreaseVirtualResourcesByReservedPartition(MhPartition*) { return 1; }
    virtual int increaseVirtualResourcesByReservedPartition(MhPartition*) { return 1; }
    virtual int decreaseRealResourcesByReservedPartition(MhPartition*) { return 1; }
    virtual int increaseRealResourcesByReservedPartition(MhPartition*) { return 1; }

    // "mh_machine.lock": taken for writing around every change of the torus machine's amounts,
    // after the machines' locks.
    Semaphore lock{1, 0};
};

#endif
