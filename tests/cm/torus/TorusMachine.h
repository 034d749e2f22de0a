#ifndef GANTREL_TESTS_CM_TORUS_TORUSMACHINE_H
#define GANTREL_TESTS_CM_TORUS_TORUSMACHINE_H

// The central manager's torus machines built from the simulated control system: the built
// simulator opened with dlopen as the bridge, on descriptions written into a temporary
// directory (each new description is opened at the next load), its controls made in process
// and by its control program, and the invariants of a built grid.

#include <gtest/gtest.h>
#include <algorithm>
#include <fstream>
#include <numeric>
#include <set>
#include <string>
#include <vector>

#include "cm/model/cmMhBP.h"
#include "cm/torus/cmMhMachine.h"
#include "cm/torus/cmMhManager.h"
#include "cm/torus/cmMhNodeCard.h"
#include "cm/torus/cmMhSwitch.h"
#include "cm/torus/cmMhWire.h"
#include "config/GnCluster.h"
#include "config/GnConfig.h"
#include "log/dprintf.h"
#include "support/CapturePrinter.h"
#include "support/LogText.h"
#include "support/TempDir.h"
#include "support/TorusControl.h"
#include "support/TorusSimulator.h"

class TorusMachineTest : public TorusSimulator {
protected:
    // A control of the simulator by its program.
    int program(std::vector<std::string> args) { return torusControlProgram(desc, args); }
    // A load of the machine, its log (of the categories in `mask`) kept in `log`.
    int load(cmMhMachine& m, int mode, uint64_t mask = D_ALWAYS | D_FULLDEBUG | D_SCHED) {
        ScopedCapture cap(mask);
        int rc = manager.loadResources(&m, mode);
        log = cap->all();
        return rc;
    }
    // A refresh of a built machine from a fresh copy of the control system's.
    int refresh(cmMhMachine& m) {
        rm_bridge_ops ops{};
        EXPECT_TRUE(MhManager::bridge(ops));
        rm_MH* mh = nullptr;
        EXPECT_EQ(ops.rm_get_MH(&mh), 0);
        ScopedCapture cap(D_ALWAYS | D_FULLDEBUG);
        int rc = m.updateResources(mh, 1);
        log = cap->all();
        ops.rm_free_MH(mh);
        return rc;
    }
    static cmMhBP* bp(cmMhMachine& m, const char* id) {
        cmMhBP** b = m.bpHash.find(id);
        return b ? *b : nullptr;
    }
    static cmMhNodeCard* nodeCard(cmMhBP* b, const char* id) {
        cmMhNodeCard** n = b ? b->nodeCardsByName.find(id) : nullptr;
        return n ? *n : nullptr;
    }

    // Every invariant of a built grid of X x Y x Z: each slot set, with the base partition of
    // that grid position; rmToGNloc a permutation that leads from each base partition's
    // control-system location to its slot; the list, the table by id and the slots the same base
    // partitions; switches and wires in their lists and tables alike.
    // The switches are 3 per base partition unless `switches` says how many.
    void expectGrid(cmMhMachine& m, int X, int Y, int Z, int switches = -1) {
        const int n = X * Y * Z;
        EXPECT_TRUE(m._initialized);
        EXPECT_EQ(m._size.x * 100 + m._size.y * 10 + m._size.z, X * 100 + Y * 10 + Z);
        ASSERT_EQ(m.BPs.size(), static_cast<size_t>(n));
        std::vector<int> order = m.rmToGNloc, all(static_cast<size_t>(n));
        std::sort(order.begin(), order.end());
        std::iota(all.begin(), all.end(), 0);
        EXPECT_EQ(order, all);
        EXPECT_EQ(m._bp_list._list.count, n);
        EXPECT_EQ(m.bpHash.size(), static_cast<uint32_t>(n));
        std::set<MhBP*> listed;
        UiList<MhBP>::cursor_t c = nullptr;
        for (MhBP* b = m._bp_list._list.next(c); b; b = m._bp_list._list.next(c)) listed.insert(b);
        EXPECT_EQ(listed.size(), static_cast<size_t>(n));
        for (int i = 0; i < n; ++i) {
            cmMhBP* b = m.BPs[static_cast<size_t>(i)];
            ASSERT_NE(b, nullptr) << i;
            EXPECT_EQ(b->_location.x + X * (b->_location.y + Y * b->_location.z), i) << b->_id.c_str();
            EXPECT_EQ(m.rmToGNloc[static_cast<size_t>(m.gridIndex(b->_bridge_location.x, b->_bridge_location.y,
                                                                  b->_bridge_location.z))],
                      i);
            EXPECT_EQ(listed.count(b), 1u) << i;
            EXPECT_EQ(bp(m, b->_id.c_str()), b);
        }
        if (switches < 0) switches = 3 * n;
        EXPECT_EQ(m._switch_list._list.count, switches);
        EXPECT_EQ(m.switchHash.size(), static_cast<uint32_t>(switches));
        UiList<MhSwitch>::cursor_t sc = nullptr;
        for (MhSwitch* s = m._switch_list._list.next(sc); s; s = m._switch_list._list.next(sc)) {
            cmMhSwitch** found = m.switchHash.find(s->_id);
            EXPECT_TRUE(found && *found == s) << s->_id.c_str();
        }
        EXPECT_EQ(static_cast<int>(m.wireHash.size()), m._wire_list._list.count);
        UiList<MhWire>::cursor_t wc = nullptr;
        for (MhWire* w = m._wire_list._list.next(wc); w; w = m._wire_list._list.next(wc)) {
            cmMhWire** found = m.wireHash.find(w->_id);
            EXPECT_TRUE(found && *found == w) << w->_id.c_str();
        }
    }

    std::string log;
};

#endif
