// The topology of the scheduling machine: the switches and wires linked to what they join, the
// base partitions ordered along the rings of each dimension, and the wires filed by line.

#include <algorithm>

#include "cm/model/cmMhBP.h"
#include "cm/torus/MhListWalk.h"
#include "cm/torus/cmMhMachine.h"
#include "cm/torus/cmMhSwitch.h"
#include "cm/torus/cmMhWire.h"
#include "log/dprintf.h"

namespace {

// The component of the id: a switch, else a base partition; null when neither table holds it.
Context* component(cmMhMachine& m, const string& id) {
    // The switch table is asked first, so an id present in both tables resolves to the switch.
    if (cmMhSwitch** s = m.switchHash.find(id)) return *s;
    if (cmMhBP** b = m.bpHash.find(id)) return *b;
    return nullptr;
}

// Whether one of a's wires ends at switch b.
bool wiredTo(const cmMhSwitch* a, const cmMhSwitch* b) {
    // One direction only: a wire from b to a does not count here, which is why wiredBothWays()
    // asks twice.
    for (cmMhWire* w : a->outWires)
        if (w->toSwitch() == b) return true;
    return false;
}

bool wiredBothWays(const cmMhSwitch* a, const cmMhSwitch* b) { return wiredTo(a, b) && wiredTo(b, a); }

int sizeAlong(const Size3D& size, mh_switch_dimension_t d) {
    return d == MH_DIM_X ? size.x : d == MH_DIM_Y ? size.y : size.z;
}

}  // namespace

// Two passes: the first ties switches to their base partitions, the second ties wires to their two
// ends. Returns 0, 1 when an id is in neither table, or 4 when a wire's ends contradict each
// other. The hashes must be filled beforehand. The lists are only appended to, so a second run
// over the same objects would enter everything twice. The ring search and computeWireIndices()
// walk the lists made here and so come later.
int cmMhMachine::wireBPsAndSwitches() {
    int rc = mhlist::eachUntil<cmMhSwitch>(_switch_list, [this](cmMhSwitch* s) {
        cmMhBP** bp = bpHash.find(s->_bp_id);
        if (!bp) {
            dprintfx(D_ALWAYS, "MH: ERROR - bp %s assigned to switch %s is not found in bp hash.\n", s->_bp_id.c_str(),
                     s->_id.c_str());
            return 1;
        }
        s->ownerBP = *bp;
        (*bp)->switches.push_back(s);
        dprintfx(D_TORUS, "MH: wireBPsAndSwitches() switch %s assigned to BP %s\n", s->_id.c_str(), s->_bp_id.c_str());
        return 0;
    });
    if (rc) return rc;
    return mhlist::eachUntil<cmMhWire>(_wire_list, [this](cmMhWire* w) {
        Context* from = component(*this, w->_from_component);
        if (!from) {
            dprintfx(D_ALWAYS, "MH: ERROR - wire's %s fromComponentId %s is not found in bp/switch hash.\n",
                     w->_id.c_str(), w->_from_component.c_str());
            return 1;
        }
        Context* to = component(*this, w->_to_component);
        if (!to) {
            dprintfx(D_ALWAYS, "MH: ERROR - wire's %s toComponentId %s is not found in bp/switch hash.\n",
                     w->_id.c_str(), w->_to_component.c_str());
            return 1;
        }
        // component() returns the common base, so the sub-type decides which static_cast below is
        // valid.
        const bool fromBP = from->sub_type() == GN_MH_BP, toBP = to->sub_type() == GN_MH_BP;
        if (!fromBP && !toBP) {
            cmMhSwitch* a = static_cast<cmMhSwitch*>(from);
            cmMhSwitch* b = static_cast<cmMhSwitch*>(to);
            // The ring search follows outgoing wires without looking at dimensions itself, so a
            // wire from an X switch to a Y switch would lead it off its ring.
            if (a->_dimension != b->_dimension) {
                dprintfx(D_ALWAYS,
                         "MH: ERROR - Inconsistent data. Wire %s connects switch=%s dim=%d to switch=%s dim=%d of "
                         "different dimensions.\n",
                         w->_id.c_str(), a->_id.c_str(), static_cast<int>(a->_dimension), b->_id.c_str(),
                         static_cast<int>(b->_dimension));
                return 4;
            }
        }
        if (fromBP && toBP) {
            dprintfx(D_ALWAYS,
                     "MH: ERROR - Inconsistent data. Wire %s connects BP %s to BP %s. Illegal to connect two BPs.\n",
                     w->_id.c_str(), w->_from_component.c_str(), w->_to_component.c_str());
            return 4;
        }
        // Links are made only after both ends are found and the checks have passed, so a refused
        // wire leaves no half-made link. Wires handled before it stay linked.
        w->fromComponent = from;
        if (fromBP)
            static_cast<cmMhBP*>(from)->fromWires.push_back(w);
        else
            static_cast<cmMhSwitch*>(from)->outWires.push_back(w);
        w->toComponent = to;
        if (toBP)
            static_cast<cmMhBP*>(to)->toWires.push_back(w);
        else
            static_cast<cmMhSwitch*>(to)->inWires.push_back(w);
        dprintfx(D_TORUS, "MH: wireBPsAndSwitches() wire %s goes from %s %s to %s %s\n", w->_id.c_str(),
                 fromBP ? "BP" : "switch", w->_from_component.c_str(), toBP ? "BP" : "switch",
                 w->_to_component.c_str());
        return 0;
    });
}

bool cmMhMachine::SWinSWs(const cmMhSwitch* s, cmMhSwitch* const* begin, cmMhSwitch* const* end) {
    return std::find(begin, end, s) != end;
}

// Depth-first search with backtracking for a ring of n different switches. position is the last
// place of order already filled; a negative one starts afresh from the switch of BPs[0]. For n = 4
// the result is s0, s1, s2, s3 with wires s0 to s1, s1 to s2, s2 to s3 and s3 back to s0. On a
// return of 1, order holds leftovers of the failed tries.
int cmMhMachine::computeBPOrderCycle(mh_switch_dimension_t d, int n, SwitchOrder& order, int position) {
    if (n < 1 || order.size() < static_cast<size_t>(n)) return 1;
    if (position < 0) {
        order[0] = BPs.empty() || !BPs[0] ? nullptr : BPs[0]->getSwitch(d);
        if (!order[0]) return 1;
        position = 0;
    }
    cmMhSwitch* s = order[static_cast<size_t>(position)];
    // With all n places filled, the path is a ring only if its last switch is wired back to the
    // first. A single switch needs no wire to itself.
    if (position == n - 1) {
        if (n == 1) return 0;
        return wiredTo(s, order[0]) ? 0 : 1;
    }
    for (cmMhWire* w : s->outWires) {
        cmMhSwitch* t = w->toSwitch();
        // The range covers the position + 1 places filled so far. Without this test the path could
        // circle in a smaller loop and list a switch twice.
        if (!t || SWinSWs(t, order.data(), order.data() + position + 1)) continue;
        // A failed try needs no undoing: the next wire overwrites this place, and the test above
        // does not look past position.
        order[static_cast<size_t>(position) + 1] = t;
        if (computeBPOrderCycle(d, n, order, position + 1) == 0) return 0;
    }
    return 1;
}

// Finds the X ring, then turns it into the order along the line, where switches wired both ways
// stand side by side. Any error return may leave order found, rotated or half filled, so the
// caller must not apply it.
int cmMhMachine::computeBPOrderXOrder(mh_switch_dimension_t d, int n, SwitchOrder& order) {
    if (int r = computeBPOrderCycle(d, n, order, -1)) {
        dprintfx(D_ALWAYS, "MH: ERROR - computeBPOrderXOrder() cycle not detected at dim=%d, err=%d\n",
                 static_cast<int>(d), r);
        return r;
    }
    auto at = [&order](int i) { return order[static_cast<size_t>(i)]; };
    if (n >= 2) {
        // k is the one-based number of the first pair wired both ways, 0 meaning none. The case c
        // = n pairs the last switch with the first.
        int k = 0;
        for (int c = 1; c <= n && !k; ++c)
            if (wiredBothWays(at(c - 1), at(c % n))) k = c;
        if (!k) {
            dprintfx(D_ALWAYS, "MH: ERROR - computeBPOrderXOrder() MH split wires incorrectly configured.\n");
            return 1;
        }
        // Brings that pair to places 0 and 1: for k = 3 and n = 4, s0 s1 s2 s3 becomes s2 s3 s0
        // s1.
        if (k > 1) std::rotate(order.begin(), order.begin() + (k - 1), order.begin() + n);
        // The remaining pairs must face each other across the ring: for n = 8 places 2-7, 3-6 and
        // 4-5. An odd n leaves one place without a partner, place 3 for n = 5.
        for (int m = 2; m <= n / 2; ++m)
            if (!wiredBothWays(at(m), at(n + 1 - m))) {
                dprintfx(D_ALWAYS, "MH: ERROR - computeBPOrderXOrder() MH split wires incorrectly configured.\n");
                return 1;
            }
    }
    if (n <= 2) return 0;
    // The ring runs out along one half of the line and back along the other: take its two ends
    // in turn.
    SwitchOrder line(static_cast<size_t>(n));
    // For n = 8 the line takes ring places 0, 1, 7, 2, 6, 3, 5, 4, which puts the pairs checked
    // above next to each other. The modulo turns n - 0 into place 0.
    for (int j = 0; j < n / 2; ++j) {
        line[static_cast<size_t>(2 * j)] = at((n - j) % n);
        line[static_cast<size_t>(2 * j + 1)] = at(j + 1);
    }
    // For n = 5 the loop has placed 0, 1, 4, 2, and place 3 comes last.
    if (n % 2) line[static_cast<size_t>(n - 1)] = at((n + 1) / 2);
    std::copy(line.begin(), line.end(), order.begin());
    return 0;
}

int cmMhMachine::orderBPsRelativeToTopology(mh_switch_dimension_t d) {
    const int n = sizeAlong(_size, d);
    if (n < 1 || BPs.empty() || !BPs[0]) return 1;
    // Without a switch of the dimension at the grid's origin there is no ring to follow.
    if (!BPs[0]->getSwitch(d)) {
        dprintfx(
            D_ALWAYS,
            "MH: orderBPsRelativeToTopology() - BP %s has no switch of dim=%d; the BPs keep their order along it\n",
            BPs[0]->_id.c_str(), static_cast<int>(d));
        return 1;
    }
    SwitchOrder order(static_cast<size_t>(n), nullptr);
    int rc;
    if (d == MH_DIM_X) {
        rc = computeBPOrderXOrder(d, n, order);
        // Falls back to the plain ring order when the pairs are not there. Position -1 restarts
        // the search, since the failed attempt may have rotated order.
        if (rc) rc = computeBPOrderCycle(d, n, order, -1);
    } else {
        rc = computeBPOrderCycle(d, n, order, -1);
    }
    if (rc) return rc;
    dprintfx(D_ALWAYS, "GN: MH: orderBPsRelativeToTopology dim=%d dim_size=%d\n", static_cast<int>(d), n);
    for (cmMhSwitch* s : order)
        dprintfx(D_ALWAYS, "GN: MH: switch=%s bp=%s\n", s->_id.c_str(), s->ownerBP->_id.c_str());
    applyBPOrder(order, d);
    return 0;
}

// A dimension that yields no ring keeps its order and the others still go on. Each one starts from
// the grid as the dimensions before it left it, so BPs[0] may have changed in between.
int cmMhMachine::orderBPsRelativeToTopology() {
    for (mh_switch_dimension_t d : {MH_DIM_X, MH_DIM_Y, MH_DIM_Z}) orderBPsRelativeToTopology(d);
    printBPOrders();
    return 0;
}

// Permutes the grid along d by whole planes: the order found on the line through the origin is
// applied to every parallel line. It relies on each _location matching the place in BPs, x + X *
// (y + Y * z), and keeps that true for the next dimension. On a return of 1 nothing has moved.
int cmMhMachine::applyBPOrder(const SwitchOrder& order, mh_switch_dimension_t d) {
    const int X = _size.x, Y = _size.y, Z = _size.z, n = X * Y * Z;
    if (static_cast<int>(BPs.size()) != n || static_cast<int>(order.size()) < sizeAlong(_size, d)) return 1;
    auto bpAt = [this](int i) { return BPs[static_cast<size_t>(i)]; };
    auto ordered = [&order](int i) { return order[static_cast<size_t>(i)]->ownerBP; };
    std::vector<int> xs(static_cast<size_t>(X)), ys(static_cast<size_t>(Y)), zs(static_cast<size_t>(Z));
    // xs[i] is the old x that moves to new x = i. If the ordered switches sit at x = 0, 2, 1, then
    // xs is 0, 2, 1 and new column 1 takes old column 2. The two dimensions other than d keep
    // their coordinates.
    for (int i = 0; i < X; ++i) xs[static_cast<size_t>(i)] = (d == MH_DIM_X ? ordered(i) : bpAt(i))->_location.x;
    for (int j = 0; j < Y; ++j) ys[static_cast<size_t>(j)] = (d == MH_DIM_Y ? ordered(j) : bpAt(X * j))->_location.y;
    for (int k = 0; k < Z; ++k)
        zs[static_cast<size_t>(k)] = (d == MH_DIM_Z ? ordered(k) : bpAt(X * Y * k))->_location.z;

    // The new grid is made and checked whole before anything moves: an order whose switches'
    // base partitions share a coordinate would put one base partition in two places and leave
    // another out.
    std::vector<cmMhBP*> grid(static_cast<size_t>(n), nullptr);
    std::vector<bool> placed(static_cast<size_t>(n), false);
    bool complete = true;
    for (int k = 0; k < Z; ++k)
        for (int j = 0; j < Y; ++j)
            for (int i = 0; i < X; ++i) {
                const size_t from = static_cast<size_t>(xs[static_cast<size_t>(i)] + X * ys[static_cast<size_t>(j)] +
                                                        X * Y * zs[static_cast<size_t>(k)]);
                // There are as many places as base partitions, so one taken twice means another is
                // missing.
                if (placed[from]) complete = false;
                placed[from] = true;
                grid[static_cast<size_t>(i + X * (j + Y * k))] = BPs[from];
            }
    if (!complete || std::find(grid.begin(), grid.end(), nullptr) != grid.end()) {
        dprintfx(D_ALWAYS, "MH: ERROR - applyBPOrder() BP structure missing BP. Perhaps order[] is corrupt\n");
        return 1;
    }
    for (int g = 0; g < n; ++g) {
        cmMhBP* b = grid[static_cast<size_t>(g)];
        // Splits the index back into coordinates: with X = 4 and Y = 2, g = 5 gives x = 1, y = 1,
        // z = 0.
        b->_location.x = g % X;
        b->_location.y = (g / X) % Y;
        b->_location.z = g / (X * Y);
        const Size3D& rm = b->_bridge_location;
        // _bridge_location stays as it was; only the map from it to the new grid index follows the
        // move.
        rmToGNloc[static_cast<size_t>(rm.x + X * (rm.y + Y * rm.z))] = g;
    }
    BPs = grid;
    return 0;
}

int cmMhMachine::printBPOrders() {
    const int X = _size.x, Y = _size.y, Z = _size.z, n = static_cast<int>(BPs.size());
    if (n != X * Y * Z) return 0;
    auto line = [this](int i) {
        dprintfx(D_ALWAYS, "GN: MH: BPs[%d]=%s\n", i, BPs[static_cast<size_t>(i)]->_id.c_str());
    };
    dprintfx(D_ALWAYS, "GN: MH: %d BPs ordered along X-lines:\n", n);
    for (int z = 0; z < Z; ++z)
        for (int y = 0; y < Y; ++y)
            for (int x = 0; x < X; ++x) line(x + X * (y + Y * z));
    dprintfx(D_ALWAYS, "GN: MH: %d BPs ordered along Y-lines:\n", n);
    for (int z = 0; z < Z; ++z)
        for (int x = 0; x < X; ++x)
            for (int y = 0; y < Y; ++y) line(x + X * (y + Y * z));
    dprintfx(D_ALWAYS, "GN: MH: %d BPs ordered along Z-lines:\n", n);
    for (int y = 0; y < Y; ++y)
        for (int x = 0; x < X; ++x)
            for (int z = 0; z < Z; ++z) line(x + X * (y + Y * z));
    return 0;
}

// One step of an insertion sort: the line must already be sorted by the wires' operator<. A wire
// equal to one in the line goes in front of it.
void cmMhMachine::insertWireToWireIndex(cmMhWire* wire, WireList& line) {
    line.push_back(wire);
    size_t i = line.size() - 1;
    while (i > 0 && !(*line[i - 1] < *wire)) {
        line[i] = line[i - 1];
        --i;
    }
    line[i] = wire;
}

// Files each wire in the line of the base partition it starts from, directly or through one of its
// switches, and numbers the wires within each line. It must follow the ordering, because the lines
// are picked by grid position, and the lines must be empty at the start, because nothing is
// cleared here.
void cmMhMachine::computeWireIndices() {
    const int X = _size.x, Y = _size.y, Z = _size.z;
    if (static_cast<int>(BPs.size()) != X * Y * Z || static_cast<int>(wireIndexToWire[MH_DIM_X].size()) != Y ||
        static_cast<int>(wireIndexToWire[MH_DIM_Y].size()) != X ||
        static_cast<int>(wireIndexToWire[MH_DIM_Z].size()) != X)
        return;
    // The line of the dimension through (x, y, z); a wire of no dimension is filed with Z.
    auto lineOf = [this](mh_switch_dimension_t d, int x, int y, int z) -> WireList& {
        if (d == MH_DIM_X) return wireIndexToWire[MH_DIM_X][static_cast<size_t>(y)][static_cast<size_t>(z)];
        if (d == MH_DIM_Y) return wireIndexToWire[MH_DIM_Y][static_cast<size_t>(x)][static_cast<size_t>(z)];
        return wireIndexToWire[MH_DIM_Z][static_cast<size_t>(x)][static_cast<size_t>(y)];
    };
    for (int x = 0; x < X; ++x)
        for (int y = 0; y < Y; ++y)
            for (int z = 0; z < Z; ++z) {
                cmMhBP* b = BPs[static_cast<size_t>(x + X * (y + Y * z))];
                for (cmMhSwitch* s : b->switches)
                    for (cmMhWire* w : s->outWires) insertWireToWireIndex(w, lineOf(s->_dimension, x, y, z));
                for (cmMhWire* w : b->fromWires) insertWireToWireIndex(w, lineOf(w->mhDimension(), x, y, z));
            }
    // Numbering waits until all wires are in, since each insertion can shift those behind it.
    // lineIndex is the bit that stands for the wire in a wiring's wire_mask.
    for (auto& table : wireIndexToWire)
        for (auto& row : table)
            for (WireList& line : row)
                for (size_t i = 0; i < line.size(); ++i) line[i]->lineIndex = static_cast<int>(i);
    // printWireIndex() tests D_TORUS as well, so the listing needs both flags.
    if (dprintf_flag_is_set(D_FULLDEBUG)) {
        printWireIndex(wireIndexToWire[MH_DIM_X], Y, Z, "X");
        printWireIndex(wireIndexToWire[MH_DIM_Y], X, Z, "Y");
        printWireIndex(wireIndexToWire[MH_DIM_Z], X, Y, "Z");
    }
}

void printWireIndex(const std::vector<std::vector<cmMhMachine::WireList>>& table, int rows, int columns,
                    const char* label) {
    if (!dprintf_flag_is_set(D_TORUS) || rows < 1) return;
    for (int i = 0; i < rows && i < static_cast<int>(table.size()); ++i) {
        const auto& row = table[static_cast<size_t>(i)];
        for (int j = 0; j < columns && j < static_cast<int>(row.size()); ++j) {
            const cmMhMachine::WireList& line = row[static_cast<size_t>(j)];
            for (size_t k = 0; k < line.size(); ++k)
                dprintfx(D_TORUS, "MH: wireIndexToWire_%s[%d][%d][%d]=%s\n", label, i, j, static_cast<int>(k),
                         line[k]->_id.c_str());
        }
    }
}
