// A new torus partition for a step that asks for a number of compute nodes or for a shape of base
// partitions. A size becomes one of the small sizes, served inside one base partition
// (HardMesharaSmall.cpp), or a whole number of base partitions, whose box shapes are tried in
// every orientation that fits the machine. A shape is searched with one connection at a time:
// every combination of one X, one Y and one Z wiring that the machine's tables hold for its sides
// is checked over the current range of spaces, and each that passes becomes a candidate partition,
// weighed against the best one so far. With partition reuse off the first candidate is taken; with
// it on, the first that disturbs no reusable or departing partition, else the one that disturbs
// them least. The winner is left in the attempt's torus partition slot; it is defined in the
// control system only when its step starts.
//
// The search reads the machine's tables and components directly. Its caller holds
// "mh_machine.lock" and "mh_part_manager.lock" for writing.

#include <algorithm>
#include <cstdint>

#include "cm/backfill/Hard.h"
#include "cm/backfill/HardMeshara.h"
#include "cm/model/cmMhPartitionManager.h"
#include "cm/model/cmMhPartition.h"
#include "cm/model/cmShared.h"
#include "cm/model/cmStep.h"
#include "cm/sched/Accumulator.h"
#include "cm/torus/cmMhMachine.h"
#include "cm/torus/cmMhWiring.h"
#include "config/GnCluster.h"
#include "config/GnConfig.h"
#include "job/StepVars.h"
#include "log/dprintf.h"

namespace {

const char* const kByShape = "int Hard::schedule_meshara_by_shape(cmStep*, Size3D&, mh_connection_t, Accumulator*, int)";

// The largest side of a shape, in base partitions, that the search takes.
constexpr int kMaxSide = 11;

void exitTrace(const char* name, int point) { dprintfx(D_TRACE, "%s: Exiting(%d)\n", name, point); }

}  // namespace

namespace mhsearch {

cmMhMachine* machine() { return cmShared::thecm ? cmShared::thecm->mh_machine : nullptr; }

int64_t cnodesPerBP(const cmMhMachine& m) {
    return static_cast<int64_t>(m._bp_size.x) * m._bp_size.y * m._bp_size.z;
}

SizeRequest sizeRequest(int32_t mhSize, const cmMhMachine& m, int64_t perBP) {
    SizeRequest r;
    const GnCluster* cluster = GnConfig::this_cluster;
    r.requested = std::max({static_cast<int64_t>(cluster ? cluster->torus_min_partition_size : 0),
                            static_cast<int64_t>(m._min_partition_size), static_cast<int64_t>(mhSize)});
    for (int64_t small : {16, 32, 64, 128, 256})
        if (r.requested <= small) {
            r.allowed = small;
            break;
        }
    // The step's own size, not the raised one, is rounded up to whole base partitions.
    if (r.allowed == 0) r.allowed = (static_cast<int64_t>(mhSize) + perBP - 1) / perBP * perBP;
    r.bps = r.allowed / perBP;
    return r;
}

bool weighCandidates() {
    const GnCluster* cluster = GnConfig::this_cluster;
    if (cluster && cluster->torus_partition_reuse) return true;
    const cmMhPartitionManager* parts = cmShared::thecm ? cmShared::thecm->mh_partition_manager : nullptr;
    return parts && !parts->terminatingAndAvailablePartitions.empty();
}

cmMhPartition* newCandidate(cmMhMachine* m, const char* label) {
    cmMhPartition* p = new cmMhPartition(m);
    p->get_ref(label);
    return p;
}

void keepBest(Accumulator* acc, cmMhPartition*& best, const char* label) {
    acc->setPartition(best);
    best->rel_ref(label);
    best = nullptr;
}

}  // namespace mhsearch

int Hard::schedule_meshara_by_size(cmStep* step, Accumulator* acc, int mode) {
    static const char* const name = "schedule_meshara_by_size";
    dprintfx(D_TRACE, "schedule_meshara_by_size: Entered\n");
    cmMhMachine* m = mhsearch::machine();
    const char* sid = step->id().c_str();

    const int64_t perBP = mhsearch::cnodesPerBP(*m);
    const int64_t bps = static_cast<int64_t>(m->_size.x) * m->_size.y * m->_size.z;
    const mhsearch::SizeRequest r = mhsearch::sizeRequest(step->stepVars()->mh_size, *m, perBP);
    const int64_t requested = r.requested, allowed = r.allowed, n = r.bps;

    if (n > bps) {
        string text;
        addReason(text, "request more c-nodes than this machine physically contains (step req %d, mh has %d).\n",
                  static_cast<int>(requested), static_cast<int>(perBP * bps));
        dprintfx(D_SCHED, "MH: schedule_meshara_by_size: step %s %s", sid, text.c_str());
        exitTrace(name, 1);
        return -1;
    }
    if (n == 0) {
        dprintfx(D_SCHED, "MH: schedule_meshara_by_size: step = %s, size req = %d, actual = %d c-nodes (small partition)\n",
                 sid, static_cast<int>(requested), static_cast<int>(allowed));
        exitTrace(name, 2);
        return schedule_meshara_by_small(step, static_cast<int>(allowed), acc, mode);
    }

    // Every orientation of every box of n base partitions; a size asks for no particular one.
    cmMhMachine::ShapeList shapes;
    int rep = 0;
    if (static_cast<size_t>(n) < m->sizeToShapes.size()) {
        const cmMhMachine::ShapeList& boxes = m->sizeToShapes[static_cast<size_t>(n)];
        for (const auto& box : boxes) m->addValidRotationsOf(*box, shapes);
        if (!boxes.empty()) rep = static_cast<int>(boxes.front()->x * boxes.front()->y * boxes.front()->z * perBP);
    }
    m->sortShapesByRotationPreference(shapes);
    dprintfx(D_SCHED, "MH: schedule_meshara_by_size: step %s, size req=%d, allowed=%d, rep=%d c-nodes\n", sid,
             static_cast<int>(requested), static_cast<int>(allowed), rep);
    exitTrace(name, 3);
    return schedule_meshara_by_shapes(step, shapes, acc, mode);
}

int Hard::schedule_meshara_by_shapes(cmStep* step, std::vector<std::unique_ptr<Size3D>>& shapes, Accumulator* acc,
                                     int mode) {
    dprintfx(D_TRACE, "schedule_meshara_by_shapes: Entered\n");
    const int asked = step->stepVars()->mh_connection;
    // PREFER_TORUS: every shape as a torus first; as a mesh only when no torus was found at all.
    std::vector<mh_connection_t> passes;
    if (asked == MH_PREFER_TORUS)
        passes = {MH_TORUS, MH_MESH};
    else
        passes = {static_cast<mh_connection_t>(asked)};

    int result = -1;
    bool found = false;
    cmMhPartition* cur = nullptr;
    cmMhPartition* best = nullptr;
    for (mh_connection_t conn : passes) {
        // A candidate that was only remembered ends the search as well.
        if (found) break;
        for (auto& shape : shapes) {
            if (result == 0) break;
            if (schedule_meshara_by_shape(step, *shape, conn, acc, mode) != 0) continue;
            found = true;
            cur = acc->takePartition();
            if (evaluate_and_compare_meshara_solutions(cur, best, "schedule_meshara_by_shapes")) result = 0;
        }
    }
    if (best) {
        mhsearch::keepBest(acc, best, "int Hard::schedule_meshara_by_shapes(cmStep*, ShapeList&, Accumulator*, int)");
        result = 0;
    } else {
        dprintfx(D_SCHED, "MH: schedule_meshara_by_shapes: no free resources available for step %s\n",
                 step->id().c_str());
    }
    exitTrace("schedule_meshara_by_shapes", 1);
    return result;
}

int Hard::schedule_meshara_by_shape(cmStep* step, Size3D& shape, mh_connection_t conn, Accumulator* acc, int mode) {
    cmMhMachine* m = mhsearch::machine();
    const char* sid = step->id().c_str();
    const char* connText = enum_to_string(conn);
    dprintfx(D_SCHED, "MH: schedule_meshara_by_shape(%s, shape=%dx%dx%d, conn=%s)\n", sid, shape.x, shape.y, shape.z,
             connText);
    string text;
    if (shape.x > kMaxSide || shape.y > kMaxSide || shape.z > kMaxSide) {
        dprintfx(D_SCHED, "MH: schedule_meshara_by_shape: shape %dx%dx%d does not fit maximal GN lookup table size %d\n",
                 shape.x, shape.y, shape.z, kMaxSide);
        addReason(text, "Shape %dx%dx%d does not fit maximal supported configuration (side<=%d).\n", shape.x, shape.y,
                  shape.z, kMaxSide);
        return -1;
    }
    if (conn != MH_MESH && conn != MH_TORUS) {
        dprintfx(D_SCHED, "MH: schedule_meshara_by_shape: don't know how to handle connection %s in this method\n",
                 connText);
        addReason(text, "Requested connection %s can not be handled (internal error).\n", connText);
        return -1;
    }
    if (shape.x > m->_size.x || shape.y > m->_size.y || shape.z > m->_size.z) {
        addReason(text, "shape %dx%dx%d does not fit machine %dx%dx%d.\n", shape.x, shape.y, shape.z, m->_size.x,
                  m->_size.y, m->_size.z);
        dprintfx(D_SCHED, "MH: schedule_meshara_by_shape: %s", text.c_str());
        return -1;
    }

    // The wirings of each side; a side the tables do not hold has none.
    cmMhMachine::WiringList none;
    auto wirings = [&](mh_switch_dimension_t d, int side) -> cmMhMachine::WiringList& {
        std::vector<cmMhMachine::WiringList>& byLength = m->sizeToWirings[conn][d];
        return side >= 1 && static_cast<size_t>(side) <= byLength.size() ? byLength[static_cast<size_t>(side) - 1]
                                                                         : none;
    };
    cmMhMachine::WiringList& wx = wirings(MH_DIM_X, shape.x);
    cmMhMachine::WiringList& wy = wirings(MH_DIM_Y, shape.y);
    cmMhMachine::WiringList& wz = wirings(MH_DIM_Z, shape.z);
    if (dprintf_flag_is_set(D_FULLDEBUG)) {
        for (size_t i = 0; i < wx.size(); ++i)
            dprintfx(D_FULLDEBUG, "MH: solX[%d]=%s\n", static_cast<int>(i), wx[i].toString(false).c_str());
        for (size_t i = 0; i < wy.size(); ++i)
            dprintfx(D_FULLDEBUG, "MH: solY[%d]=%s\n", static_cast<int>(i), wy[i].toString(false).c_str());
        for (size_t i = 0; i < wz.size(); ++i)
            dprintfx(D_FULLDEBUG, "MH: solZ[%d]=%s\n", static_cast<int>(i), wz[i].toString(false).c_str());
    }

    // A torus chosen for a reservation also holds the wires that join each pair of its X
    // positions both ways.
    const bool extraSplitWires = mode == 1 && conn == MH_TORUS;
    const bool weigh = mhsearch::weighCandidates();
    const int size = static_cast<int>(shape.x * shape.y * shape.z * mhsearch::cnodesPerBP(*m));
    int result = -1;
    cmMhPartition* best = nullptr;
    for (size_t i = 0; i < wx.size() && result != 0; ++i)
        for (size_t j = 0; j < wy.size() && result != 0; ++j)
            for (size_t k = 0; k < wz.size() && result != 0; ++k) {
                if (m->check_solution(wx[i], wy[j], wz[k], step, mode, extraSplitWires) != 0) continue;
                cmMhPartition* cur = mhsearch::newCandidate(m, kByShape);
                cur->setWiring(wx[i], wy[j], wz[k], extraSplitWires);
                cur->_id = "";
                cur->_connection = conn;
                cur->_small = 0;
                cur->setDefaultParameters();
                cur->_shape.x = shape.x;
                cur->_shape.y = shape.y;
                cur->_shape.z = shape.z;
                cur->_size = size;
                if (weigh) cur->compute_reuse_weight_vector();
                if (evaluate_and_compare_meshara_solutions(cur, best, "schedule_meshara_by_shape")) result = 0;
            }
    if (best) {
        mhsearch::keepBest(acc, best, kByShape);
        result = 0;
    }
    return result;
}
