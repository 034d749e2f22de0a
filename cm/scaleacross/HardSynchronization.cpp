// The dispatch-cycle synchronisation of the backfill passes across clusters, members of Hard
// that need the meta transactions (so they live above the backfill folder).
//
// Main cluster: at the start of its pass it synchronises with every local cluster that holds a
// waiting scale-across step, at each scale-across step with the clusters that hold that step,
// and releases them all at the end. It waits half of the scale-across time-out for the answers;
// a cluster that stays silent is timed out and reported down.
//
// Local cluster: while synchronised, its pass answers at its next stop and waits there for the
// main cluster's next word, at most the full time-out, so a silent main cluster never holds it.
// The flags of ScaleAcrossSynchronization are read and cleared here without the negotiator's
// lock: the dispatch thread holds the process-wide control outside its waits.

#include "cm/backfill/Hard.h"
#include "cm/model/ScaleAcrossStepData.h"
#include "cm/model/TopDog.h"
#include "cm/model/cmShared.h"
#include "cm/model/cmStep.h"
#include "cm/preempt/JobStartPreemptCollection.h"
#include "cm/scaleacross/MetaData.h"
#include "cm/scaleacross/MetaTransaction.h"
#include "config/GnCluster.h"
#include "config/GnConfig.h"
#include "config/GnMCluster.h"
#include "job/StepVars.h"
#include "log/dprintf.h"
#include "thread/Clock.h"
#include "thread/Semaphore.h"

#include <vector>

namespace {

const char kCycle[] = "[dispatch cycle]";

int scale_across_timeout() {
    GnCluster* self = GnConfig::this_cluster;
    return self ? self->scale_across_timeout : 0;
}

const char* sync_name(cmStep* step) { return step ? step->id().c_str() : kCycle; }

// A transaction of command 172 holding `order` (the list takes its own reference), queued to
// the central manager of `cluster`.
void queue_order(GnMCluster* cluster, MetaData* order) {
    auto* t = new MetaOutboundTransaction;
    UiLink<MetaData>* at = nullptr;
    t->_meta_data_list.insert_last(order, at);
    cluster->queueCM(t);
}

bool holds(const std::vector<GnMCluster*>& v, GnMCluster* c) {
    for (GnMCluster* x : v)
        if (x == c) return true;
    return false;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Main cluster

void Hard::synchronizeWithLocalClusters(cmStep* step) {
    static const char fn[] = "void Hard::synchronizeWithLocalClusters(cmStep*)";
    dprintfx(D_TRACE, "synchronizeWithLocalClusters: Entered\n");
    cmShared* c = cmShared::thecm;
    if (!c) {
        dprintfx(D_TRACE, "synchronizeWithLocalClusters: Exiting(%d)\n", 1);
        return;
    }
    ScaleAcrossClusterStates& cycle = c->dispatchCycleStates();
    ScaleAcrossSynchronization& sync = ScaleAcrossSynchronization::instance();

    // The clusters to ask, and among them those that hold the step.
    std::vector<GnMCluster*> ask;
    std::vector<GnMCluster*> step_clusters;
    if (!step) {
        gn_lock_read(cycle.lock, fn, "_scale_across_lock");
        for (StepCluster* e : cycle.clusters) {
            GnMCluster* m = e->cluster;
            if (m && m->flagIsSet(4)) ask.push_back(m);
        }
        gn_lock_release(cycle.lock, fn, "_scale_across_lock");
    } else {
        gn_lock_read(step->_scale_across_lock, fn, "_scale_across_lock");
        for (StepCluster* e : step->getScaleAcross()._arrival_states.clusters)
            if (e->state == ScaleAcross::RECEIVED && e->cluster) step_clusters.push_back(e->cluster);
        gn_lock_release(step->_scale_across_lock, fn, "_scale_across_lock");
        gn_lock_read(cycle.lock, fn, "_scale_across_lock");
        for (StepCluster* e : cycle.clusters)
            if (e->state == ScaleAcross::RECEIVED && e->cluster) ask.push_back(e->cluster);
        gn_lock_release(cycle.lock, fn, "_scale_across_lock");
    }

    if (ask.empty()) {
        dprintfx(D_SCHED, "SA: No synchronization required in this dispatch cycle\n");
        dprintfx(D_TRACE, "synchronizeWithLocalClusters: Exiting(%d)\n", 2);
        return;
    }

    auto* cycle_order = new MetaOrderSynchronize;
    cycle_order->get_ref(fn);
    auto* step_order = new MetaOrderSynchronize;
    if (step) step_order->_step_id = step->id();
    step_order->get_ref(fn);

    gn_lock_write(cycle.lock, fn, "_scale_across_lock");
    sync._synchronized_step_id = step ? step->id() : string();
    gn_lock_release(cycle.lock, fn, "_scale_across_lock");

    dprintfx(D_SCHED, "SA: Synchronize with locals on %s\n", sync_name(step));
    std::vector<MetaData*> chosen;
    for (GnMCluster* m : ask) {
        // A cluster that does not hold the step gets the dispatch-cycle order, which lets go
        // of a step it was synchronised on and keeps it waiting at its next stop.
        const bool on_step = step && holds(step_clusters, m);
        chosen.push_back(on_step ? static_cast<MetaData*>(step_order) : static_cast<MetaData*>(cycle_order));
        dprintfx(D_SCHED, "SA:     synchronizing with cluster %s on %s\n", m->name().c_str(),
                 on_step ? step->id().c_str() : kCycle);
    }
    for (size_t i = 0; i < ask.size(); ++i) {
        gn_lock_write(cycle.lock, fn, "_scale_across_lock");
        cycle.state(ask[i], ScaleAcross::SENT);
        gn_lock_release(cycle.lock, fn, "_scale_across_lock");
        queue_order(ask[i], chosen[i]);
    }
    cycle_order->rel_ref(fn);
    step_order->rel_ref(fn);

    // Half the time-out in whole seconds. The waiting routine never blocks once the timer is
    // not running, so a time-out of one second (H = 0) ends the exchange at once.
    cycle.startTimer(scale_across_timeout() / 2);
    if (cycle.isPending()) dprintfx(D_FULLDEBUG, "SA: Synchronize: not all synchronize responses arrived\n");
    if (!cycle.waitForAnswers("SA: Synchronize: timeout waiting for synchronize responses\n"))
        dprintfx(D_FULLDEBUG, "SA: Synchronize: all synchronize responses arrived\n");

    if (!step) c->scale_across_time_base = Clock::time();

    gn_lock_write(cycle.lock, fn, "_scale_across_lock");
    sync._synchronized = true;
    cycle.stopTimer();
    gn_lock_release(cycle.lock, fn, "_scale_across_lock");
    dprintfx(D_TRACE, "synchronizeWithLocalClusters: Exiting(%d)\n", 3);
}

void Hard::unsynchronizeWithLocalClusters() {
    static const char fn[] = "void Hard::unsynchronizeWithLocalClusters()";
    dprintfx(D_TRACE, "unsynchronizeWithLocalClusters: Entered\n");
    cmShared* c = cmShared::thecm;
    if (!c) {
        dprintfx(D_TRACE, "unsynchronizeWithLocalClusters: Exiting(%d)\n", 1);
        return;
    }
    ScaleAcrossClusterStates& cycle = c->dispatchCycleStates();
    ScaleAcrossSynchronization& sync = ScaleAcrossSynchronization::instance();

    auto* order = new MetaOrderUnSynchronize;
    order->get_ref(fn);
    std::vector<GnMCluster*> released;
    gn_lock_read(cycle.lock, fn, "_scale_across_lock");
    for (StepCluster* e : cycle.clusters)
        if (e->state == ScaleAcross::RECEIVED && e->cluster) released.push_back(e->cluster);
    gn_lock_release(cycle.lock, fn, "_scale_across_lock");
    for (size_t i = 0; i < released.size(); ++i) {
        dprintfx(D_SCHED, "SA: unsynchronize_cluster[%d] = %s\n", static_cast<int>(i), released[i]->name().c_str());
        queue_order(released[i], order);
    }
    order->rel_ref(fn);

    gn_lock_write(cycle.lock, fn, "_scale_across_lock");
    sync._synchronized = false;
    sync._synchronized_step_id.clear();
    gn_lock_release(cycle.lock, fn, "_scale_across_lock");
    dprintfx(D_TRACE, "unsynchronizeWithLocalClusters: Exiting(%d)\n", 2);
}

// ---------------------------------------------------------------------------------------------
// Local cluster

bool Hard::scaleAcrossSynchronized() { return ScaleAcrossSynchronization::instance()._synchronized; }

void Hard::respondToMainWithSynchronization() {
    dprintfx(D_TRACE, "respondToMainWithSynchronization: Entered\n");
    ScaleAcrossSynchronization& sync = ScaleAcrossSynchronization::instance();
    if (sync._synchronized_step_id.empty())
        dprintfx(D_FULLDEBUG, "SA: LOCAL is synchronized on [dispatch cycle]\n");
    else
        dprintfx(D_FULLDEBUG, "SA: LOCAL is synchronized on %s\n", sync._synchronized_step_id.c_str());
    if (!sync._synchronize_response_pending) {
        dprintfx(D_TRACE, "respondToMainWithSynchronization: Exiting(%d)\n", 1);
        return;
    }
    sync._synchronize_response_pending = false;
    // The answer names no step, also when the synchronisation is on one.
    auto* t = new MetaOutboundTransaction;
    UiLink<MetaData>* at = nullptr;
    t->_meta_data_list.insert_last(new MetaResponseSynchronize, at);
    t->queueMainCM();
    dprintfx(D_FULLDEBUG, "SA: LOCAL queued MetaResponseSynchronize() to main.\n");
    dprintfx(D_TRACE, "respondToMainWithSynchronization: Exiting(%d)\n", 2);
}

void Hard::waitNextScaleAcrossSynchronizeStep() {
    dprintfx(D_TRACE, "waitNextScaleAcrossSynchronizeStep: Entered\n");
    ScaleAcrossSynchronization& sync = ScaleAcrossSynchronization::instance();
    if (!sync._synchronized) {
        dprintfx(D_SCHED, "SA: unsynchronize [dispatch cycle]\n");
        dprintfx(D_TRACE, "waitNextScaleAcrossSynchronizeStep: Exiting(%d)\n", 1);
        return;
    }
    if (!sync._synchronized_step_id.empty()) {
        dprintfx(D_TRACE, "waitNextScaleAcrossSynchronizeStep: Exiting(%d)\n", 2);
        return;
    }
    dprintfx(D_SCHED, "SA: synchronize requested on [dispatch cycle]\n");
    ScaleAcrossClusterStates& cycle = cmShared::thecm->dispatchCycleStates();
    // A timer that already ran out posted its one post, which a wait of an earlier stop took:
    // waiting now would never end, so the time-out counts at once.
    if (cycle.timer.is_running()) cycle.wait();
    if (!cycle.timer.is_running()) {
        dprintfx(D_FULLDEBUG, "SA: timed out waiting for synchronize order\n");
        sync._synchronized = false;
        sync._synchronized_step_id.clear();
        dprintfx(D_TRACE, "waitNextScaleAcrossSynchronizeStep: Exiting(%d)\n", 3);
        return;
    }
    dprintfx(D_TRACE, "waitNextScaleAcrossSynchronizeStep: Exiting(%d)\n", 4);
}

cmStep* Hard::getScaleAcrossSynchronizeStep() {
    dprintfx(D_TRACE, "getScaleAcrossSynchronizeStep: Entered\n");
    ScaleAcrossSynchronization& sync = ScaleAcrossSynchronization::instance();
    if (!sync._synchronized || sync._synchronized_step_id.empty()) {
        dprintfx(D_TRACE, "getScaleAcrossSynchronizeStep: Exiting(%d)\n", 1);
        return nullptr;
    }
    if (cmStep** hit = cmShared::thecm->scaleAcrossIdleSteps().find(sync._synchronized_step_id)) {
        dprintfx(D_TRACE, "getScaleAcrossSynchronizeStep: Exiting(%d)\n", 2);
        return *hit;
    }
    dprintfx(D_FULLDEBUG,
             "SA: ERROR: can not proceed under synchronization: step %s not found. Releasing synchronization.\n",
             sync._synchronized_step_id.c_str());
    sync._synchronized = false;
    sync._synchronized_step_id.clear();
    dprintfx(D_TRACE, "getScaleAcrossSynchronizeStep: Exiting(%d)\n", 3);
    return nullptr;
}

cmStep* Hard::getNextScaleAcrossSynchronizeStep(cmStep* current) {
    dprintfx(D_TRACE, "getNextScaleAcrossSynchronizeStep: Entered\n");
    ScaleAcrossSynchronization& sync = ScaleAcrossSynchronization::instance();
    const char* cur = current->id().c_str();
    const int cur_pos = current->queue_position;
    dprintfx(D_FULLDEBUG, "SA: cm_step = %s queuePosition = %d\n", cur, cur_pos);
    for (;;) {
        respondToMainWithSynchronization();
        if (!sync._synchronized) {
            dprintfx(D_TRACE, "getNextScaleAcrossSynchronizeStep: Exiting(%d)\n", 1);
            return nullptr;
        }
        cmStep* s = getScaleAcrossSynchronizeStep();
        if (!s) {
            waitNextScaleAcrossSynchronizeStep();
            continue;
        }
        const char* sid = s->id().c_str();
        const int pos = s->queue_position;
        dprintfx(D_FULLDEBUG, "SA: sync_cm_step = %s, queuePosition = %d, cm_step = %s queuePosition = %d\n", sid, pos,
                 cur, cur_pos);
        if (pos < cur_pos) {
            dprintfx(
                D_FULLDEBUG,
                "SA: synchronizing on step %s queue_position %d which is above current step %s queue_position %d\n",
                sid, pos, cur, cur_pos);
            dprintfx(D_TRACE, "getNextScaleAcrossSynchronizeStep: Exiting(%d)\n", 2);
            return s;
        }
        if (pos == cur_pos) {
            dprintfx(D_FULLDEBUG, "SA: synchronizing on step %s queue_position %d which is the current step\n", sid,
                     pos);
            dprintfx(D_TRACE, "getNextScaleAcrossSynchronizeStep: Exiting(%d)\n", 3);
            return current;
        }
        dprintfx(D_FULLDEBUG,
                 "SA: synchronizing on step %s queue_position %d which is below current step %s queue_position %d\n",
                 sid, pos, cur, cur_pos);
        dprintfx(D_TRACE, "getNextScaleAcrossSynchronizeStep: Exiting(%d)\n", 4);
        return nullptr;
    }
}

void Hard::processScaleAcrossSynchronization(cmStep* step, int& rc, time_t& deadline, cmReservation* reservation) {
    static const char fn[] = "void Hard::processScaleAcrossSynchronization(cmStep*, int&, time_t&, cmReservation*)";
    dprintfx(D_TRACE, "processScaleAcrossSynchronization: Entered\n");
    ScaleAcrossSynchronization& sync = ScaleAcrossSynchronization::instance();
    if (!sync._synchronized) {
        dprintfx(D_FULLDEBUG, "SA: LOCAL is not synchronized\n");
        dprintfx(D_TRACE, "processScaleAcrossSynchronization: Exiting(%d)\n", 1);
        return;
    }
    respondToMainWithSynchronization();
    StepVars* vars = step->stepVars();
    if (!vars || !vars->isSet(StepVars::SCALE_ACROSS)) {
        dprintfx(D_FULLDEBUG, "SA: LOCAL is synchronized, step %s is not scale-across\n", step->id().c_str());
        dprintfx(D_TRACE, "processScaleAcrossSynchronization: Exiting(%d)\n", 2);
        return;
    }
    dprintfx(D_FULLDEBUG, "SA: LOCAL is synchronized, step %s is scale-across. Will wait for orders from main.\n",
             step->id().c_str());
    cmShared* c = cmShared::thecm;
    while (cmStep* n = getNextScaleAcrossSynchronizeStep(step)) {
        if (!n->top_dog) {
            n->wall_clock_extension = 120;
            n->getScaleAcross()._previous_T_NOW = 0;
        } else {
            dprintfx(D_SCHED,
                     "SA: step %s is a scale-across top-dog. releasing resources, due to synchronization on step.\n",
                     n->id().c_str());
            TopDog* found = nullptr;
            for (int i = 0; i < c->resource_allocations.size() && !found; i++) {
                auto* t = allocationTopDog(c->resource_allocations[i]);
                if (t && t->step == n) found = t;
            }
            if (found)
                removeTopDogConsumer(found);
            else
                dprintfx(D_ALWAYS,
                         "SA: ERROR in %s: expected to find TopDog object for step %s, but it was not found\n", fn,
                         n->id().c_str());
        }
        if (n == step) break;
        // A step further up the queue that the main cluster wants now: scheduled at once, under
        // the coordinator's lock and its own lock as the queue pass takes them.
        JobStartPreemptCollection* collection = JobStartPreemptCollection::theInstance();
        gn_lock_write(collection->lock, fn, "JobStartPreemptCollection");
        n->promotableReadLock(fn, __LINE__);
        // No fast-path step interrupts a scale-across decision, as in the queue pass.
        const bool interrupts = c->fastpath_interrupt_enabled;
        c->fastpath_interrupt_enabled = false;
        do_dispatching_schedule_step(n, rc, deadline, reservation);
        do_dispatching_post_schedule_step(n);
        c->fastpath_interrupt_enabled = interrupts;
        n->unLock(fn, __LINE__);
        gn_lock_release(collection->lock, fn, "JobStartPreemptCollection");
    }
    dprintfx(D_TRACE, "processScaleAcrossSynchronization: Exiting(%d)\n", 3);
}
