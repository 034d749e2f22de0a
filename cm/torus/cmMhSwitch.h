#ifndef GANTREL_CM_CMMHSWITCH_H
#define GANTREL_CM_CMMHSWITCH_H

// cmMhSwitch: the switch of one base partition in one dimension as the central manager
// schedules with it: the library's switch (its state, dimension and port connections) with the
// base partition it serves and the wires that leave and reach it, which the machine's topology
// fills. The machine owns it; it owns its port connections (the library's list). Its operations
// run under the lock of the machine that holds it.

#include <vector>

#include "torus/MhSwitch.h"
#include "torus/RmBridge.h"

class cmMhBP;
class cmMhWire;

class cmMhSwitch : public MhSwitch {
public:
    cmMhSwitch() = default;
    ~cmMhSwitch() override = default;
    cmMhSwitch(const cmMhSwitch&) = delete;
    cmMhSwitch& operator=(const cmMhSwitch&) = delete;

    // The first read: id, base partition and dimension. 0, or the non-zero sum of the reads
    // (nothing stored).
    int initResources(rm_switch* sw);
    // The refresh: its state and its connections read anew. 0, or the non-zero code of the
    // failed read; a failed connection read keeps the connections read before it.
    int updateResources(rm_switch* sw);
    // Empties its list of port connections.
    void cleanPartitionData();

    cmMhBP* ownerBP = nullptr;        // the base partition whose id it carries
    std::vector<cmMhWire*> outWires;  // wires whose from-end it is
    std::vector<cmMhWire*> inWires;   // wires whose to-end it is
};

#endif
