#ifndef GANTREL_CM_CMMHIONODE_H
#define GANTREL_CM_CMMHIONODE_H

// cmMhIONode: an I/O node of a node card as the central manager schedules it: the library's
// I/O node with the counters of the small partitions that use it and the mark of the
// reservation being served. Its node card owns it. Its operations run under the lock of the
// machine that holds it.

#include "job/ResourceAmount.h"
#include "torus/MhIONode.h"
#include "torus/RmBridge.h"

class cmMhNodeCard;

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

    ResourceAmount<int> exclusive{AMOUNT_USED};  // partitions that use it
    ResourceAmount<int> reserved{AMOUNT_USED};   // reservation partitions that take it
    bool includedInReservation = false;
};

#endif
