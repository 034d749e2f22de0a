// The main cluster's scale-across top dog: when a scale-across step cannot start now, the
// earliest start that suits the main cluster and every local cluster at once is searched, the
// local clusters are ordered to hold their shares there, and the main cluster holds a
// persistent top dog for the step at that start.
//
// Runs on the dispatch thread inside the main cluster's backfill pass, with the step's
// promotable read lock held by the caller and the preemption coordinator's lock held by the
// pass. The step's timer, armed once for the step's scheduling in this pass, bounds every wait.

#include <ctime>
#include <vector>

#include "cm/backfill/Hard.h"
#include "cm/model/ScaleAcrossStepData.h"
#include "cm/model/TopDog.h"
#include "cm/model/cmShared.h"
#include "cm/model/cmStep.h"
#include "cm/preempt/PreemptResourcesTracker.h"
#include "cm/sched/Scheduler.h"
#include "cm/scaleacross/MetaData.h"
#include "cm/scaleacross/MetaResourceAllocation.h"
#include "cm/scaleacross/MetaScheduler.h"
#include "cm/scaleacross/ScaleAcrossTopDogSearchSpace.h"
#include "config/GnMCluster.h"
#include "job/StepVars.h"
#include "job/VirtualSpaces.h"
#include "log/dprintf.h"
#include "model/ContextList.h"

namespace {

typedef PreemptResourcesTracker Tracker;

const char kTopDogFn[] = "bool Hard::schedule_scale_across_top_dog_main(cmStep*, std::vector<GnMCluster*>&)";
const char kNoTopDog[] = "Not enough resources for this step as top-dog.\n";

// The calendar text of t, ending with its newline.
string calendar(time_t t) {
    char buf[64];
    return string(ctime_r(&t, buf) ? buf : "\n");
}

}  // namespace

bool Hard::schedule_scale_across_top_dog_main(cmStep* step, std::vector<GnMCluster*>& clusters) {
    dprintfx(D_TRACE, "schedule_scale_across_top_dog_main: Entered\n");
    cmShared* c = cmShared::thecm;
    c->getClusterAvailabilityVSpace();
    ScaleAcrossStepData& data = step->getScaleAcross();
    ScaleAcrossClusterResources& resources = data._cluster_resources;
    const char* id = step->id().c_str();

    // Nothing of an earlier exchange counts: the aid rebuilds the records of these clusters.
    data._order_states.clear();
    resources.clearClusterAllocations();
    get_scale_across_scheduling_aid_main(step, clusters);

    size_t limited = 0;
    for (GnMCluster* m : clusters) {
        ClusterMetaResourceAllocations* r = resources.clusterAllocations(m);
        if (!r->_scheduling_aid) r->setSchedulingAid(new MetaResponseSchedulingAid);
        if (!(r->_scheduling_aid->_flags & MetaResponseSchedulingAid::FLAG_MAX_TOP_DOGS)) continue;
        string reason;
        dprintfToBuf(reason, D_ERROR,
                     "This step can not become a top-dog on cluster %s. MAX_TOP_DOGS limit reached on this cluster.\n",
                     m->name().c_str());
        SchedulingReasons::add(reason);
        limited++;
    }
    const std::vector<int>& D = resources._start_time_deltas;
    if (D.empty()) {
        string reason;
        if (limited != 0 && limited == clusters.size()) reason = "MAX_TOP_DOGS limit reached on all local clusters.\n";
        reason += kNoTopDog;
        dprintfx(D_SCHED, "SA: schedule_scale_across_top_dog_main(%s): %s.\n", id, reason.c_str());
        SchedulingReasons::add(reason);
        dprintfx(D_TRACE, "schedule_scale_across_top_dog_main: Exiting(%d)\n", 1);
        return false;
    }

    VirtualSpaces& vs = virtual_spaces();
    const int32_t savedFirst = vs.first, savedLast = vs.last;
    const int probe = addVirtualSpace(vs.timeOf(0) + 1);
    if (probe < 0) {
        dprintfx(D_ALWAYS, "SA: schedule_scale_across_top_dog_main(%s) ERROR - can not allocate a new virtual space.\n",
                 id);
        dprintfx(D_TRACE, "schedule_scale_across_top_dog_main: Exiting(%d)\n", 2);
        return false;
    }

    ScaleAcrossTopDogSearchSpace space(step, clusters, probe, this);
    const int result =
        ScaleAcrossTopDogSearchSpace::search(space, D, resources._consume_time_deltas, space._wall_clock);
    bool found = false;
    if (result < 0 || !space._best_allocations) {
        string reason(kNoTopDog);
        dprintfx(D_SCHED, "SA: schedule_scale_across_top_dog_main(%s): %s.\n", id, reason.c_str());
        SchedulingReasons::add(reason);
        removeVirtualSpace(space._virtual_space);
    } else {
        dprintfx(D_SCHED, "SA: schedule_scale_across_top_dog_main(%s): Solution found for top-dog.\n", id);
        const int32_t T = static_cast<int32_t>(c->scale_across_time_base);
        const int32_t start = T + space._lowest_start_time_delta;
        const int n = moveVirtualSpace(space._virtual_space, start);
        if (n < 1) {
            // Without the probe at the start found no top dog can be held: nothing is ordered,
            // and the step waits for a later pass like one without a start.
            dprintfx(D_ALWAYS,
                     "SA: schedule_scale_across_top_dog_main(%s) ERROR - can not move virtual space V%d to time %d.\n",
                     id, space._virtual_space, start);
            removeVirtualSpace(space._virtual_space);
        } else {
            space._virtual_space = n;
            vs.first = n;
            vs.last = computeLastInterferingVirtualSpace(step);
            if (vs.last < vs.first) vs.last = vs.first;
            // A split that cannot go out whole holds nothing on the local clusters, so no top
            // dog is booked for it either.
            if (!MetaScheduler::assign_and_start_step_main(step, *space._best_allocations,
                                                           space._lowest_start_time_delta)) {
                SchedulingReasons::add(string(kNoTopDog));
                removeVirtualSpace(space._virtual_space);
            } else {
                bookTopDog(step, T);
                found = true;
            }
        }
    }
    vs.first = savedFirst;
    vs.last = savedLast;
    dprintfx(D_TRACE, "schedule_scale_across_top_dog_main: Exiting(%d)\n", found ? 3 : 4);
    return found;
}

void Hard::bookTopDog(cmStep* step, int32_t T) {
    VirtualSpaces& vs = virtual_spaces();
    const time_t considered = vs.timeOf(0);
    const time_t start = vs.timeOf(vs.first);
    auto* dog = new TopDog(step);
    dog->virtualSpace = vs.first;
    dog->setStartTime(start);
    dog->computedAt = considered;
    dog->persistent = true;
    dog->recordUsage();
    Tracker::lockMachinesOf(step, nullptr, false);
    Tracker::decreaseVirtualResourcesBy(step, Tracker::TERMINATE, false);
    Tracker::unlockMachinesOf(step);
    step->getScaleAcross()._previous_T_NOW = T;

    string message;
    dprintfToBuf(message, D_ERROR, "This step is top-dog.\nConsidered at: %sWill start by: %s",
                 calendar(considered).c_str(), calendar(start).c_str());
    // The reasons the failed candidates left do not describe a step that holds a start.
    SchedulingReasons::reasons.clear();
    // A coscheduled step's messages are set member by member under their own write locks.
    const bool promote = !(step->stepVars() && step->stepVars()->isSet(StepVars::COSCHEDULE));
    if (promote) step->promoteLock(kTopDogFn, __LINE__);
    setQueryMessage(step, message, false);
    if (promote) step->demoteLock(kTopDogFn, __LINE__);
}
