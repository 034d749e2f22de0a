// The members of a step's scale-across record (cm/model/ScaleAcrossStepData.h) that hold the
// scale-across scheduling's own records by their full types: the orders and responses that
// arrived for the step, the local clusters' offers and scheduling aids, and a local cluster's
// attempts. They are defined here, with those records, so that the step model below includes
// none of them; the model library links this one for them.

#include "cm/model/ScaleAcrossStepData.h"

#include <algorithm>

#include "cm/scaleacross/MetaData.h"
#include "cm/scaleacross/MetaResourceAllocation.h"
#include "cm/sched/Accumulator.h"
#include "config/GnMCluster.h"
#include "log/dprintf.h"

namespace {

constexpr const char* kAccumulatorLabel = "void ScaleAcrossLocalAccumulator::setAccumulator(Accumulator*)";

const char* clusterName(GnMCluster* c) { return c ? c->name().c_str() : ""; }

}  // namespace

// ---------------------------------------------------------------------------------------------
// ScaleAcrossLocalAccumulator

ScaleAcrossLocalAccumulator::~ScaleAcrossLocalAccumulator() { setAccumulator(nullptr); }

void ScaleAcrossLocalAccumulator::setAccumulator(Accumulator* acc) {
    if (acc == _accumulator) return;
    if (acc) acc->get_ref(kAccumulatorLabel);
    if (_accumulator) _accumulator->rel_ref(kAccumulatorLabel);
    _accumulator = acc;
}

// ---------------------------------------------------------------------------------------------
// ClusterMetaResourceAllocations and ScaleAcrossClusterResources

ClusterMetaResourceAllocations::ClusterMetaResourceAllocations(GnMCluster* c) : _cluster(c) {
    if (_cluster) _cluster->get_ref(nullptr);
}

ClusterMetaResourceAllocations::~ClusterMetaResourceAllocations() {
    if (_cluster) _cluster->rel_ref(nullptr);
    for (MetaResourceAllocation* a : _saved_allocations) a->rel_ref(nullptr);
    for (MetaResourceAllocation* a : _allocations_by_delta)
        if (a) a->rel_ref(nullptr);
    setSchedulingAid(nullptr);
}

void ClusterMetaResourceAllocations::setSchedulingAid(MetaResponseSchedulingAid* aid) {
    if (aid == _scheduling_aid) return;
    if (aid) aid->get_ref(nullptr);
    if (_scheduling_aid) _scheduling_aid->rel_ref(nullptr);
    _scheduling_aid = aid;
}

ScaleAcrossClusterResources::~ScaleAcrossClusterResources() { clearClusterAllocations(); }

ClusterMetaResourceAllocations* ScaleAcrossClusterResources::clusterAllocations(GnMCluster* c) {
    for (ClusterMetaResourceAllocations* r : _cluster_allocations)
        if (r->_cluster == c) return r;
    auto* r = new ClusterMetaResourceAllocations(c);
    _cluster_allocations.push_back(r);
    return r;
}

void ScaleAcrossClusterResources::projectMetaResourceAllocation(GnMCluster* c, MetaResourceAllocation* a,
                                                                const std::vector<int>& deltas, long wall_clock) {
    ClusterMetaResourceAllocations* r = clusterAllocations(c);
    const long t = a->_start_time_delta;
    dprintfx(D_FULLDEBUG, "SA: projecting MetaResourceAllocation at %5d for cluster %s\n", static_cast<int>(t),
             clusterName(c));
    if (deltas.empty()) return;
    const long last = deltas.back();
    long low_release = 0, high_release = last + 1;
    long low_consume = 0, high_consume = wall_clock + last + 1;
    if (MetaResponseSchedulingAid* aid = r->_scheduling_aid) {
        const Vector<int>& consume = aid->_resource_consume_time_deltas;
        const Vector<int>& release = aid->_resource_release_time_deltas;
        // The cluster's resources change only at these instants: the interval around the end
        // (wall_clock + t) and the one around the start t bound where the answer holds.
        for (int i = 0; i < consume.size(); i++)
            if (consume[i] > wall_clock + t) { high_consume = consume[i]; break; }
        for (int i = consume.size() - 1; i >= 0; i--)
            if (consume[i] <= wall_clock + t) { low_consume = consume[i]; break; }
        for (int i = 0; i < release.size(); i++)
            if (release[i] > t) { high_release = release[i]; break; }
        for (int i = release.size() - 1; i >= 0; i--)
            if (release[i] <= t) { low_release = release[i]; break; }
    }
    // A record made on demand may have fewer slots than the table: only its own are filled.
    const size_t n = std::min(deltas.size(), r->_allocations_by_delta.size());
    for (size_t j = 0; j < n; j++) {
        const long d = deltas[j];
        if (d < low_release || d >= high_release) continue;
        if (wall_clock + d < low_consume || wall_clock + d >= high_consume) continue;
        dprintfx(D_FULLDEBUG, "SA: projecting MetaResourceAllocation at %5d to %5d\n", static_cast<int>(t),
                 static_cast<int>(d));
        MetaResourceAllocation*& slot = r->_allocations_by_delta[j];
        a->get_ref(nullptr);
        if (slot) slot->rel_ref(nullptr);
        slot = a;
    }
}

void ScaleAcrossClusterResources::saveMetaResourceAllocation(GnMCluster* c, MetaResourceAllocation* a) {
    ClusterMetaResourceAllocations* r = clusterAllocations(c);
    a->get_ref(nullptr);
    std::vector<MetaResourceAllocation*>& saved = r->_saved_allocations;
    for (MetaResourceAllocation*& s : saved) {
        if (s->_start_time_delta != a->_start_time_delta) continue;
        dprintfx(D_FULLDEBUG, "SA: saveMetaResourceAllocation(): replace mra at start_time_delta = %d\n",
                 a->_start_time_delta);
        s->rel_ref(nullptr);
        s = a;
        return;
    }
    saved.push_back(a);
    for (size_t i = saved.size() - 1; i > 0 && saved[i - 1]->_start_time_delta > a->_start_time_delta; i--)
        std::swap(saved[i - 1], saved[i]);
}

void ScaleAcrossClusterResources::clearClusterAllocations() {
    for (ClusterMetaResourceAllocations* r : _cluster_allocations) delete r;
    _cluster_allocations.clear();
}

// ---------------------------------------------------------------------------------------------
// ScaleAcrossStepData

ScaleAcrossStepData::~ScaleAcrossStepData() {
    for (MetaData* m : _received_meta_data) m->rel_ref(nullptr);
    _received_meta_data.clear();
    for (ScaleAcrossLocalAccumulator* a : _local_accumulators) delete a;
    _local_accumulators.clear();
    timer.cancel();
    _run_clusters.clear();
    _cluster_resources.clearClusterAllocations();
    _arrival_states.clear();
    _order_states.clear();
    // No waiter stays blocked on a record that goes away.
    event.lock.p();
    if (!event.isPosted()) event.do_post(-1);
    event.lock.v();
}
