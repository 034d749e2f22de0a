// The earliest future start of a waiting step: the search over the ends of the availability
// space's containers and the top dogs that hold the step's resources from there on.

#include <algorithm>
#include <vector>

#include "cm/backfill/DstgSchedHelper.h"
#include "cm/backfill/Hard.h"
#include "cm/model/PreemptRules.h"
#include "cm/model/TopDog.h"
#include "cm/model/cmJob.h"
#include "cm/model/cmMhPartitionManager.h"
#include "cm/model/cmShared.h"
#include "cm/model/cmStep.h"
#include "cm/preempt/ClusterAvailabilitySpace.h"
#include "cm/preempt/PreemptResourcesTracker.h"
#include "cm/preempt/ResourceUpdatingContainer.h"
#include "config/GnCluster.h"
#include "config/GnConfig.h"
#include "job/VirtualSpaces.h"
#include "log/dprintf.h"

namespace {

typedef PreemptResourcesTracker Tracker;

const char kTopDogFn[] = "TopDog* Hard::compute_top_dog_start_time(cmStep*)";

// The steps that get a top dog when the step does: its coscheduled set in the job's order, or
// the step alone.
std::vector<cmStep*> topDogSteps(cmStep* step) {
    std::vector<cmStep*> out;
    cmJob* job = isCoscheduled(step) ? dynamic_cast<cmJob*>(step->job()) : nullptr;
    if (job) {
        UiLink<JobStep>* c = nullptr;
        for (JobStep* js = job->getFirstCoscheduleStep(c); js; js = job->getNextCoscheduleStep(c))
            if (cmStep* member = dynamic_cast<cmStep*>(js)) out.push_back(member);
    }
    if (out.empty()) out.push_back(step);
    return out;
}

}  // namespace

TopDog* Hard::compute_top_dog_start_time(cmStep* step) {
    dprintfx(D_TRACE, "compute_top_dog_start_time: Entered\n");
    cmShared* process = cmShared::thecm;
    if (!process || !step) return nullptr;
    ClusterAvailabilityVSpace* space = process->getClusterAvailabilityVSpace();
    if (!space) return nullptr;
    space->printResourceContainers();
    VirtualSpaces& vs = virtual_spaces();
    const int32_t savedFirst = vs.first;
    const int32_t savedLast = vs.last;
    if (space->containerCount == 0) return nullptr;

    const char* sid = step->id().c_str();
    step->top_dog_start_computed = true;
    space->setStep(step);
    space->resetSchedulingState();

    const long now = vs.timeOf(0);
    // An earlier search of this pass may have stopped short of its window: its occurrences come
    // in first, so that this horizon counts them as if that search had entered them all.
    EnteredOccurrences& entry = enteredOccurrences();
    if (entry.entered < entry.wanted)
        insert_reservation_virtual_space(static_cast<time_t>(now), static_cast<time_t>(entry.wanted), nullptr, -1, 0);
    const long horizon = compute_top_dog_search_interval(*space);
    const long d = step->expectedWallClockRemaining();
    const long windowEnd = horizon + d;
    entry.wanted = std::max(entry.wanted, windowEnd);

    // The first reach: every running step has ended by then and the step has run its course.
    // A candidate whose run would end beyond the reach waits for the next one, twice as far.
    const long longest = process->longestWallClockLimit();
    long reach = longest + d > 0 ? std::min(windowEnd, now + longest + d) : windowEnd;
    insert_reservation_virtual_space(static_cast<time_t>(now), static_cast<time_t>(reach), nullptr, -1, 0);
    DstgSchedHelper* dstg = DstgSchedHelper::instance();
    if (dstg->countOfSchedWindows() > 0)
        dstg->insertSchedWindowVirtualSpaces(step, static_cast<time_t>(now), static_cast<time_t>(windowEnd));

    dprintfx(D_SCHED, "BF PR: compute_top_dog_start_time(%s) now = %d\n", sid, static_cast<int>(now));
    SimpleVector<ResourceAllocation*>& allocations = process->resource_allocations;
    std::vector<long> starts;
    int from = 0;  // the first candidate not tried yet
    for (;;) {
        const int probe = addVirtualSpace(now);
        vs.first = vs.last = probe;
        // The probe starts at now with nothing given back: the space's index is where now stands,
        // whatever an earlier search left it at.
        space->setCurrentIndexNoUpdate(space->computeIndexAtTime(now));

        starts.clear();
        for (int k = 0; k < allocations.size(); k++)
            if (allocations[k]) starts.push_back(static_cast<long>(allocations[k]->getStartTime()));
        std::sort(starts.begin(), starts.end());

        // Within one sub-interval no allocation begins inside [t, t + d] of any candidate t, so a
        // fit at one index stays a fit at every later one and the bisection is exact. Every
        // occurrence that begins before the reach is entered, so a candidate whose run ends
        // within it is tested as against the whole window.
        const bool whole = reach >= windowEnd;
        bool noSolution = false;
        size_t k = 0;
        int lo = from;
        while (lo < space->containerCount) {
            const long b = static_cast<long>(space->at(lo)->getExpectedEndTime());
            if (horizon < b) {
                dprintfx(D_SCHED,
                         "BF PR: compute_top_dog_start_time(%s) begin time after top_dog_interval, No solution "
                         "exist.\n",
                         sid);
                noSolution = true;
                break;
            }
            if (!whole && b + d > reach) break;
            dprintfx(D_RESERVATION, "RES: Time at beginning of sub-interval: %d.\n", static_cast<int>(b));
            while (k < starts.size() && starts[k] <= b + d) k++;
            int hi;
            if (k >= starts.size()) {
                dprintfx(D_RESERVATION, "RES: This is the last sub-interval.\n");
                hi = space->containerCount;
            } else {
                hi = space->nextInterference(ClusterAvailabilitySpaceIter(lo, space), d, starts[k]).index;
                dprintfx(D_RESERVATION, "RES: Time at end of sub-interval[%d]: %d.\n", static_cast<int>(k),
                         static_cast<int>(starts[k]));
            }
            if (!whole)
                hi = std::min(hi, space->nextInterference(ClusterAvailabilitySpaceIter(lo, space), d, reach).index);
            dprintfx(D_SCHED, "BF PR: binary searching region [%d, %d]\n", lo, hi);
            (void)std::lower_bound(ClusterAvailabilitySpaceIter(lo, space), ClusterAvailabilitySpaceIter(hi, space),
                                   1);
            if (space->bestAccumulator) break;
            lo = hi;
        }
        if (space->bestAccumulator || noSolution || whole || process->fastpathInterruptPending()) break;
        // Nothing fits whose run ends within the reach: the probe goes, the occurrences up to the
        // next reach come in (they all begin after the candidates tried) and the search goes on
        // from the first candidate beyond the old reach.
        space->resetSchedulingState();
        removeVirtualSpace(vs.first);
        vs.first = savedFirst;
        vs.last = savedLast;
        from = lo;
        reach = std::min(windowEnd, now + 2 * (reach - now));
        insert_reservation_virtual_space(static_cast<time_t>(now), static_cast<time_t>(reach), nullptr, -1, 0);
    }

    TopDog* recorded = nullptr;
    bool interrupted = false;
    if (process->fastpathInterruptPending()) {
        dprintfx(D_SCHED,
                 "FASTPATH: do_dispatching() interrupted in location 3 part III (in top-dog, after schedule_step, "
                 "before virtual_assign)\n");
        interrupted = true;
        process->fastpath_interrupted = true;
        space->resetSchedulingState();
        removeVirtualSpace(vs.first);
    } else if (!space->bestAccumulator) {
        removeVirtualSpace(vs.first);
    } else {
        space->setCurrentIndex(ClusterAvailabilitySpaceIter(space->bestIndex, space));
        const bool preempted = step->state_code == Step::PREEMPTED;
        if (!preempted) {
            virtual_assign_step(step, space->bestAccumulator);
            // The reusable partitions the torus step's partition needs are counted in use only
            // until its start: they are freed for it.
            GnCluster* cluster = GnConfig::this_cluster;
            cmMhPartitionManager* partitions = process->mh_partition_manager;
            if (step->job_type == Step::TORUS_JOB && cluster && cluster->torus_support && partitions) {
                // The marks are partition fields that the accounting reads under this lock for
                // reading: they are written under it for writing.
                gn_lock_write(partitions->partitionLock, kTopDogFn, "mh_part_manager.lock");
                partitions->setReusablePartitionTopDogInterference(step);
                gn_lock_release(partitions->partitionLock, kTopDogFn, "mh_part_manager.lock");
            }
        }
        const Tracker::_backfill_preempt_method method = preempted ? Tracker::SUSPEND : Tracker::TERMINATE;
        for (cmStep* member : topDogSteps(step)) {
            auto* dog = new TopDog(member);
            dog->virtualSpace = vs.first;
            dog->setStartTime(vs.timeOf(vs.first));
            dog->computedAt = static_cast<time_t>(now);
            dog->recordUsage();
            const int32_t last = vs.last;
            vs.last = computeLastInterferingVirtualSpace(member);
            Tracker::lockMachinesOf(member, nullptr, false);
            Tracker::decreaseVirtualResourcesBy(member, method, false);
            Tracker::unlockMachinesOf(member);
            vs.last = last;
            recorded = dog;
        }
    }

    vs.first = savedFirst;
    vs.last = savedLast;
    space->setStep(nullptr);
    space->resetSchedulingState();
    step->top_dog_start_computed = false;

    if (interrupted) {
        dprintfx(D_SCHED, "FASTPATH: do_dispatching() was interrupted in location 3 (in top-dog)\n");
        dprintfx(D_TRACE, "compute_top_dog_start_time: Exiting(%d)\n", 0);
        return nullptr;
    }
    if (recorded) {
        dprintfx(D_ALWAYS, "BF PR: TopDog = %s, now = %d, future = %d, VS = %d\n", sid, static_cast<int>(now),
                 static_cast<int>(recorded->getStartTime()), recorded->virtualSpace);
        dprintfx(D_TRACE, "compute_top_dog_start_time: Exiting(%d)\n", 1);
        return recorded;
    }
    dprintfx(D_ALWAYS, "BF PR: TopDog = %s, now = %d, NO SOLUTION :-(\n", sid, static_cast<int>(now));
    dprintfx(D_TRACE, "compute_top_dog_start_time: Exiting(%d)\n", 0);
    return nullptr;
}
