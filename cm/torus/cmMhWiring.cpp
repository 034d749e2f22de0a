/*
 * Handles masks and wire paths along one line of the machine. The mask functions build a set of
 * positions, tell a plain run from one that wraps, and pick where a wiring starts. A candidate
 * path of switch-to-switch wires is then checked against such a mask, and an accepted path is
 * expanded with the wires between base partitions and their switches. A cmMhWiring records wires
 * by their lineIndex, so those indices must be in place before setWires is called.
 */
#include "cm/torus/cmMhWiring.h"

#include <cstdio>

#include "cm/model/cmMhBP.h"
#include "cm/torus/cmMhSwitch.h"
#include "cm/torus/cmMhWire.h"

void cmMhWiring::setWires(const std::vector<cmMhWire*>& wires, std::vector<cmMhBP*> bps) {
    wire_names = "";
    bp_names = "";
    wire_order.clear();
    for (cmMhBP* bp : bps) bp_names += bp->_id + " ";
    for (cmMhWire* w : wires) {
        // Names and order were reset above but the mask was not, so bits from an earlier call on
        // the same object stay set.
        wire_mask.set(w->lineIndex);
        wire_order.push_back(w->lineIndex);
        wire_names += w->_id + " ";
    }
}

string cmMhWiring::toString(bool withNames) const {
    string text = string("bp_mask: ") + bp_mask.output_vector() + " wire_mask: " + wire_mask.output_vector();
    // Room for a blank, the 11 characters of the longest 32-bit int and the terminator.
    char number[16];
    for (int i : wire_order) {
        std::snprintf(number, sizeof number, " %d", i);
        text += number;
    }
    if (!withNames) return text;
    std::snprintf(number, sizeof number, "%d", bp_mask.ones());
    text += string(" : ") + number + " BPs " + bp_names + ": ";
    std::snprintf(number, sizeof number, "%d", wire_mask.ones());
    text += string(number) + " wires " + wire_names;
    return text;
}

BitVector int_to_bit_vector(int value, int n) {
    if (n < 1) return BitVector();
    BitVector mask(n, 0);
    // Unsigned, so a negative value shifts in zeros; the bound of 32 below keeps the shift within
    // the width of the type. Value 5 with n 4 sets positions 0 and 2.
    const unsigned bits = static_cast<unsigned>(value);
    for (int i = 0; i < n && i < 32; ++i)
        if ((bits >> i) & 1u) mask.set(i);
    return mask;
}

bool is_contiguous(const BitVector& mask) {
    const int n = mask.size(), ones = mask.ones();
    if (ones == 0 || ones == n) return true;
    int first = 0;
    while (!mask.test(first)) ++first;
    for (int i = first; i < first + ones; ++i)
        if (!mask.test(i)) return false;
    return true;
}

bool is_contiguous_wrap(const BitVector& mask) {
    const int n = mask.size(), ones = mask.ones();
    if (ones == 0) return true;
    if (ones == n) return false;
    // The last run: from the end, over clear positions, then over set ones.
    int v = n - 1;
    while (!mask.test(v)) --v;
    while (v > 0 && mask.test(v - 1)) --v;
    // A run of this length starting at v would end by the last position, so nothing wraps. With n
    // 8 and positions 6, 7 and 0, v is 6 and 6 + 3 exceeds 8, so 6, 7 and 0 are tested and the
    // answer is true; with positions 0 and 6, 6 + 2 does not exceed 8 and the answer is false.
    if (v + ones <= n) return false;
    for (int i = 0; i < ones; ++i)
        if (!mask.test((v + i) % n)) return false;
    return true;
}

int getFirstBPinMask(mh_connection_t conn, const BitVector& mask) {
    const int n = mask.size();
    if (mask.ones() == 0) return 0;
    if (conn != MH_TORUS && is_contiguous_wrap(mask)) {
        // A wrapping mask has its last position set and at least one clear, so this walk starts
        // inside the run and stops at its head: 6 for positions 6, 7 and 0 of 8. A torus over the
        // same mask starts at 0.
        int v = n - 1;
        while (v > 0 && mask.test(v - 1)) --v;
        return v;
    }
    int first = 0;
    while (!mask.test(first)) ++first;
    return first;
}

bool findWiring_CheckSolution(const std::vector<cmMhWire*>& path, const BitVector& mask, cmMhBP* first,
                              mh_connection_t conn, std::vector<cmMhBP*>& bps) {
    bps.clear();
    if (path.empty()) return false;
    cmMhSwitch* start = path.front()->fromSwitch();
    if (!start || start->ownerBP != first) return false;
    if (conn == MH_TORUS) {
        cmMhSwitch* end = path.back()->toSwitch();
        if (!end || end->ownerBP != first) return false;
    }
    const mh_switch_dimension_t d = start->_dimension;
    BitVector seen(mask.size(), 0);
    const int p0 = first->orderedPosition(d);
    // The path's wires report the switches they arrive at, so the starting position has to be
    // entered by hand.
    if (mask.test(p0)) {
        seen.set(p0);
        bps.push_back(first);
    }
    for (cmMhWire* w : path) {
        cmMhSwitch* to = w->toSwitch();
        cmMhBP* bp = to ? to->ownerBP : nullptr;
        if (!bp) continue;
        const int p = bp->orderedPosition(d);
        if (!mask.test(p)) continue;
        // A torus comes back to its first switch; testing seen keeps that base partition from
        // being listed twice.
        if (!seen.test(p)) bps.push_back(bp);
        seen.set(p);
    }
    return seen == mask;
}

void findWiring_PostProcess(const std::vector<cmMhWire*>& path, std::vector<cmMhWire*>& wires,
                            mh_switch_dimension_t dim, mh_connection_t conn, const BitVector& mask, cmMhBP* first) {
    auto append = [&](cmMhWire* w) {
        if (w) wires.push_back(w);
    };
    if (path.empty()) {
        if (conn == MH_TORUS && first) {
            append(first->toSwitchWire(dim));
            append(first->fromSwitchWire(dim));
        }
        return;
    }
    // Leaving and entering are tracked apart because a position can need both wires. For a torus 0
    // to 1 to 0 with both in the mask, the result is: into switch 0, wire 0-1, out of switch 1,
    // into switch 1, wire 1-0, out of switch 0.
    BitVector left(mask.size(), 0), entered(mask.size(), 0);
    for (cmMhWire* w : path) {
        cmMhSwitch* from = w->fromSwitch();
        cmMhSwitch* to = w->toSwitch();
        if (cmMhBP* a = from ? from->ownerBP : nullptr) {
            const int p = a->orderedPosition(dim);
            if (mask.test(p) && !left.test(p)) {
                append(a->toSwitchWire(dim));
                left.set(p);
            }
        }
        append(w);
        if (cmMhBP* b = to ? to->ownerBP : nullptr) {
            const int p = b->orderedPosition(dim);
            if (mask.test(p) && !entered.test(p)) {
                append(b->fromSwitchWire(dim));
                entered.set(p);
            }
        }
    }
}

bool findWiring_ContainsWire(const std::vector<cmMhWire*>& path, const cmMhWire* wire) {
    for (const cmMhWire* w : path)
        if (w == wire) return true;
    return false;
}
