// The main cluster's decision on a scale-across step in its backfill pass: the step's top dog
// of the last pass is given back, the cluster-wide limits are checked, the step's local clusters
// are synchronised on it, asked for the most of the step they could run now, and the step is
// split over their offers and started across them; otherwise it may become a top dog, or waits
// for a later pass with its reasons in its message. Before a top dog is looked for, the
// scheduling aid brings over when each local cluster's resources are released and consumed.
//
// Everything runs on the dispatch thread inside the pass, under the process-wide control, which
// it gives up only in the waits on the step's order states. One timer per step and pass bounds
// every exchange with the local clusters; it is cancelled, and the exchange's state emptied, on
// every way out. Each decision ends with a statistics line: its round trips with the local
// clusters (orders out, answers in or timed out) and its time in the pass, the waits apart.

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdint>
#include <vector>

#include "cm/backfill/Hard.h"
#include "cm/model/ClassRec.h"
#include "cm/model/ScaleAcrossStepData.h"
#include "cm/model/TopDog.h"
#include "cm/model/cmShared.h"
#include "cm/model/cmStep.h"
#include "cm/sched/Scheduler.h"
#include "cm/scaleacross/MetaData.h"
#include "cm/scaleacross/MetaResourceAllocation.h"
#include "cm/scaleacross/MetaScheduler.h"
#include "cm/scaleacross/MetaTransaction.h"
#include "config/GnCluster.h"
#include "config/GnConfig.h"
#include "config/GnMCluster.h"
#include "job/StepVars.h"
#include "log/dprintf.h"
#include "model/TypeCodes.h"
#include "thread/Clock.h"
#include "thread/Semaphore.h"
#include "util/SequenceUtils.h"

namespace {

const char kMainFn[] = "void Hard::schedule_scale_across_step_main(cmStep*)";
const char kNowFn[] = "bool Hard::schedule_scale_across_now_main(cmStep*, std::vector<GnMCluster*>&)";
const char kAidFn[] = "void Hard::get_scale_across_scheduling_aid_main(cmStep*, std::vector<GnMCluster*>&)";

// The step's top dog in the timeline's records, or null.
TopDog* topDogOf(cmStep* step) {
    cmShared* c = cmShared::thecm;
    for (int i = 0; i < c->resource_allocations.size(); i++) {
        TopDog* t = allocationTopDog(c->resource_allocations[i]);
        if (t && t->step == step) return t;
    }
    return nullptr;
}

int scaleAcrossTimeout() {
    GnCluster* self = GnConfig::this_cluster;
    return self ? self->scale_across_timeout : 0;
}

// What the exchanges of the decision under way on this thread cost: the round trips made (those
// of the scheduling aid also apart) and the time spent waiting for their answers.
struct ExchangeTally {
    int trips = 0;
    int aid_trips = 0;
    int64_t waited_us = 0;
};
thread_local ExchangeTally tally;

int64_t microsSince(std::chrono::steady_clock::time_point from) {
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - from).count();
}

// The round trips of a part of the decision that was made, else "not made".
string tripsText(bool made, int trips) {
    return made ? string(trips) : string("not made");
}

}  // namespace

void Hard::schedule_scale_across_step_main(cmStep* step) {
    dprintfx(D_TRACE, "schedule_scale_across_step_main: Entered\n");
    const auto begun = std::chrono::steady_clock::now();
    tally = ExchangeTally{};
    cmShared* c = cmShared::thecm;
    ScaleAcrossStepData& data = step->getScaleAcross();
    ScaleAcrossClusterStates& states = data._order_states;
    const char* id = step->id().c_str();

    // A top dog of an earlier pass is computed again: its resources go back first.
    if (step->top_dog) {
        dprintfx(D_SCHED,
                 "SA: schedule_scale_across_step_main(%s) step is TOP_DOG. Since will reschedule it, releasing "
                 "resources.\n",
                 id);
        if (TopDog* dog = topDogOf(step))
            removeTopDogConsumer(dog);
        else
            dprintfx(D_ALWAYS, "SA: ERROR in %s: expected to find TopDog object for step %s, but it was not found\n",
                     kMainFn, id);
    } else {
        step->wall_clock_extension = 0;
    }

    // The cluster-wide limits of the main cluster. When they stop the step and no top dog is
    // allowed either, there is nothing to ask the local clusters.
    int maxNodes = INT_MAX, maxTasks = INT_MAX;
    bool nowAllowed = true, exchange = true;
    if (globalResource_check(step, maxNodes, maxTasks)) {
        dprintfx(D_FULLDEBUG | D_SCHED,
                 "SA: global resources check did not pass for step %s. The maximum possible nodes = %d, max possible "
                 "tasks = %d\n",
                 id, maxNodes, maxTasks);
        nowAllowed = false;
        exchange = scaleAcrossTopDogLimit(step) == 0;
    }

    std::vector<GnMCluster*> clusters;
    bool started = false, nowMade = false, searchMade = false;
    int syncTrips = 0, nowTrips = 0;
    if (exchange) {
        gn_lock_write(step->_scale_across_lock, kMainFn, "_scale_across_lock");
        states.startTimer(scaleAcrossTimeout());
        gn_lock_release(step->_scale_across_lock, kMainFn, "_scale_across_lock");
        // The synchronisation counts whole as waiting: it is one exchange and its wait.
        const auto syncBegun = std::chrono::steady_clock::now();
        synchronizeWithLocalClusters(step);
        tally.waited_us += microsSince(syncBegun);
        step->getScaleAcrossActiveSynchronizedClusters(clusters);
        // A cluster synchronised on the step answered this exchange.
        if (!clusters.empty()) syncTrips = 1;
        dprintfx(D_SCHED, "SA: Scheduling %s on following local clusters:\n", id);
        for (GnMCluster* m : clusters) dprintfx(D_SCHED, "SA:     %s\n", m->name().c_str());
        if (clusters.empty()) {
            string text;
            addReason(text, "No active clusters available for scale-across step %s\n", id);
            dprintfx(D_ALWAYS, "SA: WARNING - %s", text.c_str());
        } else if (nowAllowed) {
            nowMade = true;
            started = schedule_scale_across_now_main(step, clusters);
            nowTrips = tally.trips;
        }
    }

    if (!started) {
        string text;
        addReason(text, "Not enough resources to start now.\n");
        text.clear();
        for (int i = 0; i < SchedulingReasons::reasons.size(); i++) text += SchedulingReasons::reasons[i];
        SchedulingReasons::reasons.clear();
        // A coscheduled step's messages are set member by member under their own write locks.
        const bool promote = !(step->stepVars() && step->stepVars()->isSet(StepVars::COSCHEDULE));
        if (promote) step->promoteLock(kMainFn, __LINE__);
        setQueryMessage(step, text, false);
        if (promote) step->demoteLock(kMainFn, __LINE__);

        // These reasons stay listed: the pass appends them to the message after this step.
        const int limit = scaleAcrossTopDogLimit(step);
        if (limit == 1) {
            string reason;
            addReason(reason, "This step can not become a top-dog. Global MAX_TOP_DOGS limit of %d reached.\n",
                      c->max_top_dogs);
            dprintfx(D_SCHED, "SA: TD %s", reason.c_str());
        } else if (limit == 2) {
            string reason;
            addReason(reason, "This step can not become a top-dog. MAX_TOP_DOGS limit of %d reached for class \"%s\".\n",
                      step->class_rec->max_top_dogs, step->class_rec->className());
            dprintfx(D_SCHED, "SA: TD %s", reason.c_str());
        }
        // With room for a top dog, the earliest start that suits every active cluster is held;
        // without one the step waits for a later pass.
        bool topDog = false;
        if (limit == 0 && !clusters.empty()) {
            searchMade = true;
            topDog = schedule_scale_across_top_dog_main(step, clusters);
        }
        if (!topDog) {
            dprintfx(D_SCHED, "SA: NO SOLUTION after NOW and TOP-DOG for step %s\n", id);
            data._previous_T_NOW = 0;
        }
    }

    // On every way out: no timer, no post left, no state or offer of this exchange.
    gn_lock_write(step->_scale_across_lock, kMainFn, "_scale_across_lock");
    states.stopTimer();
    gn_lock_release(step->_scale_across_lock, kMainFn, "_scale_across_lock");
    states.clear();
    data._cluster_resources.clearClusterAllocations();
    dprintfx(D_FULLDEBUG, "SA: Hard::schedule_scale_across_step_main() DONE.\n");
    if (dprintf_flag_is_set(D_NEGOTIATE))
        dprintfx(D_NEGOTIATE,
                 "SA: Step %s decided in %lld us, %lld us of it waiting on the local clusters; round trips: "
                 "synchronisation %d, now decision %s, scheduling aid %s, top-dog search %s.\n",
                 id, static_cast<long long>(microsSince(begun)), static_cast<long long>(tally.waited_us), syncTrips,
                 tripsText(nowMade, nowTrips).c_str(), tripsText(searchMade, tally.aid_trips).c_str(),
                 tripsText(searchMade, tally.trips - nowTrips - tally.aid_trips).c_str());
    // The exit line keeps the name the trace has always written for this decision.
    dprintfx(D_TRACE, "schedule_scale_across_top_step_main: Exiting(%d)\n", started ? 1 : 2);
}

bool Hard::schedule_scale_across_now_main(cmStep* step, std::vector<GnMCluster*>& clusters) {
    dprintfx(D_TRACE, "schedule_scale_across_now_main: Entered\n");
    ScaleAcrossStepData& data = step->getScaleAcross();
    const char* id = step->id().c_str();
    data._order_states.clear();
    data._cluster_resources.clearClusterAllocations();

    // One order for every cluster, sent to all before the first wait, so that they compute
    // their parts side by side.
    auto* maxSub = new MetaOrderScheduleMaxSubStep;
    maxSub->_proposed_start_time_deltas.insert(0);
    auto* wrapper = wrapForScheduling<MetaOrderForScheduling>(step->id(), maxSub);
    wrapper->get_ref(kNowFn);
    sendToLocalClusters(step, wrapper, clusters);
    wrapper->rel_ref(kNowFn);

    // The answers, until every cluster answered or the step's timer ran out: each offer is kept
    // under the cluster that sent it.
    collectMaxSubSteps(step, [&](GnMCluster* from, MetaResourceAllocation* a) {
        data._cluster_resources.saveMetaResourceAllocation(from, a);
    });

    // The offers for now, cluster by cluster.
    ContextList<MetaResourceAllocation> candidates, result;
    for (ClusterMetaResourceAllocations* r : data._cluster_resources._cluster_allocations)
        for (MetaResourceAllocation* a : r->_saved_allocations)
            if (a->_start_time_delta == 0) {
                UiLink<MetaResourceAllocation>* at = nullptr;
                candidates.insert_last(a, at);
            }
    bool split = MetaScheduler::schedule_step(step, candidates, result);
    if (!split) {
        dprintfx(D_SCHED, "SA: NO SOLUTION IN V0 :-(\n");
    } else {
        dprintfx(D_SCHED, "SA: Solution found for step %s\n", id);
        split = MetaScheduler::assign_and_start_step_main(step, result, 0);
    }
    dprintfx(D_TRACE, "schedule_scale_across_now_main: Exiting(%d)\n", split ? 1 : 2);
    return split;
}

// ---------------------------------------------------------------------------------------------
// One exchange with the local clusters

void Hard::sendToLocalClusters(cmStep* step, MetaData* wrapper, std::vector<GnMCluster*>& clusters) {
    static const char fn[] = "void Hard::sendToLocalClusters(cmStep*, MetaData*, std::vector<GnMCluster*>&)";
    ScaleAcrossClusterStates& states = step->getScaleAcross()._order_states;
    for (GnMCluster* m : clusters) {
        gn_lock_write(step->_scale_across_lock, fn, "_scale_across_lock");
        states.state(m, ScaleAcross::SENT);
        gn_lock_release(step->_scale_across_lock, fn, "_scale_across_lock");
        m->queueCM(MetaOutboundTransaction::with(wrapper));
    }
}

void Hard::collectLocalAnswers(cmStep* step, const std::function<void(MetaData*)>& handle) {
    ScaleAcrossStepData& data = step->getScaleAcross();
    ScaleAcrossClusterStates& states = data._order_states;
    // Orders out: this exchange is one round trip of the decision.
    if (states.isPending()) tally.trips++;
    for (;;) {
        if (MetaData* e = data.popMetaData(states)) {
            handle(e);
            continue;
        }
        if (!states.isPending()) {
            // An answer may have come between the two looks.
            if (MetaData* e = data.popMetaData(states)) {
                handle(e);
                continue;
            }
            dprintfx(D_FULLDEBUG, "SA: everything arrived for %s\n", states.name.c_str());
            return;
        }
        // A timer that ran out posted its one post already: waiting again would never end, so
        // an exchange begun after that ends at once.
        if (!states.timer.is_running()) {
            dprintfx(D_FULLDEBUG, "SA: timeout waiting on %s\n", states.name.c_str());
            states.timeout();
            return;
        }
        const auto waitBegun = std::chrono::steady_clock::now();
        states.wait();
        tally.waited_us += microsSince(waitBegun);
    }
}

void Hard::collectMaxSubSteps(cmStep* step, const std::function<void(GnMCluster*, MetaResourceAllocation*)>& keep) {
    static const char fn[] =
        "void Hard::collectMaxSubSteps(cmStep*, const std::function<void(GnMCluster*, MetaResourceAllocation*)>&)";
    collectLocalAnswers(step, [&](MetaData* e) {
        dprintfx(D_FULLDEBUG, "SA: save %s for later processing\n", type_to_string(e->sub_type()));
        // An offer without a sender names no cluster to order.
        auto* answer = dynamic_cast<MetaResponseMaxSubStep*>(e);
        if (answer && e->_source_cluster) {
            UiLink<MetaResourceAllocation>* cursor = nullptr;
            while (MetaResourceAllocation* a = answer->_max_sub_steps._list.next(cursor)) {
                a->_cluster_name = e->_source_cluster->name();
                keep(e->_source_cluster, a);
            }
        }
        e->rel_ref(fn);
    });
}

// ---------------------------------------------------------------------------------------------
// The scheduling aid

void Hard::get_scale_across_scheduling_aid_main(cmStep* step, std::vector<GnMCluster*>& clusters) {
    dprintfx(D_TRACE, "get_scale_across_scheduling_aid_main: Entered\n");
    cmShared* c = cmShared::thecm;
    ScaleAcrossStepData& data = step->getScaleAcross();
    ScaleAcrossClusterResources& resources = data._cluster_resources;
    const char* id = step->id().c_str();
    const int32_t now = static_cast<int32_t>(Clock::time());
    const int32_t T = static_cast<int32_t>(c->scale_across_time_base);

    // How far the reference instant moved since the step's last top dog: the local clusters
    // move theirs as far from the instant they computed their shares of it at.
    const int delta = data._previous_T_NOW == 0 ? -1 : T - data._previous_T_NOW;
    dprintfx(D_SCHED, "SA: T_NOW = %d, previous T_NOW = %d, delta = %d, NOW = %d\n", T, data._previous_T_NOW, delta,
             now);
    auto* order = new MetaOrderSchedulingAid;
    order->_time_delta_to_prior_T_NOW = delta;
    auto* wrapper = wrapForScheduling<MetaOrderForScheduling>(step->id(), order);
    wrapper->get_ref(kAidFn);
    dprintfx(D_SCHED, "SA: Request ScaleAcrossSchedulingAid for %s from the following local clusters:\n", id);
    for (GnMCluster* m : clusters) dprintfx(D_SCHED, "SA:     %s\n", m->name().c_str());
    sendToLocalClusters(step, wrapper, clusters);
    wrapper->rel_ref(kAidFn);

    // Each cluster's last aid replaces the one its record held; anything else is a late answer
    // of an earlier exchange. An answer without a known sender names no record.
    const int tripsBefore = tally.trips;
    collectLocalAnswers(step, [&](MetaData* e) {
        auto* aid = dynamic_cast<MetaResponseSchedulingAid*>(e);
        if (aid && e->_source_cluster) resources.clusterAllocations(e->_source_cluster)->setSchedulingAid(aid);
        e->rel_ref(kAidFn);
    });
    tally.aid_trips += tally.trips - tripsBefore;

    // The candidate starts are every cluster's releases, the region cuts its consumes.
    std::vector<int> releases, consumes;
    for (GnMCluster* m : clusters) {
        ClusterMetaResourceAllocations* r = resources.clusterAllocations(m);
        if (!r->_scheduling_aid) r->setSchedulingAid(new MetaResponseSchedulingAid);
        MetaResponseSchedulingAid& aid = *r->_scheduling_aid;
        const Vector<int>& rel = aid._resource_release_time_deltas;
        const Vector<int>& con = aid._resource_consume_time_deltas;
        dprintfx(D_SCHED, "SA: Local cluster %s: %d releases, %d consumes, max_top_dogs reached = %s\n",
                 m->name().c_str(), rel.size(), con.size(),
                 (aid._flags & MetaResponseSchedulingAid::FLAG_MAX_TOP_DOGS) ? "true" : "false");
        for (int i = 0; i < rel.size(); i++) {
            dprintfx(D_FULLDEBUG, "SA:     resource release time = %d\n", rel[i]);
            insert_unique(rel[i], releases);
        }
        for (int i = 0; i < con.size(); i++) {
            dprintfx(D_FULLDEBUG, "SA:     resource consume time = %d\n", con[i]);
            insert_unique(con[i], consumes);
        }
    }
    std::sort(releases.begin(), releases.end());
    std::sort(consumes.begin(), consumes.end());
    dprintfx(D_SCHED, "SA: Aggregate: %d releases, %d consumes\n", static_cast<int>(releases.size()),
             static_cast<int>(consumes.size()));
    for (int v : releases) dprintfx(D_FULLDEBUG, "SA:     release time delta = %d\n", v);
    for (int v : consumes) dprintfx(D_FULLDEBUG, "SA:     consume time delta = %d\n", v);

    // Every cluster taking part gets one empty slot per candidate start.
    for (GnMCluster* m : clusters) {
        std::vector<MetaResourceAllocation*>& slots = resources.clusterAllocations(m)->_allocations_by_delta;
        for (MetaResourceAllocation* a : slots)
            if (a) a->rel_ref(kAidFn);
        slots.assign(releases.size(), nullptr);
    }
    resources._start_time_deltas = std::move(releases);
    resources._consume_time_deltas = std::move(consumes);
    dprintfx(D_TRACE, "get_scale_across_scheduling_aid_main: Exiting(%d)\n", 1);
}
