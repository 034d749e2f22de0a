// The wirings of the scheduling machine: the search for the wires that join a set of positions
// along a line as a mesh or a torus, and the size-to-wiring tables built from it.

#include <algorithm>
#include <deque>

#include "cm/model/cmMhBP.h"
#include "cm/torus/cmMhMachine.h"
#include "cm/torus/cmMhSwitch.h"
#include "cm/torus/cmMhWire.h"
#include "log/dprintf.h"

namespace {

const mh_switch_dimension_t kDimensions[3] = {MH_DIM_X, MH_DIM_Y, MH_DIM_Z};
const mh_connection_t kConnections[2] = {MH_MESH, MH_TORUS};

// Appends wires[from] to wires[to] (both included) to out.
void appendRange(const cmMhMachine::WireList& wires, int from, int to, cmMhMachine::WireList& out) {
    for (int i = from; i <= to; ++i) out.push_back(wires[static_cast<size_t>(i)]);
}

cmMhWire* firstWireTo(const cmMhSwitch* from, const cmMhSwitch* to) {
    for (cmMhWire* w : from->outWires)
        if (w->toSwitch() == to) return w;
    return nullptr;
}

}  // namespace

int cmMhMachine::wiresOnLineThroughOrigin(mh_switch_dimension_t d) const {
    const auto& table = wireIndexToWire[d];
    return table.empty() || table[0].empty() ? 0 : static_cast<int>(table[0][0].size());
}

int cmMhMachine::findWiring(mh_switch_dimension_t dim, mh_connection_t conn, const BitVector& mask, WireList& wires,
                            BPList& bps) {
    bps.clear();
    const int idx = getFirstBPinMask(conn, mask);
    const int index = dim == MH_DIM_X ? idx : dim == MH_DIM_Y ? idx * _size.x : idx * _size.x * _size.y;
    cmMhBP* first = index >= 0 && index < static_cast<int>(BPs.size()) ? BPs[static_cast<size_t>(index)] : nullptr;
    const string text = mask.output_vector();
    dprintfx(D_TORUS, "MH: findWiring(dim=%s, conn=%s, bp_mask=\"%s\", first_bp=%s index=%d)\n", enum_to_string(dim),
             enum_to_string(conn), text.c_str(), first ? first->_id.c_str() : "", idx);
    auto noSolution = [&text]() {
        dprintfx(D_ALWAYS, "MH: findWiring() - no solution for \"%s\"\n", text.c_str());
        return 1;
    };
    if (!first) return noSolution();

    WireList candidate;
    if (mask.ones() < 2) {
        bps.push_back(first);
    } else {
        // Breadth first over paths of wires from the first base partition's switch: the shortest
        // path that passes is taken, among equal lengths the one whose wires the switches list
        // first. A wire is used once in a path; a switch may be passed again.
        cmMhSwitch* at = first->getSwitch(dim);
        if (!at) return noSolution();
        std::deque<WireList> queue;
        while (!findWiring_CheckSolution(candidate, mask, first, conn, bps)) {
            if (at)
                for (cmMhWire* w : at->outWires) {
                    if (w->isToBP() || findWiring_ContainsWire(candidate, w)) continue;
                    if (static_cast<int>(queue.size()) >= wiringSearchLimit) {
                        dprintfx(D_ALWAYS,
                                 "MH: findWiring() - the search for \"%s\" ended at its limit of %d waiting "
                                 "candidates\n",
                                 text.c_str(), wiringSearchLimit);
                        return noSolution();
                    }
                    queue.push_back(candidate);
                    queue.back().push_back(w);
                }
            if (queue.empty()) return noSolution();
            candidate = std::move(queue.front());
            queue.pop_front();
            at = candidate.back()->toSwitch();
        }
    }
    findWiring_PostProcess(candidate, wires, dim, conn, mask, first);
    if (dprintf_flag_is_set(D_WIRING))
        for (size_t i = 0; i < wires.size(); ++i) {
            const cmMhWire* w = wires[i];
            dprintfx(D_WIRING, "MH:     wire[%d]: %s from=%s:%s to=%s:%s\n", static_cast<int>(i), w->_id.c_str(),
                     w->_from_component.c_str(), enum_to_string(w->_from_port), w->_to_component.c_str(),
                     enum_to_string(w->_to_port));
        }
    return 0;
}

void cmMhMachine::addNewWiring(mh_switch_dimension_t dim, mh_connection_t conn, const cmMhWiring& wiring) {
    if ((conn != MH_MESH && conn != MH_TORUS) || dim < MH_DIM_X || dim > MH_DIM_Z) return;
    std::vector<WiringList>& lists = sizeToWirings[conn][dim];
    const int n = wiring.bp_mask.ones();
    if (n < 1 || n > static_cast<int>(lists.size())) return;
    WiringList& list = lists[static_cast<size_t>(n) - 1];
    for (cmMhWiring& listed : list)
        if (listed.bp_mask == wiring.bp_mask) {
            if (listed.wire_mask.ones() > wiring.wire_mask.ones()) listed = wiring;
            return;
        }
    list.push_back(wiring);
}

void cmMhMachine::printWiring(mh_switch_dimension_t dim, mh_connection_t conn, int index) {
    if (!dprintf_flag_is_set(D_SCHED) || (conn != MH_MESH && conn != MH_TORUS) || dim < MH_DIM_X || dim > MH_DIM_Z)
        return;
    const std::vector<WiringList>& lists = sizeToWirings[conn][dim];
    if (index < 0 || index >= static_cast<int>(lists.size())) return;
    const WiringList& list = lists[static_cast<size_t>(index)];
    for (size_t e = 0; e < list.size(); ++e)
        dprintfx(D_SCHED, "MH: sizeToWirings[%s][%s][%d][%d] = %s\n", enum_to_string(conn), enum_to_string(dim), index,
                 static_cast<int>(e), list[e].toString(true).c_str());
}

void cmMhMachine::printWiring(mh_switch_dimension_t dim, mh_connection_t conn) {
    dprintfx(D_SCHED, "MH: printWiring: dim=%s conn=%s\n", enum_to_string(dim), enum_to_string(conn));
    const int n = dim == MH_DIM_X ? _size.x : dim == MH_DIM_Y ? _size.y : _size.z;
    for (int i = 0; i < n; ++i) printWiring(dim, conn, i);
}

void cmMhMachine::wireOrderWithExtraSplitWires(const cmMhWiring& wiring, const std::vector<int>& positions,
                                               std::vector<int>& out) {
    out.insert(out.begin(), wiring.wire_order.begin(), wiring.wire_order.end());
    auto xSwitch = [this](int position) -> cmMhSwitch* {
        if (position < 0 || position >= _size.x || position >= static_cast<int>(BPs.size())) return nullptr;
        return BPs[static_cast<size_t>(position)]->getSwitch(MH_DIM_X);
    };
    for (size_t a = 0; a < positions.size(); ++a)
        for (size_t b = a + 1; b < positions.size(); ++b) {
            cmMhSwitch* sA = xSwitch(positions[a]);
            cmMhSwitch* sB = xSwitch(positions[b]);
            if (!sA || !sB) continue;
            cmMhWire* ab = firstWireTo(sA, sB);
            cmMhWire* ba = firstWireTo(sB, sA);
            if (!ab || !ba) continue;
            for (cmMhWire* w : {ab, ba})
                if (!wiring.wire_mask.test(w->lineIndex)) {
                    dprintfx(D_RESERVATION, "RES: Add extra split wires (lineIndex=%d).\n", w->lineIndex);
                    out.push_back(w->lineIndex);
                }
        }
}

void cmMhMachine::computeSizeToWirings() {
    const int sizes[3] = {_size.x, _size.y, _size.z};
    // The candidate sets: X takes runs without wrap-around for both connections; Y and Z take
    // every cyclic run for a mesh and every set for a torus. Lines longer than 11 only get the
    // sets within their first 11 positions.
    for (mh_switch_dimension_t d : kDimensions) {
        const int s = sizes[d];
        if (static_cast<int>(sizeToWirings[MH_MESH][d].size()) != s ||
            static_cast<int>(sizeToWirings[MH_TORUS][d].size()) != s)
            continue;
        const int masks = s <= 10 ? 1 << s : 2048;
        const int lineWires = wiresOnLineThroughOrigin(d);
        for (int i = 1; i < masks; ++i) {
            cmMhWiring w;
            w.bp_mask = int_to_bit_vector(i, s);
            w.wire_mask = BitVector(lineWires, 0);
            const size_t n = static_cast<size_t>(w.bp_mask.ones());
            const bool run = is_contiguous(w.bp_mask);
            if (d == MH_DIM_X) {
                if (!run) continue;
                sizeToWirings[MH_MESH][d][n - 1].push_back(w);
                sizeToWirings[MH_TORUS][d][n - 1].push_back(w);
            } else {
                if (run || is_contiguous_wrap(w.bp_mask)) sizeToWirings[MH_MESH][d][n - 1].push_back(w);
                sizeToWirings[MH_TORUS][d][n - 1].push_back(w);
            }
        }
    }

    // The wires of every set. A set of two or more that no path joins would pass the wire
    // checks of the search with no wires at all, and a torus of one base partition needs its
    // wires into and out of its own switch: both are left out.
    for (mh_connection_t conn : kConnections)
        for (mh_switch_dimension_t d : kDimensions) {
            std::vector<WiringList>& lists = sizeToWirings[conn][d];
            for (size_t n = 1; n <= lists.size(); ++n) {
                WiringList& list = lists[n - 1];
                std::vector<bool> leftOut(list.size(), false);
                for (size_t e = 0; e < list.size(); ++e) {
                    WireList wires;
                    BPList bps;
                    const int rc = findWiring(d, conn, list[e].bp_mask, wires, bps);
                    list[e].setWires(wires, bps);
                    if (d != MH_DIM_X)
                        dprintfx(D_SCHED, "MH: sizeToWirings[%s][%s][%d][%d] = %s\n", enum_to_string(conn),
                                 enum_to_string(d), static_cast<int>(n) - 1, static_cast<int>(e),
                                 list[e].toString(true).c_str());
                    const char* why = rc != 0 && n >= 2                                 ? "no wiring"
                                      : conn == MH_TORUS && n == 1 && wires.size() != 2 ? "no loop through its switch"
                                                                                        : nullptr;
                    if (why) {
                        leftOut[e] = true;
                        dprintfx(D_FULLDEBUG, "MH: sizeToWirings[%s][%s][%d]: bp_mask %s left out: %s\n",
                                 enum_to_string(conn), enum_to_string(d), static_cast<int>(n) - 1,
                                 list[e].bp_mask.output_vector().c_str(), why);
                        continue;
                    }
                    if (conn == MH_TORUS && d == MH_DIM_X && !bps.empty() && wires.size() == 3 * bps.size()) {
                        const int m = static_cast<int>(bps.size());
                        dprintfx(D_WIRING, "MH: Fully connected TORUS loop in X: %d BPs\n", m);
                        if (m > 2) computeSizeToWiringsFromFullyConnectedTorusLoop(wires, bps);
                        if (m > 4) computeSizeToWiringsFromFullyConnectedTorusLoop2(wires, bps);
                    }
                }
                // The loop derivations add only to the lists of fewer base partitions, which are
                // done: this list's places still match leftOut.
                size_t kept = 0;
                for (size_t e = 0; e < list.size(); ++e)
                    if (!leftOut[e]) {
                        if (kept != e) list[kept] = std::move(list[e]);
                        ++kept;
                    }
                list.resize(kept);
            }
        }
    printWiring(MH_DIM_X, MH_MESH);
    printWiring(MH_DIM_X, MH_TORUS);
}

void cmMhMachine::addLoopWiring(const BPList& chosen, const WireList& mesh, const WireList& torusExtra) {
    cmMhWiring w;
    w.bp_mask = BitVector(_size.x, 0);
    w.wire_mask = BitVector(wiresOnLineThroughOrigin(MH_DIM_X), 0);
    for (cmMhBP* b : chosen) w.bp_mask.set(b->_location.x);
    const int n = static_cast<int>(chosen.size());
    w.setWires(mesh, chosen);
    dprintfx(D_WIRING, "MH: sizeToWirings MESH X bps=%d %s\n", n, w.toString(true).c_str());
    addNewWiring(MH_DIM_X, MH_MESH, w);
    WireList torus = mesh;
    torus.insert(torus.end(), torusExtra.begin(), torusExtra.end());
    w.setWires(torus, chosen);
    dprintfx(D_WIRING, "MH: sizeToWirings TORUS X bps=%d %s\n", n, w.toString(true).c_str());
    addNewWiring(MH_DIM_X, MH_TORUS, w);
}

// The loop B[0] ... B[m - 1] runs W[3k], W[3k + 1], W[3k + 2] from B[k]: into its switch, on to
// the next switch, out of that into B[k + 1]. Leaving B[i] out, the mesh runs from B[i + 1]
// round to B[i - 1]; the torus closes it from B[i - 1] through the switch of B[i].
void cmMhMachine::computeSizeToWiringsFromFullyConnectedTorusLoop(WireList wires, BPList bps) {
    const int m = static_cast<int>(bps.size());
    if (m <= 2 || static_cast<int>(wires.size()) != 3 * m) return;
    for (int i = 1; i < m; ++i) {
        BPList chosen;
        WireList mesh, extra;
        for (int j = 1; j < m; ++j) {
            const int c = (i + j) % m;
            chosen.push_back(bps[static_cast<size_t>(c)]);
            if (j < m - 1) appendRange(wires, 3 * c, 3 * c + 2, mesh);
        }
        appendRange(wires, 3 * (i - 1), 3 * (i - 1) + 1, extra);
        appendRange(wires, 3 * i + 1, 3 * i + 2, extra);
        addLoopWiring(chosen, mesh, extra);
    }
}

// Leaving the pair B[k] and B[m + 1 - k] out (k from 2 while 2k < m): the mesh runs from
// B[k + 1] round to B[k - 1], through the switch of the second of the pair; the torus closes
// it through the switch of the first.
void cmMhMachine::computeSizeToWiringsFromFullyConnectedTorusLoop2(WireList wires, BPList bps) {
    const int m = static_cast<int>(bps.size());
    if (m < 5 || static_cast<int>(wires.size()) != 3 * m) return;
    for (int k = 2; 2 * k < m; ++k) {
        const int p = m + 1 - k;
        BPList chosen;
        for (int c = k + 1; c < p; ++c) chosen.push_back(bps[static_cast<size_t>(c)]);
        for (int c = p + 1; c < m; ++c) chosen.push_back(bps[static_cast<size_t>(c)]);
        for (int c = 0; c < k; ++c) chosen.push_back(bps[static_cast<size_t>(c)]);
        WireList mesh, extra;
        appendRange(wires, 3 * (k + 1), 3 * p - 2, mesh);
        appendRange(wires, 3 * p + 1, 3 * m - 1, mesh);
        appendRange(wires, 0, 3 * k - 4, mesh);
        appendRange(wires, 3 * (k - 1), 3 * (k - 1) + 1, extra);
        appendRange(wires, 3 * k + 1, 3 * k + 2, extra);
        addLoopWiring(chosen, mesh, extra);
    }
}
