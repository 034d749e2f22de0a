/*
 * Builds, refreshes and empties the model of the torus machine from a copy read through the
 * bridge. A build checks the sizes, allocates the tables, fills the grid and the id tables, and in
 * mode 1 derives the scheduling tables from them. A refresh compares sizes and counts before
 * touching a component, then finds each one by location or id and lets it read its own record.
 * Result 5 tells the caller that the model no longer fits and must be built again, while 1 means a
 * failure. A failed build leaves its pieces in place, and the guards refuse another build until a
 * wipe has removed them.
 */
#include "cm/torus/cmMhMachine.h"

#include <algorithm>

#include "cm/model/cmMhPartition.h"
#include "cm/torus/MhBridgeCalls.h"
#include "cm/torus/MhListWalk.h"
#include "cm/torus/cmMhSwitch.h"
#include "cm/torus/cmMhWire.h"
#include "log/dprintf.h"

namespace {

// Reads a location or size datum: x, y, z.
int readSize(rm_record* r, int code, Size3D& out) {
    // Sizes are read through the same three-field record as locations. The output is written even
    // when the read fails, so callers must test the result before using it.
    rm_location l{0, 0, 0};
    int rc = mhbridge::getData(r, code, &l);
    out.x = l.x;
    out.y = l.y;
    out.z = l.z;
    return rc;
}

bool sameSize(const Size3D& a, const Size3D& b) { return a.x == b.x && a.y == b.y && a.z == b.z; }

// The three counts of the copy: their code, and the names their lines give them.
struct Count {
    // The bridge code selects the datum; the remaining fields are just log text, so one pair of
    // functions serves all three counts.
    int code;
    const char* readName;  // of a failed read
    const char* shown;     // of the value read, padded as the size lines are
    const char* unit;
    const char* origName;  // of a count other than the model's
};
const Count kBPCount{RM_BPNum, "BPCount", "BP count from bridge  ", "BPs", "BP"};
const Count kSwitchCount{RM_SwitchNum, "SwitchCount", "SW count from bridge  ", "Switches", "switch"};
const Count kWireCount{RM_WireNum, "WireCount", "Wire count from bridge", "Wires", "wire"};

// Reads a count of the copy and logs it under the mask: 0, or 1 with the failed read's line.
int readCount(rm_MH* mh, const Count& what, uint64_t mask, int& out) {
    // Zeroed first so that the caller never sees an old count after a failed read.
    out = 0;
    if (int rc = mhbridge::getData(mh, what.code, &out)) {
        dprintfx(D_ALWAYS, "MH: ERROR - failed to read %s from bridge (rc=%d)\n", what.readName, rc);
        return 1;
    }
    dprintfx(mask, "MH: %s = %d %s\n", what.shown, out, what.unit);
    return 0;
}

// A count of the copy against the model's: 0 when they agree, 1 when it cannot be read, 5 with
// its line when they differ.
int checkCount(rm_MH* mh, const Count& what, int model, int& out) {
    // A failed read must not reach the comparison: the zeroed count would look like a changed
    // machine and return 5 instead of 1.
    if (readCount(mh, what, D_FULLDEBUG, out)) return 1;
    if (out == model) return 0;
    dprintfx(D_ALWAYS, "MH: orig %s count %d doesn't match %d from bridge. Must re-init!\n", what.origName, model, out);
    return 5;
}

template <class E>
void destroyList(ContextList<E>& list) {
    typename UiList<E>::cursor_t c = nullptr;
    list.destroy(c);
}

// What differs between the switches and the wires of the machine: the codes of their entries
// and ids, and the names their lines give them.
struct ComponentKind {
    // The copy is walked like a cursor: the first code opens the walk and the next code continues
    // it, so a loop has to ask in sequence from k = 0.
    int first, next, idCode;
    const char* name;        // of the build's lines and a failed refresh
    const char* nextName;    // of a refresh's failed entry
    const char* locateName;  // of an id the model lacks
};
const ComponentKind kSwitches{RM_FirstSwitch, RM_NextSwitch, RM_SwitchID, "Switch", "switch", "Switch"};
const ComponentKind kWires{RM_FirstWire, RM_NextWire, RM_WireID, "Wire", "Wire", "wire"};

// Makes and reads every component of the kind, in the copy's order, into the list and the
// table by id (a later one of an id takes the entry). 0, or 1 with its line.
template <class C, class E>
int initAll(rm_MH* mh, int count, const ComponentKind& kind, ContextList<E>& list, cmMhMachine::ById<C>& byId) {
    for (int k = 0; k < count; ++k) {
        rm_record* handle = nullptr;
        // Asking for the next entry depends on the request before it, hence the choice by k: with
        // a count of 3 the codes are first, next, next.
        if (mhbridge::getData(mh, k == 0 ? kind.first : kind.next, &handle)) {
            dprintfx(D_ALWAYS, "MH: ERROR - Failed to get the next %s from DB\n", kind.name);
            return 1;
        }
        C* made = new C;
        if (made->initResources(handle)) {
            dprintfx(D_ALWAYS, "MH: ERROR - Failed to initialize %s\n", kind.name);
            // Still owned here alone, since neither the list nor the table has it yet; after the
            // insertion below, wiping the list is what disposes of it.
            delete made;
            return 1;
        }
        typename UiList<E>::cursor_t c = nullptr;
        list.insert_last(made, c);
        // The table holds a plain pointer and the list keeps the component alive. With a repeated
        // id both components stay in the list, so its count still matches the bridge's.
        byId.insert(made->_id, made);
    }
    return 0;
}

// Refreshes every component of the kind that the copy lists, found by its id. 0; 5 for an id
// the model lacks ("NULL" when the bridge gives none); 1 when a read or a refresh failed.
template <class C>
int updateAll(rm_MH* mh, int count, const ComponentKind& kind, cmMhMachine::ById<C>& byId) {
    for (int k = 0; k < count; ++k) {
        rm_record* handle = nullptr;
        char* id = nullptr;
        if (mhbridge::getData(mh, k == 0 ? kind.first : kind.next, &handle) ||
            mhbridge::getData(handle, kind.idCode, &id)) {
            // Reached after either read failed. When the first one fails the second is skipped and
            // id is still null here.
            mhbridge::take(id);
            dprintfx(D_ALWAYS, "MH: ERROR - Failed to get the next %s from DB\n", kind.nextName);
            return 1;
        }
        // Noted before take turns the pointer into a string, because the error line below prints
        // NULL for a missing id.
        const bool none = id == nullptr;
        const string idText = mhbridge::take(id);
        C** found = byId.find(idText);
        if (!found) {
            dprintfx(D_ALWAYS, "MH: ERROR - Failed to locate %s %s. Must re-init!\n", kind.locateName,
                     none ? "NULL" : idText.c_str());
            return 5;
        }
        // The lookup goes by id and not by position, so the copy may list its components in
        // another order than at the build.
        if ((*found)->updateResources(handle)) {
            dprintfx(D_ALWAYS, "MH: ERROR - Failed to update %s\n", kind.name);
            return 1;
        }
    }
    return 0;
}

}  // namespace

cmMhMachine::~cmMhMachine() {
    // The staged partitions survive a wipe, so their references have to be given back separately.
    wipeResources();
    releaseStagedPartitions();
}

int cmMhMachine::gridIndex(int x, int y, int z) const {
    if (x < 0 || y < 0 || z < 0 || x >= _size.x || y >= _size.y || z >= _size.z) return -1;
    // x runs fastest. In a 4x3x2 machine (1, 2, 1) gives 1 + 4 * (2 + 3 * 1) = 21, the last valid
    // index being 23. The range test above matters because x = 4 would otherwise land on the next
    // row's first slot.
    return x + _size.x * (y + _size.y * z);
}

bool cmMhMachine::holdsResources() const {
    // Looks at the tables as well as the lists: a build that stops while placing base partitions
    // has filled slots and bpHash but not yet _bp_list.
    return tablesAllocated || _bp_list._list.count || _switch_list._list.count || _wire_list._list.count ||
           _partition_list._list.count || bpHash.size() || switchHash.size() || wireHash.size();
}

int cmMhMachine::allocDataStructures(int mode) {
    dprintfx(D_ALWAYS, "GN: MH: cmMhMachine::allocDataStructures() of MH machine start\n");
    if (tablesAllocated) {
        dprintfx(D_ALWAYS,
                 "MH: ERROR - BPs or rmToGNloc or sizeToShapes not NULL. Perhaps wipeResources() not invoked?\n");
        return 1;
    }
    // Negative sizes count as 0, so the conversions to size_t below cannot turn them into huge
    // lengths.
    const int X = std::max(_size.x, 0), Y = std::max(_size.y, 0), Z = std::max(_size.z, 0);
    const int n = X * Y * Z;
    BPs.assign(static_cast<size_t>(n), nullptr);
    rmToGNloc.resize(static_cast<size_t>(n));
    // Starts as the identity, which is what the build relies on when it places base partitions by
    // their bridge location; ordering the topology changes it later.
    for (int i = 0; i < n; ++i) rmToGNloc[static_cast<size_t>(i)] = i;
    if (mode == 1) {
        // Indexed directly by the number of base partitions, 0 included, so a 4x3x2 machine needs
        // 25 entries. The wiring lists below start at length 1 and therefore need no extra entry.
        sizeToShapes.resize(static_cast<size_t>(n) + 1);
        const int sizes[3] = {X, Y, Z};
        for (auto& byConnection : sizeToWirings)
            for (int d = 0; d < 3; ++d) byConnection[d].resize(static_cast<size_t>(sizes[d]));
        // The lines of a dimension are indexed by the two other coordinates, lower first.
        wireIndexToWire[MH_DIM_X].assign(static_cast<size_t>(Y), std::vector<WireList>(static_cast<size_t>(Z)));
        wireIndexToWire[MH_DIM_Y].assign(static_cast<size_t>(X), std::vector<WireList>(static_cast<size_t>(Z)));
        wireIndexToWire[MH_DIM_Z].assign(static_cast<size_t>(X), std::vector<WireList>(static_cast<size_t>(Y)));
    }
    // Set once the tables have their sizes, and cleared by wipeResources alone; until then a
    // second allocation is refused.
    tablesAllocated = true;
    dprintfx(D_ALWAYS, "GN: MH: cmMhMachine::allocDataStructures() of MH machine end\n");
    return 0;
}

void cmMhMachine::place(int slot, cmMhBP* bp) {
    cmMhBP*& at = BPs[static_cast<size_t>(slot)];
    if (at) {
        // Two base partitions at one location: the earlier one is let go, and a slot stays
        // empty for the build to report.
        cmMhBP** byId = bpHash.find(at->_id);
        // Removes the entry only if it still points at the one being dropped, since a later base
        // partition with the same id may have taken it over. This has to happen before rel_ref,
        // which may end the object whose id is read here.
        if (byId && *byId == at) bpHash.remove(at->_id);
        at->rel_ref(nullptr);
    }
    // The slot's own reference, given back by wipeResources or by a later base partition at this
    // slot.
    bp->get_ref(nullptr);
    at = bp;
}

int cmMhMachine::wipeResources() {
    dprintfx(D_ALWAYS, "GN: MH: cmMhMachine::wipeResources() of MH machine start\n");
    // Gives back the slots' references before the vector forgets the pointers. After a full build
    // the list still holds its own on each base partition; after a build that stopped in initBPs
    // the slot's is the only one taken there.
    for (cmMhBP* bp : BPs)
        if (bp) bp->rel_ref(nullptr);
    BPs.clear();
    rmToGNloc.clear();
    sizeToShapes.clear();
    for (auto& byConnection : sizeToWirings)
        for (auto& byDimension : byConnection) byDimension.clear();
    for (auto& table : wireIndexToWire) table.clear();
    tablesAllocated = false;
    // The tables by id hold plain pointers, so they are emptied before the lists let the
    // components go.
    bpHash.clear();
    switchHash.clear();
    wireHash.clear();
    destroyList(_bp_list);
    destroyList(_switch_list);
    destroyList(_wire_list);
    destroyList(_partition_list);
    _initialized = false;
    // Raised even when the model was already empty, so no two wipes share a value.
    ++generation;
    dprintfx(D_ALWAYS, "GN: MH: cmMhMachine::wipeResources() of MH machine end\n");
    return 0;
}

int cmMhMachine::initResources(rm_MH* mh, int mode) {
    dprintfx(D_ALWAYS, "MH: starting initialization of MH Machine resources\n");
    // These two guards catch a finished build and one with filled lists. A build that failed
    // before any list was filled passes both and is stopped by allocDataStructures, whose tables
    // are still there.
    if (_initialized) {
        dprintfx(D_ALWAYS, "MH: ERROR - resources already initialized. Perhaps wipeResources() not invoked?\n");
        return 1;
    }
    if (_bp_list._list.count || _switch_list._list.count || _wire_list._list.count) {
        dprintfx(D_ALWAYS, "MH: ERROR - BPs/Switches/Wires not empty. Perhaps wipeResources() not invoked?\n");
        return 1;
    }
    Size3D size, bpSize;
    int rc = readSize(mh, RM_Msize, size);
    if (rc) {
        dprintfx(D_ALWAYS, "MH: ERROR - failed to read machine size from bridge (rc=%d)\n", rc);
        return 1;
    }
    dprintfx(D_ALWAYS, "MH: Mach size from bridge  = %dx%dx%d BPs\n", size.x, size.y, size.z);
    if ((rc = readSize(mh, RM_BPSize, bpSize))) {
        dprintfx(D_ALWAYS, "MH: ERROR - failed to read BP size from bridge (rc=%d)\n", rc);
        return 1;
    }
    dprintfx(D_ALWAYS, "MH: BP size from bridge    = %dx%dx%d c-nodes\n", bpSize.x, bpSize.y, bpSize.z);
    int bpCount = 0, switchCount = 0, wireCount = 0;
    if (readCount(mh, kBPCount, D_ALWAYS, bpCount) || readCount(mh, kSwitchCount, D_ALWAYS, switchCount) ||
        readCount(mh, kWireCount, D_ALWAYS, wireCount))
        return 1;
    // A base partition of 0 compute nodes on an axis, or of more than a cell's 8, has no number
    // of base partitions per cell; a machine with an axis below 1 has no grid.
    for (int v : {bpSize.x, bpSize.y, bpSize.z})
        if (v < 1 || v > 8) {
            dprintfx(D_ALWAYS, "MH: ERROR - BP size %dx%dx%d c-nodes from bridge: %d is not 1 to 8 c-nodes\n",
                     bpSize.x, bpSize.y, bpSize.z, v);
            return 1;
        }
    for (int v : {size.x, size.y, size.z})
        if (v < 1) {
            dprintfx(D_ALWAYS, "MH: ERROR - machine size %dx%dx%d BPs from bridge: %d is below 1 BP\n", size.x,
                     size.y, size.z, v);
            return 1;
        }

    _bp_size.x = bpSize.x;
    _bp_size.y = bpSize.y;
    _bp_size.z = bpSize.z;
    _size.x = size.x;
    _size.y = size.y;
    _size.z = size.z;
    _cell_size.x = _cell_size.y = _cell_size.z = 8;
    // The range check above makes this safe from division by zero and gives at least 1: 8 compute
    // nodes give 1 per cell, 4 give 2, and 3 give 2 because the remainder is dropped. The cell
    // counts below rely on that minimum of 1.
    _bps_per_cell.x = 8 / _bp_size.x;
    _bps_per_cell.y = 8 / _bp_size.y;
    _bps_per_cell.z = 8 / _bp_size.z;
    _size_in_cells.x = _size.x / _bps_per_cell.x;
    _size_in_cells.y = _size.y / _bps_per_cell.y;
    _size_in_cells.z = _size.z / _bps_per_cell.z;

    if (allocDataStructures(mode)) {
        dprintfx(D_ALWAYS, "MH: ERROR - Failed to allocate MH data structures in cmMhMachine\n");
        return 1;
    }
    const int n = _size.x * _size.y * _size.z;
    // initBPs depends on this equality: with as many base partitions as slots, two at one location
    // must leave another slot empty, which its final pass detects.
    if (n != bpCount) {
        dprintfx(D_ALWAYS, "MH: ERROR - machine size mismatch (BPs_in_MH=%d rmbpnum=%d)\n", n, bpCount);
        return 1;
    }
    // All three id tables must be complete before setupDataStructures, which links wires and
    // switches to their ends by id.
    if (initBPs(mh, bpCount) || initAll<cmMhSwitch>(mh, switchCount, kSwitches, _switch_list, switchHash) ||
        initAll<cmMhWire>(mh, wireCount, kWires, _wire_list, wireHash))
        return 1;
    if (setupDataStructures(mode)) {
        dprintfx(D_ALWAYS, "MH: ERROR - Failed to setup MH data structures in cmMhMachine\n");
        return 1;
    }
    _initialized = true;
    return 0;
}

int cmMhMachine::initBPs(rm_MH* mh, int count) {
    // Starts from a whole base partition, for example 8 * 8 * 8 = 512 compute nodes, and goes down
    // when one reports a smaller minimum.
    int smallest = _bp_size.x * _bp_size.y * _bp_size.z;
    for (int k = 0; k < count; ++k) {
        rm_BP* handle = nullptr;
        if (mhbridge::getData(mh, k == 0 ? RM_FirstBP : RM_NextBP, &handle)) {
            dprintfx(D_ALWAYS, "MH: ERROR - Failed to get the next BP from DB\n");
            return 1;
        }
        cmMhBP* bp = new cmMhBP;
        if (bp->initResources(handle)) {
            dprintfx(D_ALWAYS, "MH: ERROR - Failed to initialize BP\n");
            delete bp;
            return 1;
        }
        const Size3D& at = bp->_bridge_location;
        const int index = gridIndex(at.x, at.y, at.z);
        if (index < 0) {
            // A location the grid has no slot for.
            dprintfx(D_ALWAYS, "MH: ERROR - BP %s at %dx%dx%d lies outside the machine of %dx%dx%d BPs\n",
                     bp->_id.c_str(), at.x, at.y, at.z, _size.x, _size.y, _size.z);
            // Not placed yet, so it is deleted directly; from place onwards the slot's reference
            // governs its life.
            delete bp;
            return 1;
        }
        smallest = std::min(smallest, bp->_min_partition_size);
        // Placed before it enters bpHash: if the earlier occupant has the same id, place removes
        // that old entry first and the insertion then records the new one.
        place(rmToGNloc[static_cast<size_t>(index)], bp);
        bpHash.insert(bp->_id, bp);
    }
    _min_partition_size = smallest;
    // A separate pass, so the list is filled in slot order and not in the bridge's order. It stops
    // at the first empty slot.
    for (size_t i = 0; i < BPs.size(); ++i) {
        if (!BPs[i]) {
            const int s = static_cast<int>(i);
            // Reverses gridIndex: in a 4x3x2 machine slot 21 gives 21 % 4 = 1, (21 / 4) % 3 = 2
            // and 21 / 12 = 1.
            dprintfx(D_ALWAYS, "MH: ERROR - inconsistent rm locations. Missing BP at %dx%dx%d.\n", s % _size.x,
                     (s / _size.x) % _size.y, s / (_size.x * _size.y));
            return 1;
        }
        UiList<MhBP>::cursor_t c = nullptr;
        _bp_list.insert_last(BPs[i], c);
    }
    return 0;
}

int cmMhMachine::setupDataStructures(int mode) {
    if (mode != 1) return 0;
    dprintfx(D_ALWAYS, "GN: MH: cmMhMachine::setupDataStructures() of MH machine start\n");
    // Comes first because the ring search follows the links made here; its code is handed back
    // unchanged and the later tables stay empty.
    if (int rc = wireBPsAndSwitches()) return rc;
    // A dimension that could not be ordered does not stop the set-up. The steps below work on
    // whatever order the grid has now, so it must not be changed after them.
    orderBPsRelativeToTopology();
    computeSizeToShapes();
    computeWireIndices();
    computeSizeToWirings();
    dprintfx(D_ALWAYS, "GN: MH: cmMhMachine::setupDataStructures() of MH machine end\n");
    return 0;
}

int cmMhMachine::updateResources(rm_MH* mh, int mode) {
    dprintfx(D_FULLDEBUG, "MH: starting update of MH Machine resources\n");
    Size3D size, bpSize;
    int rc = readSize(mh, RM_Msize, size);
    if (rc) {
        dprintfx(D_ALWAYS, "MH: ERROR - failed to read machine size from bridge (rc=%d)\n", rc);
        return 1;
    }
    dprintfx(D_FULLDEBUG, "MH: Mach size from bridge  = %dx%dx%d BPs\n", size.x, size.y, size.z);
    // The size, base-partition size and count checks all come before the first component refresh,
    // so a 5 from any of them leaves the model as it was.
    if (!sameSize(size, _size)) {
        dprintfx(D_ALWAYS, "MH: orig mach size %dx%dx%d BPs doesn't match %dx%dx%d from bridge. Will re-init!\n",
                 _size.x, _size.y, _size.z, size.x, size.y, size.z);
        return 5;
    }
    if ((rc = readSize(mh, RM_BPSize, bpSize))) {
        dprintfx(D_ALWAYS, "MH: ERROR - failed to read BP size from bridge (rc=%d)\n", rc);
        return 1;
    }
    dprintfx(D_FULLDEBUG, "MH: BP size from bridge    = %dx%dx%d c-nodes\n", bpSize.x, bpSize.y, bpSize.z);
    if (!sameSize(bpSize, _bp_size)) {
        dprintfx(D_ALWAYS, "MH: orig BP size %dx%dx%d c-nodes doesn't match %dx%dx%d from bridge. Must re-init!\n",
                 _bp_size.x, _bp_size.y, _bp_size.z, bpSize.x, bpSize.y, bpSize.z);
        return 5;
    }
    int bpCount = 0, switchCount = 0, wireCount = 0;
    // The chain stops at the first count that fails, and rc then holds its answer: 1 for a failed
    // read, 5 for a difference such as 32 in the model and 64 from the bridge.
    if ((rc = checkCount(mh, kBPCount, _bp_list._list.count, bpCount)) ||
        (rc = checkCount(mh, kSwitchCount, _switch_list._list.count, switchCount)) ||
        (rc = checkCount(mh, kWireCount, _wire_list._list.count, wireCount)))
        return rc;
    // The list has one entry per slot but the table one per distinct id, so base partitions
    // sharing an id make the two differ. This case returns 5 without a log line.
    if (static_cast<int>(bpHash.size()) != bpCount) return 5;

    int smallest = _bp_size.x * _bp_size.y * _bp_size.z;
    for (int k = 0; k < bpCount; ++k) {
        rm_BP* handle = nullptr;
        rm_location at{0, 0, 0};
        if (mhbridge::getData(mh, k == 0 ? RM_FirstBP : RM_NextBP, &handle) ||
            mhbridge::getData(handle, RM_BPLoc, &at)) {
            dprintfx(D_ALWAYS, "MH: ERROR - Failed to get the next BP from DB\n");
            return 1;
        }
        // A location outside the machine has no slot: the machine is not the one modelled.
        const int index = gridIndex(at.x, at.y, at.z);
        // The bridge location has to go through rmToGNloc, since ordering may have moved the base
        // partition: if the map holds 5 at index 2, the one located at 2 stands in BPs[5].
        cmMhBP* bp = index < 0 ? nullptr : BPs[static_cast<size_t>(rmToGNloc[static_cast<size_t>(index)])];
        if (!bp) {
            dprintfx(D_ALWAYS, "MH: ERROR - Failed to locate BP at %dx%dx%d. Must re-init!\n", at.x, at.y, at.z);
            return 5;
        }
        if (int bpRc = bp->updateResources(handle, mode)) {
            dprintfx(D_ALWAYS, "MH: ERROR - Failed to update BP\n");
            // A 5 from below, meaning the structure changed, is passed on so that the caller
            // rebuilds; any other failure becomes 1.
            return bpRc == 5 ? 5 : 1;
        }
        smallest = std::min(smallest, bp->_min_partition_size);
    }
    // Recomputed from the full base partition at each refresh, so the minimum can rise again as
    // well as fall. It is stored only after every base partition was refreshed, and stays if a
    // switch or wire fails afterwards.
    _min_partition_size = smallest;
    dprintfx(D_TORUS, "MH: min_mh_partition == %d\n", _min_partition_size);

    // Switches and wires are matched by id alone, so the reordering of the grid does not affect
    // them.
    if ((rc = updateAll<cmMhSwitch>(mh, switchCount, kSwitches, switchHash))) return rc;
    if ((rc = updateAll<cmMhWire>(mh, wireCount, kWires, wireHash))) return rc;
    dprintfx(D_FULLDEBUG, "MH: update of MH Machine resources ended successfully\n");
    return 0;
}

int cmMhMachine::cleanPartitionData() {
    // Walks the lists and not the slots, so each component is cleared through the list that owns
    // it. The partitions in _partition_list are left untouched.
    mhlist::each<cmMhBP>(_bp_list, [](cmMhBP* bp) { bp->cleanPartitionData(); });
    mhlist::each<cmMhSwitch>(_switch_list, [](cmMhSwitch* sw) { sw->cleanPartitionData(); });
    mhlist::each<cmMhWire>(_wire_list, [](cmMhWire* w) { w->cleanPartitionData(); });
    return 0;
}
