#ifndef GANTREL_CM_CMMHMACHINE_H
#define GANTREL_CM_CMMHMACHINE_H

// cmMhMachine: the torus machine (base partitions on an X x Y x Z grid with their quarters, node
// cards and I/O nodes, the switches of each dimension and the wires between them) as the
// control system describes it, read through the bridge by cmMhManager::loadResources. The
// central manager keeps two: the scheduling machine (mode 1), which also carries the tables the
// partition search works from (shapes by size, wirings by size, wires by line), and the query
// machine of the status command (mode 2), which carries only the base-partition grid.
//
// The library's machine part holds what the bridge gives at its start (the name and the boot
// images), the sizes, the four lists (each holding one reference on each component; the
// machine's components are the central manager's classes), _initialized (built from the control
// system) and _min_partition_size (the smallest partition the machine can boot).
//
// Grid: the base partition at position (x, y, z) is BPs[x + X*y + X*Y*z]; rmToGNloc maps the
// same index of a control-system location to the index of its base partition in BPs (the
// identity until the topology orders the grid). BPs holds one reference on each base
// partition; the tables by id hold plain pointers.
//
// Calling order: initResources once (a failure leaves what it made; the loader wipes it before
// building again), then updateResources at every load; wipeResources when the control system's
// machine changed, before building again; cleanPartitionData after each load.
//
// Its side of the preemption tracker: a partition's requirements staged on the components it
// uses, and applied to their real amounts for a step that starts. The caller holds the machine's
// lock "mh_machine.lock" (TorusRequirements::lock) for every operation, and the write locks of
// the step's machines for those of the tracker.

#include <memory>
#include <vector>

#include "cm/model/cmMhBP.h"
#include "cm/torus/TorusRequirements.h"
#include "cm/torus/cmMhWiring.h"
#include "job/StepVars.h"
#include "torus/MhMachine.h"
#include "torus/RmBridge.h"
#include "util/Hashtable.h"

class cmMhPartition;
class cmMhSwitch;
class cmMhWire;

class cmMhMachine : public MhMachine, public TorusRequirements {
public:
    typedef std::vector<std::unique_ptr<Size3D>> ShapeList;
    typedef std::vector<cmMhWiring> WiringList;
    typedef std::vector<cmMhWire*> WireList;
    template <class V>
    using ById = Hashtable<string, V*, hashfunction<string>, std::equal_to<string> >;

    cmMhMachine() = default;
    // Wipes the machine, then gives back the staged partitions' references.
    ~cmMhMachine() override;
    cmMhMachine(const cmMhMachine&) = delete;
    cmMhMachine& operator=(const cmMhMachine&) = delete;

    // The first build from a copy of the control system's machine (rm_get_MH): sizes and counts,
    // the tables (allocDataStructures), every base partition into its place, every switch and
    // wire, then the scheduling set-up (mode 1). 0 built (_initialized set), 1 refused or
    // failed: what was made stays until wipeResources.
    int initResources(rm_MH* mh, int mode);
    // The scheduling tables of a built grid: nothing but in mode 1. 0, or the code of the first
    // step that fails.
    int setupDataStructures(int mode);
    // BPs (all empty) and rmToGNloc (the identity) for the sizes in _size, and in mode 1 the
    // shape, wiring and wire tables with every list empty. 0; 1 when they are there already.
    int allocDataStructures(int mode);
    // Drops every table, base partition, switch, wire and partition of the model and clears
    // _initialized; drainedBpHash, stagedPartitions, the sizes and the texts stay. 0.
    int wipeResources();
    // Refreshes a built machine from the copy, in the bridge's order: base partitions (found by
    // their location), switches and wires (by id). 0; 5 when the control system's machine no
    // longer matches the model (a size or count, a location, a node card, a switch or wire id);
    // 1 when a read or a component's refresh failed. Components refreshed before a failure keep
    // their new state; the structure never changes.
    int updateResources(rm_MH* mh, int mode);
    // Clears the partition data of every base partition (down to its I/O nodes), switch and
    // wire. 0.
    int cleanPartitionData();

    // Whether the machine holds a component or a table: a build that failed part-way leaves
    // them.
    bool holdsResources() const;
    // The index in BPs of the grid position, and the index of a position in the machine's size;
    // -1 for one outside it.
    int gridIndex(int x, int y, int z) const;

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

    std::vector<cmMhBP*> BPs;  // X*Y*Z, by grid position; one reference each
    std::vector<int> rmToGNloc;
    // Mode 1 only. For each number n of base partitions (0 to X*Y*Z) the box shapes of n.
    std::vector<ShapeList> sizeToShapes;
    // By connection (MESH, TORUS) and dimension (X, Y, Z): one list per line length n from 1 to
    // the machine's size in the dimension, at n - 1.
    std::vector<WiringList> sizeToWirings[2][3];
    // By dimension, the wires of each line in wire order: X has Y rows of Z lines (y, z), Y has
    // X rows of Z (x, z), Z has X rows of Y (x, y).
    std::vector<std::vector<WireList>> wireIndexToWire[3];
    // The partitions whose requirements are staged, one reference each.
    std::vector<cmMhPartition*> stagedPartitions;
    ById<cmMhBP> bpHash{19};
    ById<cmMhSwitch> switchHash{19};
    ById<cmMhWire> wireHash{19};
    ById<cmMhBP> drainedBpHash{19};  // named in the drain file

private:
    // Makes and reads the base partitions of a build into their slots, the table by id and, in
    // slot order, the list; 0 or 1 with its line logged.
    int initBPs(rm_MH* mh, int count);
    // Puts the base partition into its slot; one already there is let go.
    void place(int slot, cmMhBP* bp);

    bool tablesAllocated = false;
};

#endif
