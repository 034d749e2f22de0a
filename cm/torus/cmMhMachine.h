#ifndef GANTREL_CM_CMMHMACHINE_H
#define GANTREL_CM_CMMHMACHINE_H

// cmMhMachine: the torus machine (base partitions on an X x Y x Z grid with their node cards,
// switches and wires) as the control system describes it; made empty by the configuration on
// torus systems.
//
// Its side of the preemption tracker: a partition's requirements staged on the components it
// uses, and applied to their real amounts for a step that starts. The caller holds the machine's
// lock "mh_machine.lock" and the write locks of the step's machines.

#include "cm/preempt/PreemptResourcesTracker.h"
#include "torus/MhMachine.h"

// Filled by the torus work. The library's machine part holds what the control-system bridge
// gives at its start (the machine's name and boot images) and what is read from it.
class cmMhMachine : public MhMachine, public TorusRequirements {
public:
    cmMhMachine() = default;
    ~cmMhMachine() override = default;
    cmMhMachine(const cmMhMachine&) = delete;
    cmMhMachine& operator=(const cmMhMachine&) = delete;

    // The bodies are filled by the torus resource-accounting work.
    // With a partition: clears the staged requirements of its base partitions, wires and of the
    // partition itself, and empties the list of staged partitions (releasing their references);
    // with none, clears every component and partition of the machine.
    int initializeRequirementsOnResources(cmMhPartition*) override { return 0; }
    // Stages the partition's requirements on its components and itself, and lists it (with a
    // reference) among the staged partitions.
    int increaseRequirementsOnResourcesBy(cmMhPartition*) override { return 0; }
    // Takes the partition's requirements off what is staged on its components and itself.
    int decreaseRequirementsOnResourcesBy(cmMhPartition*) override { return 0; }
    // Applies what is staged for the partition's base partitions, wires, switches and itself to
    // their real amounts (and spaces 0 to the table's last) for the step.
    int decreaseRealResourcesByRequirements(cmStep*, cmMhPartition*) override { return 0; }
    // Applies what is staged on the partition's base partitions, wires and itself over the
    // current range of spaces: occupied (decrease) or given back (increase).
    int decreaseVirtualResourcesByRequirements(cmMhPartition*) override { return 0; }
    int increaseVirtualResourcesByRequirements(cmMhPartition*) override { return 0; }
    // Space i of every base partition, wire and partition of the partition manager starts from
    // space i - 1 (V0 from the real values).
    void initializeVirtualResourcesFromVirtualSpace(const int&) override {}
};

#endif
