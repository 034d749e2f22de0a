#include "cm/model/ScaleAcrossStepData.h"

#include <algorithm>

#include "cm/model/cmShared.h"
#include "cm/model/cmStep.h"
#include "cm/scaleacross/MetaData.h"
#include "cm/scaleacross/MetaResourceAllocation.h"
#include "cm/sched/Accumulator.h"
#include "config/GnMCluster.h"
#include "log/dprintf.h"
#include "trans/GnNetProcess.h"

namespace {

constexpr const char* kLockName = "_scale_across_lock";
constexpr const char* kAccumulatorLabel = "void ScaleAcrossLocalAccumulator::setAccumulator(Accumulator*)";

const char* clusterName(GnMCluster* c) { return c ? c->name().c_str() : ""; }

}  // namespace

const char* ScaleAcross::stateName(int state) {
    switch (state) {
    case NOT_SENT: return "NOT_SENT";
    case SENT: return "SENT";
    case RECEIVED: return "RECEIVED";
    case TIMEOUT: return "TIMEOUT";
    default: return "NOT_FOUND";
    }
}

// ---------------------------------------------------------------------------------------------
// StepCluster

StepCluster::StepCluster(GnMCluster* c, ScaleAcross::ArrivalState s) : cluster(c), state(s) {
    if (cluster) cluster->get_ref(nullptr);
}

StepCluster::~StepCluster() {
    if (cluster) cluster->rel_ref(nullptr);
}

// ---------------------------------------------------------------------------------------------
// ScaleAcrossClusterStates

ScaleAcrossClusterStates::~ScaleAcrossClusterStates() { clear(); }

StepCluster* ScaleAcrossClusterStates::find(GnMCluster* c) const {
    if (!c) return nullptr;
    for (StepCluster* e : clusters)
        if (e->cluster == c) return e;
    return nullptr;
}

ScaleAcross::ArrivalState ScaleAcrossClusterStates::stateOf(GnMCluster* c) const {
    StepCluster* e = find(c);
    return e ? e->state : ScaleAcross::NOT_FOUND;
}

void ScaleAcrossClusterStates::change(StepCluster& entry, ScaleAcross::ArrivalState to) {
    ScaleAcross::ArrivalState from = entry.state;
    entry.state = to;
    if (dprintf_flag_is_set(D_FULLDEBUG))
        dprintfx(D_FULLDEBUG, "SA: ScaleAcrossStepCluster::state(%s, %s) %s->%s\n", name.c_str(),
                 clusterName(entry.cluster), ScaleAcross::stateName(from), ScaleAcross::stateName(to));
}

void ScaleAcrossClusterStates::state(GnMCluster* c, ScaleAcross::ArrivalState s) {
    StepCluster* e = find(c);
    if (!e) {
        e = new StepCluster(c, ScaleAcross::NOT_FOUND);
        clusters.push_back(e);
    } else if (e->state == ScaleAcross::NOT_SENT && s == ScaleAcross::NOT_SENT) {
        return;
    }
    change(*e, s);
}

void ScaleAcrossClusterStates::postAs(PostKind kind, GnMCluster* c) {
    static const char* const ops[] = {"post", "postRetry", "postFailure"};
    const char* op = ops[kind];
    if (!c) {
        dprintfx(D_FULLDEBUG, "SA: %s(), wake up %s\n", op, name.c_str());
    } else {
        StepCluster* e = find(c);
        ScaleAcross::ArrivalState from = e ? e->state : ScaleAcross::NOT_FOUND;
        bool accepted = from == ScaleAcross::SENT || (kind == POST && from == ScaleAcross::TIMEOUT);
        if (accepted) {
            change(*e, kind == POST ? ScaleAcross::RECEIVED
                                    : kind == POST_RETRY ? ScaleAcross::NOT_SENT : ScaleAcross::TIMEOUT);
            if (kind == POST && from == ScaleAcross::TIMEOUT)
                dprintfx(D_FULLDEBUG, "SA: %s(), wake up %s after timeout\n", op, name.c_str());
            else
                dprintfx(D_FULLDEBUG, "SA: %s(), wake up %s\n", op, name.c_str());
        } else {
            dprintfx(D_FULLDEBUG, "SA: %s(), wake up %s, cluster state %s is not STATE_SENT or STATE_TIMEOUT.\n", op,
                     name.c_str(), ScaleAcross::stateName(from));
        }
    }
    // Posts are not counted: several before a wait wake it once.
    event.post_ready();
}

void ScaleAcrossClusterStates::post(GnMCluster* c) { postAs(POST, c); }
void ScaleAcrossClusterStates::postRetry(GnMCluster* c) { postAs(POST_RETRY, c); }
void ScaleAcrossClusterStates::postFailure(GnMCluster* c) { postAs(POST_FAILURE, c); }

// Leaves the event unposted, releasing any other waiter first, so that the next wait blocks
// until the next post.
void ScaleAcrossClusterStates::clearEvent() {
    event.lock.p();
    if (!event.isPosted()) event.do_post(0);
    event.reset();
    event.lock.v();
}

void ScaleAcrossClusterStates::wait() {
    dprintfx(D_FULLDEBUG, "SA: wait(), waiting for a post() to %s. Will timeout in %d seconds.\n", name.c_str(),
             timer.get_remaining_time());
    event.simple_wait();
    clearEvent();
    dprintfx(D_FULLDEBUG, "SA: wait(), woke up %s\n", name.c_str());
}

bool ScaleAcrossClusterStates::isPending() {
    static const char* const fn = "bool ScaleAcrossClusterStates::isPending()";
    gn_lock_read(lock, fn, kLockName);
    bool pending = std::any_of(clusters.begin(), clusters.end(),
                               [](const StepCluster* e) { return e->state == ScaleAcross::SENT; });
    gn_lock_release(lock, fn, kLockName);
    return pending;
}

void ScaleAcrossClusterStates::timeout() {
    static const char* const fn = "void ScaleAcrossClusterStates::timeout()";
    gn_lock_write(lock, fn, kLockName);
    for (StepCluster* e : clusters) {
        if (e->state != ScaleAcross::SENT) continue;
        change(*e, ScaleAcross::TIMEOUT);
        // The marking runs on a thread of its own, which takes this lock in its turn.
        if (e->cluster && cmShared::thecm) cmShared::thecm->netProcess().startClusterDownThread(e->cluster);
    }
    gn_lock_release(lock, fn, kLockName);
}

void ScaleAcrossClusterStates::clear() {
    for (StepCluster* e : clusters) delete e;
    clusters.clear();
}

void ScaleAcrossClusterStates::startTimer(int seconds) {
    timer.enable(seconds * 1000, &event);
    dprintfx(D_FULLDEBUG, "SA: Timer started for %s. Will timeout in %d seconds\n", name.c_str(), seconds);
}

bool ScaleAcrossClusterStates::waitForAnswers(const char* timed_out_line) {
    while (isPending()) {
        // A timer that ran out posted the event once; a wait begun after that post was taken
        // would never end, so a stopped timer times the states out without waiting.
        if (!timer.is_running()) {
            if (timed_out_line) dprintfx(D_FULLDEBUG, timed_out_line, name.c_str());
            timeout();
            return true;
        }
        wait();
    }
    return false;
}

void ScaleAcrossClusterStates::stopTimer() {
    timer.cancel();
    dprintfx(D_FULLDEBUG, "SA: Timer canceled for %s.\n", name.c_str());
    clearEvent();
}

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

ScaleAcrossStepData::ScaleAcrossStepData(cmStep* s)
    : step(s),
      _arrival_states(s->_scale_across_lock, event, timer, s->id().c_str()),
      _order_states(s->_scale_across_lock, event, timer, s->id().c_str()) {}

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

MetaData* ScaleAcrossStepData::popMetaData(ScaleAcrossClusterStates& states) {
    static const char* const fn = "MetaData* ScaleAcrossStepData::popMetaData(ScaleAcrossClusterStates&)";
    gn_lock_write(states.lock, fn, kLockName);
    MetaData* m = nullptr;
    if (!_received_meta_data.empty()) {
        m = _received_meta_data.front();
        _received_meta_data.pop_front();
    }
    gn_lock_release(states.lock, fn, kLockName);
    return m;
}
