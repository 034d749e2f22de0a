// A scale-across step in the backfill pass of a cluster that is not the main one: the local
// cluster serves the main cluster's orders for the step inside its own pass. The main cluster
// asks how much of the step could run now or at proposed starts (maximal sub-steps), when this
// cluster's resources are released and consumed (the scheduling aid), then orders a share taken
// now or held as a top dog, and the start. Every answer goes to the main cluster's central
// manager in a transaction of its own.
//
// Everything here runs on the dispatch thread inside the pass, under the process-wide control,
// which it gives up only in the waits on the step's order states. The inbound transaction appends
// to the step's received list under the step's _scale_across_lock; elements leave the list only
// through ScaleAcrossStepData::popMetaData, under the same lock.
//
// Times exchanged with the main cluster are seconds after the pass's reference instant
// (cmShared::scale_across_time_base), which the scheduling aid sets to the main cluster's.

#include "cm/backfill/Hard.h"
#include "cm/model/ClassRec.h"
#include "cm/model/ScaleAcrossStepData.h"
#include "cm/model/TopDog.h"
#include "cm/model/cmShared.h"
#include "cm/model/cmStep.h"
#include "cm/preempt/ClusterAvailabilitySpace.h"
#include "cm/preempt/JobStartPreemptCollection.h"
#include "cm/preempt/PreemptResourcesTracker.h"
#include "cm/preempt/ResourceUpdatingContainer.h"
#include "cm/sched/Accumulator.h"
#include "cm/scaleacross/MetaData.h"
#include "cm/scaleacross/MetaResourceAllocation.h"
#include "cm/scaleacross/MetaScheduler.h"
#include "cm/scaleacross/MetaTransaction.h"
#include "config/GnCluster.h"
#include "config/GnConfig.h"
#include "job/StepVars.h"
#include "job/VirtualSpaces.h"
#include "log/dprintf.h"
#include "model/TypeCodes.h"
#include "thread/Clock.h"

namespace {

typedef PreemptResourcesTracker Tracker;

const char kLocalFn[] = "void Hard::schedule_scale_across_step_local(cmStep*)";
const char kMaxSubStepFn[] = "void Hard::schedule_scale_across_step_local(cmStep*, MetaOrderScheduleMaxSubStep*, int&)";
const char kAssignFn[] = "void Hard::assign_scale_across_step_local(cmStep*, MetaOrderAssignResources*, int&, bool&)";
const char kPostFn[] = "void Hard::post_schedule_scale_across_step(cmStep*)";
const char kAccumulatorLabel[] = "void ScaleAcrossLocalAccumulator::setAccumulator(Accumulator*)";
const char kAdjust[] = "adjust accForJobStart";

// The earliest consume instant of the aid lies this far after the reference instant, unless the
// step's last top dog started between the two.
constexpr int32_t kAidHorizon = 120;

enum Role { NONE, MAIN, LOCAL };

Role own_role() {
    GnCluster* self = GnConfig::this_cluster;
    if (!self || !self->scale_across) return NONE;
    if (self->isScaleAcrossMain()) return MAIN;
    if (self->isScaleAcrossLocal()) return LOCAL;
    return NONE;
}

int32_t t_now() {
    cmShared* c = cmShared::thecm;
    return c ? static_cast<int32_t>(c->scale_across_time_base) : 0;
}

const char* type_name(MetaData* e) { return type_to_string(e->sub_type()); }

// Sends `answer` to the main cluster's central manager, wrapped with the step's id; the
// wrapper and the transaction hold the references from here on.
void answer_main(cmStep* step, MetaData* answer) {
    MetaOutboundTransaction::with(wrapForScheduling<MetaResponseForScheduling>(step->id(), answer))->queueMainCM();
}

void clear_local_accumulators(ScaleAcrossStepData& data) {
    for (ScaleAcrossLocalAccumulator* a : data._local_accumulators) delete a;
    data._local_accumulators.clear();
}

void set_start_ordered(cmStep* step, bool ordered) {
    static const char fn[] = "set_start_ordered";
    gn_lock_write(step->_scale_across_lock, fn, "_scale_across_lock");
    step->getScaleAcross()._start_ordered = ordered;
    gn_lock_release(step->_scale_across_lock, fn, "_scale_across_lock");
}

// Whether this cluster is synchronised on the step (read without the negotiator's lock: the
// listener threads change it only under the process-wide control the dispatch thread holds).
bool synchronized_on(cmStep* step) {
    ScaleAcrossSynchronization& sync = ScaleAcrossSynchronization::instance();
    return sync._synchronized && sync._synchronized_step_id == step->id();
}

// One wait for the main cluster's next order while this cluster is synchronised on the step;
// false (with the time-out line, this cluster releasing itself) once the step's timer no longer
// runs. A release of the step by the main cluster cancels the timer too, but also moves the
// synchronisation off the step, which the caller tests first: the new synchronisation stays.
bool wait_for_orders(cmStep* step) {
    ScaleAcrossClusterStates& states = step->getScaleAcross()._order_states;
    // A timer that ran out has posted its one post already: waiting again would never end.
    if (states.timer.is_running()) {
        states.wait();
        return true;
    }
    dprintfx(D_FULLDEBUG, "SA: timeout waiting for orders for step %s\n", step->id().c_str());
    ScaleAcrossSynchronization& sync = ScaleAcrossSynchronization::instance();
    sync._synchronized = false;
    sync._synchronized_step_id.clear();
    return false;
}

// Serves the orders in the step's received list one by one, with `serve` (false: an order of a
// class it does not handle, which is warned of), and waits for more while this cluster is
// synchronised on the step. `fn` names the caller in the lines and references.
template <class Serve>
void serve_orders(cmStep* step, const char* fn, Serve serve) {
    ScaleAcrossStepData& data = step->getScaleAcross();
    const char* id = step->id().c_str();
    for (;;) {
        while (MetaData* e = data.popMetaData(data._order_states)) {
            dprintfx(D_FULLDEBUG, "SA: processing %s for %s\n", type_name(e), id);
            if (!serve(e))
                dprintfx(D_ALWAYS, "SA: WARNING in %s: Received unhandled order %s for step %s.\n", fn, type_name(e), id);
            e->rel_ref(fn);
        }
        if (!synchronized_on(step) || !wait_for_orders(step)) break;
    }
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// The entry

void Hard::schedule_scale_across_step(cmStep* step) {
    switch (own_role()) {
    case MAIN:
        dprintfx(D_SCHED, "SA: This cluster is the MAIN cluster.\n");
        schedule_scale_across_step_main(step);
        break;
    case LOCAL:
        dprintfx(D_SCHED, "SA: This cluster is a LOCAL cluster.\n");
        schedule_scale_across_step_local(step);
        break;
    case NONE:
        dprintfx(D_ALWAYS, "SA: Skip scale-across step %s. Scale-Across environment is not configured.\n",
                 step->id().c_str());
        break;
    }
}

int Hard::scaleAcrossTopDogLimit(cmStep* step) {
    cmShared* c = cmShared::thecm;
    if (topDogCount(c->max_top_dogs) >= c->max_top_dogs) return 1;
    ClassRec* cls = step->class_rec;
    if (cls && cls->top_dogs >= cls->max_top_dogs) return 2;
    return 0;
}

// ---------------------------------------------------------------------------------------------
// The local cluster's run of orders

void Hard::schedule_scale_across_step_local(cmStep* step) {
    dprintfx(D_TRACE, "schedule_scale_across_step_local: Entered\n");
    if (!step->_scale_across_step_data) {
        dprintfx(D_TRACE, "schedule_scale_across_step_local: Exiting(%d)\n", 0);
        return;
    }
    ScaleAcrossStepData& data = step->getScaleAcross();
    ScaleAcrossClusterStates& states = data._order_states;
    const char* id = step->id().c_str();
    clear_local_accumulators(data);
    data._share_assigned = false;
    int vspace = -1;
    bool futureUsed = false;

    serve_orders(step, kLocalFn, [&](MetaData* e) {
        if (auto* maxSub = dynamic_cast<MetaOrderScheduleMaxSubStep*>(e))
            schedule_scale_across_step_local(step, maxSub, vspace);
        else if (auto* assign = dynamic_cast<MetaOrderAssignResources*>(e))
            assign_scale_across_step_local(step, assign, vspace, futureUsed);
        else if (auto* start = dynamic_cast<MetaOrderStartStep*>(e))
            start_scale_across_step_local(step, start);
        else if (auto* aid = dynamic_cast<MetaOrderSchedulingAid*>(e))
            get_scale_across_scheduling_aid_local(step, aid);
        else
            return false;
        return true;
    });

    if (vspace > 0) {
        if (futureUsed) {
            data._previous_T_NOW = t_now();
        } else {
            dprintfx(D_SCHED,
                     "SA: TD step %s attempted for TopDog but no future resources from this cluster are required.\n",
                     id);
            removeVirtualSpace(vspace);
            data._previous_T_NOW = 0;
        }
    }
    clear_local_accumulators(data);
    data._share_assigned = false;
    gn_lock_write(step->_scale_across_lock, kLocalFn, "_scale_across_lock");
    states.stopTimer();
    gn_lock_release(step->_scale_across_lock, kLocalFn, "_scale_across_lock");
    dprintfx(D_FULLDEBUG, "SA: Timer canceled for %s.\n", id);
    dprintfx(D_FULLDEBUG, "SA: Hard::schedule_scale_across_step_local() DONE.\n");
    dprintfx(D_TRACE, "schedule_scale_across_step_local: Exiting(%d)\n", 1);
}

void Hard::schedule_scale_across_step_local(cmStep* step, MetaOrderScheduleMaxSubStep* order, int& vspace) {
    dprintfx(D_TRACE, "schedule_scale_across_step_local: Entered\n");
    VirtualSpaces& vs = virtual_spaces();
    const int32_t savedFirst = vs.first, savedLast = vs.last;
    const char* id = step->id().c_str();
    ScaleAcrossStepData& data = step->getScaleAcross();
    const int32_t now = t_now();

    auto* answer = new MetaResponseMaxSubStep;
    answer->get_ref(kMaxSubStepFn);

    // The start times to try: 0 for now.
    std::vector<int32_t> times;
    Vector<int>& proposed = order->_proposed_start_time_deltas;
    if (proposed.size() == 0 || proposed[0] == 0) {
        times.push_back(0);
    } else {
        const int limit = scaleAcrossTopDogLimit(step);
        if (limit == 1) {
            dprintfx(D_SCHED, "SA: TD This step can not become a top-dog. Global MAX_TOP_DOGS limit of %d reached.\n",
                     cmShared::thecm->max_top_dogs);
        } else if (limit == 2) {
            dprintfx(D_SCHED,
                     "SA: TD This step can not become a top-dog. MAX_TOP_DOGS limit of %d reached for class \"%s\".\n",
                     step->class_rec->max_top_dogs, step->class_rec->className());
        } else {
            if (vspace < 0) vspace = addVirtualSpace(vs.timeOf(0) + 1);
            if (vspace < 1) {
                dprintfx(D_ALWAYS, "SA: schedule_scale_across_step_local(%s) ERROR - can not allocate a new virtual space.\n",
                         id);
            } else {
                for (int i = 0; i < proposed.size(); i++) {
                    const int32_t t = now + proposed[i];
                    dprintfx(D_FULLDEBUG, "SA: START_TIME_DELTA[%d] = %d maps to START_TIME = %d\n", i, proposed[i], t);
                    times.push_back(t);
                }
            }
        }
    }

    for (int32_t t : times) {
        if (t > 0) {
            const int n = moveVirtualSpace(vspace, t);
            if (n < 1) {
                dprintfx(D_ALWAYS, "SA: schedule_scale_across_step_local(%s) ERROR - can not move virtual space V%d to time %d.\n",
                         id, vspace, t);
                break;
            }
            vspace = n;
            vs.first = vs.last = n;
        }
        Accumulator* fit = schedule_step(step, 0);
        if (!fit) continue;
        auto* kept = new ScaleAcrossLocalAccumulator;
        kept->_time = t;
        kept->setAccumulator(fit);
        data._local_accumulators.push_back(kept);
        set_start_ordered(step, false);
        if (MetaResourceAllocation* share = MetaResourceAllocation::createMap(step, fit)) {
            const int delta = t < 1 ? 0 : t - now;
            share->_start_time_delta = delta;
            share->_index_start_time_delta = delta;
            UiLink<MetaResourceAllocation>* at = nullptr;
            answer->_max_sub_steps.insert_last(share, at);
            MetaScheduler::logAllocation(kMaxSubStepFn, share);
        }
        fit->rel_ref(kMaxSubStepFn);
    }

    answer_main(step, answer);
    answer->rel_ref(kMaxSubStepFn);
    vs.first = savedFirst;
    vs.last = savedLast;
    dprintfx(D_TRACE, "schedule_scale_across_step_local: Exiting(%d)\n", 1);
}

void Hard::assign_scale_across_step_local(cmStep* step, MetaOrderAssignResources* order, int& vspace,
                                          bool& futureUsed) {
    dprintfx(D_TRACE, "assign_scale_across_step_local: Entered\n");
    VirtualSpaces& vs = virtual_spaces();
    vs.first = vs.last = 0;
    ScaleAcrossStepData& data = step->getScaleAcross();
    const char* id = step->id().c_str();
    const int32_t now = t_now();
    MetaResourceAllocation* share = order->_meta_resource_allocation;
    if (!share) {
        dprintfx(D_ALWAYS, "SA: ERROR: MetaOrderAssignStep expected acc at T=%d, but it is NULL\n", 0);
        dprintfx(D_TRACE, "assign_scale_across_step_local: Exiting(%d)\n", 1);
        return;
    }
    MetaScheduler::logAllocation(kAssignFn, share);
    const int32_t start = share->_start_time_delta > 0 ? now + share->_start_time_delta : share->_start_time_delta;
    const int32_t index =
        share->_index_start_time_delta > 0 ? now + share->_index_start_time_delta : share->_index_start_time_delta;

    Accumulator* kept = nullptr;
    for (ScaleAcrossLocalAccumulator* a : data._local_accumulators) {
        if (a->_time == index) {
            kept = a->_accumulator;
            break;
        }
    }
    // An offer that the order cannot be cut from counts as no offer: nothing is assigned.
    Accumulator* trimmed = kept ? share->trim(step, kept) : nullptr;
    if (!trimmed) {
        dprintfx(D_ALWAYS, "SA: ERROR: MetaOrderAssignStep expected acc at T=%d, but it is NULL\n", start);
        dprintfx(D_TRACE, "assign_scale_across_step_local: Exiting(%d)\n", 2);
        return;
    }
    virtual_assign_step(step, trimmed);
    if (step->accForJobStart != trimmed) {
        step->promoteLock(kAssignFn, __LINE__);
        trimmed->get_ref(kAdjust);
        if (step->accForJobStart) step->accForJobStart->rel_ref(kAdjust);
        step->accForJobStart = trimmed;
        step->demoteLock(kAssignFn, __LINE__);
    }
    trimmed->rel_ref("release old acc before trimming.");
    clear_local_accumulators(data);
    set_start_ordered(step, false);
    data._share_assigned = true;

    if (share->_start_time_delta == 0) {
        dprintfx(D_FULLDEBUG, "SA: MetaOrderAssignResources(%s) NOW\n", id);
        dprintfx(D_TRACE, "assign_scale_across_step_local: Exiting(%d)\n", 3);
        return;
    }
    if (vspace <= 0) {
        dprintfx(D_ALWAYS, "SA: ERROR: AssignResources received for a future start time but virtual_space = %d\n",
                 vspace);
        dprintfx(D_TRACE, "assign_scale_across_step_local: Exiting(%d)\n", 4);
        return;
    }
    const int32_t savedFirst = vs.first, savedLast = vs.last;
    const int n = moveVirtualSpace(vspace, start);
    if (n < 1) {
        dprintfx(D_ALWAYS, "SA: MetaOrderAssignResources(%s) ERROR - can not move virtual space V%d to time %d.\n", id,
                 vspace, start);
        vs.first = savedFirst;
        vs.last = savedLast;
        dprintfx(D_TRACE, "assign_scale_across_step_local: Exiting(%d)\n", 5);
        return;
    }
    vspace = n;
    vs.first = n;
    const int32_t t = vs.timeOf(n);
    dprintfx(D_FULLDEBUG, "SA: MetaOrderAssignResources(%s) SCALE_ACROSS_TOP_DOG in V%d time %d\n", id, n, t);

    auto* dog = new TopDog(step);
    dog->virtualSpace = n;
    dog->setStartTime(t);
    dog->computedAt = vs.timeOf(0);
    dog->persistent = true;
    dog->recordUsage();
    // The share is held from its start up to the last space that begins before it ends.
    vs.last = vs.lastSpaceBefore(static_cast<int32_t>(dog->expectedEndTime()));
    if (vs.last < vs.first) vs.last = vs.first;
    Tracker::lockMachinesOf(step, nullptr, false);
    Tracker::decreaseVirtualResourcesBy(step, Tracker::TERMINATE, false);
    Tracker::unlockMachinesOf(step);
    futureUsed = true;
    vs.first = savedFirst;
    vs.last = savedLast;
    dprintfx(D_TRACE, "assign_scale_across_step_local: Exiting(%d)\n", 6);
}

void Hard::start_scale_across_step_local(cmStep* step, MetaOrderStartStep* order) {
    dprintfx(D_TRACE, "start_scale_across_step_local: Entered\n");
    ScaleAcrossStepData& data = step->getScaleAcross();
    const char* id = step->id().c_str();
    dprintfx(D_FULLDEBUG, "SA: MetaOrderStartStep(%s) dispatch_time = %d\n", id, order->_dispatch_time);
    // Only a share assigned in this run may start: without it the step would start on whatever
    // an earlier attempt left behind.
    if (!data._share_assigned) {
        dprintfx(D_ALWAYS, "SA: MetaOrderStartStep(%s) ERROR - no share of the step was assigned; it is not started.\n",
                 id);
        dprintfx(D_TRACE, "start_scale_across_step_local: Exiting(%d)\n", 1);
        return;
    }
    data.requested_start_time = order->_dispatch_time;
    set_start_ordered(step, true);
    JobStartPreemptCollection::theInstance()->addStartingCMStep(step);
    data._share_assigned = false;
    dprintfx(D_TRACE, "start_scale_across_step_local: Exiting(%d)\n", 2);
}

// ---------------------------------------------------------------------------------------------
// The scheduling aid

void Hard::get_scale_across_scheduling_aid_local(cmStep* step, MetaOrderSchedulingAid* order) {
    dprintfx(D_TRACE, "get_scale_across_scheduling_aid_local: Entered\n");
    cmShared* c = cmShared::thecm;
    ClusterAvailabilityVSpace* space = c->getClusterAvailabilityVSpace();
    const int32_t now = static_cast<int32_t>(Clock::time());
    ScaleAcrossStepData& data = step->getScaleAcross();

    int32_t T = now;
    const int delta = order->_time_delta_to_prior_T_NOW;
    if (data._previous_T_NOW != 0 && delta >= 0) T = data._previous_T_NOW + delta;
    dprintfx(D_SCHED, "SA: TD T_NOW = %d, previous T_NOW = %d, delta = %d, NOW = %d\n", T, data._previous_T_NOW, delta,
             now);
    c->scale_across_time_base = T;

    auto* aid = new MetaResponseSchedulingAid;
    aid->get_ref("get_scale_across_scheduling_aid_local");
    const int limit = scaleAcrossTopDogLimit(step);
    if (limit == 0) {
        fillSchedulingAid(aid, space, step, T);
    } else {
        if (limit == 1)
            dprintfx(D_SCHED, "SA: SchedulingAid will be empty: Global MAX_TOP_DOGS limit of %d reached.\n",
                     c->max_top_dogs);
        else
            dprintfx(D_SCHED, "SA: SchedulingAid will be empty: MAX_TOP_DOGS limit of %d reached for class \"%s\".\n",
                     step->class_rec->max_top_dogs, step->class_rec->className());
        aid->_flags |= MetaResponseSchedulingAid::FLAG_MAX_TOP_DOGS;
    }
    answer_main(step, aid);
    aid->rel_ref("get_scale_across_scheduling_aid_local");
    dprintfx(D_TRACE, "get_scale_across_scheduling_aid_local: Exiting(%d)\n", 1);
}

void Hard::fillSchedulingAid(MetaResponseSchedulingAid* aid, ClusterAvailabilitySpace* space, cmStep* step,
                             int32_t T) {
    ScaleAcrossStepData& data = step->getScaleAcross();
    const int32_t previous = data._previous_top_dog_start;
    const int32_t X = previous > T && previous < T + kAidHorizon ? previous : T + kAidHorizon;
    for (int i = 0; space && i < space->containerCount; i++) {
        ResourceUpdatingContainer* r = space->at(i);
        const int32_t s = static_cast<int32_t>(r->getStartTime());
        if (s > X) {
            const int consume = s - T - step->wall_clock_extension;
            if (consume >= 0 && !aid->_resource_consume_time_deltas.find(consume))
                aid->_resource_consume_time_deltas.insert(consume);
        }
        const int32_t e = static_cast<int32_t>(r->getExpectedEndTime());
        const int release = e > X ? e - T : X - T;
        if (!aid->_resource_release_time_deltas.find(release)) aid->_resource_release_time_deltas.insert(release);
    }
}

// ---------------------------------------------------------------------------------------------
// After the step

void Hard::post_schedule_scale_across_step(cmStep* step) {
    dprintfx(D_TRACE, "post_schedule_scale_across_step: Entered\n");
    // A step without a scale-across record has received nothing to answer.
    if (own_role() == MAIN || !step->_scale_across_step_data) {
        dprintfx(D_TRACE, "post_schedule_scale_across_step: Exiting(%d)\n", 1);
        return;
    }
    serve_orders(step, kPostFn, [&](MetaData* e) {
        if (dynamic_cast<MetaOrderScheduleMaxSubStep*>(e))
            answer_main(step, new MetaResponseMaxSubStep);
        else if (dynamic_cast<MetaOrderSchedulingAid*>(e))
            answer_main(step, new MetaResponseSchedulingAid);
        else
            return false;
        return true;
    });
    dprintfx(D_TRACE, "post_schedule_scale_across_step: Exiting(%d)\n", 2);
}
