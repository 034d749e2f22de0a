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

#include <cstdint>
#include <memory>
#include <vector>

#include "cm/model/cmMhBP.h"
#include "cm/torus/TorusRequirements.h"
#include "cm/torus/cmMhWiring.h"
#include "job/StepVars.h"
#include "torus/MhMachine.h"
#include "torus/MhManager.h"
#include "torus/RmBridge.h"
#include "util/Hashtable.h"

class cmMhPartition;
class cmMhPartitionManager;
class cmMhSwitch;
class cmReservation;
class cmMhWire;
class cmStep;

class cmMhMachine : public MhMachine, public TorusRequirements {
public:
    typedef std::vector<std::unique_ptr<Size3D>> ShapeList;
    typedef std::vector<cmMhWiring> WiringList;
    typedef std::vector<cmMhWire*> WireList;
    typedef std::vector<cmMhBP*> BPList;
    // The switches of a dimension in ring order: entry i is the switch of the base partition
    // at ordered position i on the line through the grid's origin.
    typedef std::vector<cmMhSwitch*> SwitchOrder;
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
    // The scheduling tables of a built grid, nothing but in mode 1: the topology (links, order,
    // wire lines), the shapes and the wirings. 0, or the code of the links (1 or 4) when they
    // fail.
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

    // ----- The topology (cmMhMachineTopology.cpp), run by the mode-1 set-up in this order.
    // Links every switch to its base partition and every wire to its two ends. 0; 1 for an id
    // that no table holds; 4 for a wire between two base partitions or between switches of two
    // dimensions. Links made before a failure stay.
    int wireBPsAndSwitches();
    // Orders X, then Y, then Z (a dimension whose ring is not found keeps its order) and logs
    // the grid along each; 0.
    int orderBPsRelativeToTopology();
    // Orders one dimension by its ring through the base partition at grid index 0 (along X the
    // split-wire order, else the plain ring) and moves the base partitions to their places. 0,
    // or the failed search's code with nothing changed.
    int orderBPsRelativeToTopology(mh_switch_dimension_t d);
    // The first ring of n distinct switches of the dimension found depth first from
    // order[position] (-1: from the switch of the base partition at grid index 0) into
    // order[position + 1 ...]. 0 found, 1 none.
    int computeBPOrderCycle(mh_switch_dimension_t d, int n, SwitchOrder& order, int position);
    // The ring, rotated to start at its first pair wired both ways and interleaved from its two
    // ends (the split wiring of X). 0, or non-zero with its line when the ring or the pairs are
    // missing.
    int computeBPOrderXOrder(mh_switch_dimension_t d, int n, SwitchOrder& order);
    // Whether s is among the switches from begin up to end.
    static bool SWinSWs(const cmMhSwitch* s, cmMhSwitch* const* begin, cmMhSwitch* const* end);
    // Moves the base partitions so that the order's switches stand at positions 0 ... n - 1 of
    // the dimension, the other coordinates kept: BPs, rmToGNloc and each ordered position. 0;
    // 1 with its line, nothing changed, when the order would not put every base partition in
    // one place (its base partitions share a coordinate).
    int applyBPOrder(const SwitchOrder& order, mh_switch_dimension_t d);
    // Logs the grid along X, Y and Z lines; 0.
    int printBPOrders();
    // Files every wire into the list of its line in wire order and sets its lineIndex.
    void computeWireIndices();
    // Puts the wire into the sorted line after the last wire less than it.
    static void insertWireToWireIndex(cmMhWire* wire, WireList& line);

    // ----- Shapes (cmMhMachineShapes.cpp).
    // For every number n of base partitions the boxes of n (x <= y <= z within the sorted
    // machine sizes), a size with none taking those of the next larger size that has some.
    void computeSizeToShapes();
    // Sorts the shapes by shape_compare_rot_pref on this machine, highest score first.
    void sortShapesByRotationPreference(ShapeList& shapes);
    // Appends every rotation of the shape that fits the machine and is not listed yet; those
    // that do not fit go to the log and the scheduling reasons.
    void addValidRotationsOf(const Size3D& shape, ShapeList& list);

    // ----- Wirings (cmMhMachineWirings.cpp).
    // The wires (`wires`, which it appends to) and base partitions (`bps`) that join the set
    // positions of the mask on the line of the dimension through the origin as a mesh or a
    // torus, found breadth first (shortest path, then the switches' wire order). 0 found; 1 none
    // (also when more than wiringSearchLimit candidates would wait at once), logged.
    int findWiring(mh_switch_dimension_t dim, mh_connection_t conn, const BitVector& mask, WireList& wires,
                   BPList& bps);
    // Puts the wiring into its list unless one of its base-partition mask with as few wires or
    // fewer is there; one with more wires is replaced in its place.
    void addNewWiring(mh_switch_dimension_t dim, mh_connection_t conn, const cmMhWiring& wiring);
    // Logs the list of the line length index + 1, or all lists of the dimension.
    void printWiring(mh_switch_dimension_t dim, mh_connection_t conn, int index);
    void printWiring(mh_switch_dimension_t dim, mh_connection_t conn);
    // The X wiring's wire indices, then those of the wires joining each pair of the positions
    // both ways that the wiring lacks.
    void wireOrderWithExtraSplitWires(const cmMhWiring& wiring, const std::vector<int>& positions,
                                      std::vector<int>& out);
    // Fills sizeToWirings: the sets of positions of each dimension that a mesh or a torus can
    // take, each with its wires. A set of two or more whose search failed, and a torus of one
    // base partition without its two wires into and out of its switch, are left out.
    void computeSizeToWirings();
    // The wirings of an X torus whose wires run three per base partition, one base partition
    // left out, and a pair left out.
    void computeSizeToWiringsFromFullyConnectedTorusLoop(WireList wires, BPList bps);
    void computeSizeToWiringsFromFullyConnectedTorusLoop2(WireList wires, BPList bps);

    // The most candidate paths a wiring search keeps waiting at once; past it the search ends
    // without a solution. Lines of many parallel wires make the waiting paths grow without end
    // (each a copy on the heap); the default is some 400 times what a line of 16 base
    // partitions wired in the split pattern needs. Every load sets it from
    // TORUS_WIRING_SEARCH_LIMIT.
    static constexpr int kDefaultWiringSearchLimit = 100000;
    int wiringSearchLimit = kDefaultWiringSearchLimit;

    // ----- Accounting (cmMhMachineAccounting.cpp), under the machine's lock held for writing:
    // a partition's requirements staged on the components it uses, then applied to their real
    // amounts (a partition in use now) or to the projected amounts of the current range (one
    // held in the future). Each answers 0.
    // With a partition: the requirements of its base partitions (down to their I/O nodes), its
    // wires and its own cleared; with none, those of every component and of every partition of
    // the partition manager. Then the staged partitions are let go.
    int initializeRequirementsOnResources(cmMhPartition* p) override;
    // Stages the partition on its base partitions, wires and itself, and lists it among the
    // staged partitions (with a reference), also when it is there already.
    int increaseRequirementsOnResourcesBy(cmMhPartition* p) override;
    // Takes what the stage added off again; the staged partitions stay.
    int decreaseRequirementsOnResourcesBy(cmMhPartition* p) override;
    // Real use: what is staged on the partition's base partitions and wires (on every base
    // partition and wire with none) taken off the real amounts, the partition's step set to
    // `step`; then for each staged partition its switches' port connections copied into the
    // machine's switches, its id and state marked on its components and its own count used.
    // The staged partitions are let go.
    int decreaseRealResourcesByRequirements(cmStep* step, cmMhPartition* p) override;
    // Real release of the partition's base partitions and wires, and of each staged
    // partition's own count; the staged partitions are let go.
    int increaseRealResourcesByRequirements(cmMhPartition* p);
    // What is staged applied over the current range, as use (decrease) or release (increase):
    // on the partition's base partitions, wires and itself; with none, on every base partition
    // and wire and on the staged partitions, which stay.
    int decreaseVirtualResourcesByRequirements(cmMhPartition* p) override;
    int increaseVirtualResourcesByRequirements(cmMhPartition* p) override;
    // Space i of every base partition, wire and partition of the partition manager copied from
    // space i - 1 (V0 from the real values).
    void initializeVirtualResourcesFromVirtualSpace(const int& i) override;

    // The reservation-include marks of every base partition (down to its I/O nodes) and wire
    // cleared. 0.
    int initializeReservationIncludeResources();
    // Marks the components of the reservation's torus partition as included in it. 0; 1 with
    // its "RES:" line when the reservation holds no partition or the partition names a
    // component the machine lacks (the marks set before stay).
    int addReservationToIncludeResources(cmReservation* res);
    // A reservation's partition taken (decrease) or given back (increase) by its components'
    // reserved counters, each by exactly one, over the current range or on the real amounts: 0;
    // 1 for a null partition or one that is not the central manager's, silently, and with its
    // "RES:" line for a component the machine lacks (the counters moved before stay moved).
    int decreaseVirtualResourcesByReservedPartition(MhPartition* p) override;
    int increaseVirtualResourcesByReservedPartition(MhPartition* p) override;
    int decreaseRealResourcesByReservedPartition(MhPartition* p) override;
    int increaseRealResourcesByReservedPartition(MhPartition* p) override;

    // ----- Fit checks (cmMhFitChecks.cpp), under the machine's lock, inside the current range
    // of spaces and with the staged requirements the caller set. Each answers 0 (usable) or 1;
    // a refusal adds its reason once to SchedulingReasons::reasons and logs its line. `mode` is 1
    // while an advance reservation's resources are chosen: components outside the reservation
    // being served are not refused then.
    // Whether the step can use the existing partition: its state and high-throughput type,
    // then its I/O nodes and node cards (a small partition), base partitions and wires. A
    // component that the partition already counts over the range as the step's own (a booted
    // partition without a step, or the step's own partition) is refused only for what is
    // staged on it; `reusable` takes that exemption away. forReservation exempts components
    // that are not up.
    MhManager::return_codes test_schedule_with_requirements(cmStep* step, cmMhPartition* part, bool reusable,
                                                            int mode, bool forReservation);
    // Whether the step can use a new block: the base partitions at the set positions of the three
    // wirings, then the wires that they need on every line of the block, Z lines first, then Y,
    // then X (with extraSplitWires also the wires that join each pair of X positions both ways).
    // Staged requirements are not consulted.
    int check_solution(cmMhWiring& wx, cmMhWiring& wy, cmMhWiring& wz, cmStep* step, int mode, bool extraSplitWires);

    // The wire list of the line of the dimension at (a, b): X at (y, z), Y at (x, z), Z at (x, y).
    const WireList& wireLine(mh_switch_dimension_t d, int a, int b) const {
        return wireIndexToWire[d][static_cast<size_t>(a)][static_cast<size_t>(b)];
    }

    // The partition manager whose table holds this machine's partitions; it sets and clears it.
    cmMhPartitionManager* partitionManager = nullptr;
    // Raised by every wipe: the components of the model it ends are gone. A partition linked to
    // components keeps the value it was linked under (cmMhPartition::_machine_generation).
    uint64_t generation = 0;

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
    // The number of wires of the dimension's line through the origin.
    int wiresOnLineThroughOrigin(mh_switch_dimension_t d) const;
    // Puts a wiring of a fully connected X loop into the MESH and the TORUS list.
    void addLoopWiring(const BPList& chosen, const WireList& mesh, const WireList& torusExtra);

    // Makes and reads the base partitions of a build into their slots, the table by id and, in
    // slot order, the list; 0 or 1 with its line logged.
    int initBPs(rm_MH* mh, int count);
    // Puts the base partition into its slot; one already there is let go.
    void place(int slot, cmMhBP* bp);

    // The application of what is staged on the partition (with none, on the whole machine)
    // over the current range; the staged partitions' own counts with none.
    void applyVirtual(mh_application_t a, cmMhPartition* p);
    // Lets go of the staged partitions.
    void releaseStagedPartitions();
    // One step of the named reservation member on each reserved counter of the partition.
    int applyReservedPartition(MhPartition* p, mh_application_t a, const char* member);

    bool tablesAllocated = false;
};

// The rotation preference of shapes on a machine: a goes before b when its score is higher.
// The score favours a shape that spans the machine along Y and Z, then one that is one base
// partition thick in Y or Z, then the larger y + z, then the smaller volume.
class shape_compare_rot_pref {
public:
    explicit shape_compare_rot_pref(const cmMhMachine* machine) : machine_(machine) {}
    bool operator()(const Size3D& a, const Size3D& b) const { return score(a) > score(b); }
    // 1000 (y + z) + 999 - xyz, + 10,000,000 for y and for z equal to the machine's, +
    // 1,000,000 for y and for z of 1, in 32-bit integers.
    int score(const Size3D& s) const;

private:
    const cmMhMachine* machine_;
};

// Logs, under the torus category, every wire of every line of one wire table.
void printWireIndex(const std::vector<std::vector<cmMhMachine::WireList>>& table, int rows, int columns,
                    const char* label);

#endif
