/*
 * Places a staging window's step on the backfill timeline, publishes its use of resources and
 * withdraws it again. computeNewStartTime obtains the virtual space and leaves the placement in
 * the window; recordUsage enters the allocation in the shared lists, and its container there
 * reports virtualSpace as its first space, so the space should be settled beforehand. removeUsage
 * reverses both, and the destructor runs it too. It finds the machine lists through the window's
 * step, so window and step must still be joined at that point.
 */
#include "cm/backfill/SchedWindowAllocation.h"

#include "cm/backfill/Hard.h"
#include "cm/backfill/NodeMachines.h"
#include "cm/backfill/ResourceUpdatingSchedWindowAllocationContainer.h"
#include "cm/backfill/SchedWindow.h"
#include "cm/model/cmMachine.h"
#include "cm/model/cmShared.h"
#include "cm/model/cmStep.h"
#include "cm/preempt/ClusterAvailabilitySpace.h"
#include "cm/sched/Accumulator.h"
#include "job/Task.h"
#include "job/VirtualSpaces.h"
#include "log/dprintf.h"
#include "thread/Clock.h"

SchedWindowAllocation::~SchedWindowAllocation() { removeUsage(); }

time_t SchedWindowAllocation::expectedEndTime() { return window ? window->endTime : 0; }

ResourceUpdatingContainer* SchedWindowAllocation::createResourceUpdatingContainer() {
    // The end is copied into the container, so a later change of the window's endTime does not
    // reach one already made.
    return new ResourceUpdatingSchedWindowAllocationContainer(this, expectedEndTime(), PreemptResourcesTracker::TERMINATE);
}

cmStep* SchedWindowAllocation::windowStep() { return window ? window->step() : nullptr; }

bool SchedWindowAllocation::windowStartTime(time_t& start) {
    if (!window) return false;
    start = window->startTime;
    return true;
}

void SchedWindowAllocation::recordUsage() {
    cmShared* process = cmShared::thecm;
    cmStep* s = windowStep();
    if (!s || !process) return;
    // A space built here collects the listed allocations: it is got before this one is listed,
    // so that its container enters it once.
    ClusterAvailabilityVSpace* space = process->getClusterAvailabilityVSpace();
    forEachNodeMachine(s, [this](cmMachine* m) { m->sched_windows.insert_last(this); });
    process->resource_allocations.insert(this);
    if (space) space->addResourceContainer(createResourceUpdatingContainer());
}

void SchedWindowAllocation::removeUsage() {
    cmShared* process = cmShared::thecm;
    if (cmStep* s = windowStep()) {
        forEachNodeMachine(s, [this](cmMachine* m) {
            // Repeats until no entry is left, so a machine that was given this allocation more
            // than once is cleared as well.
            while (m->sched_windows.delete_elem(this)) {
            }
        });
    }
    if (!process) return;
    SimpleVector<ResourceAllocation*>& list = process->resource_allocations;
    for (int k = 0; k < list.size(); k++) {
        if (list[k] != this) continue;
        list.fast_remove(k);
        break;
    }
    if (ClusterAvailabilityVSpace* space = process->currentClusterAvailabilityVSpace()) {
        // The container is looked up by its allocation, as no pointer to it is kept; a negative
        // index means there is none to remove.
        const int index = space->findSchedWindowAllocationContainer(this);
        if (index >= 0) space->removeResourceContainer(index);
    }
    // Only once the allocation is out of the list: the timeline keeps a space an entry names.
    if (virtualSpace > 0) {
        Hard::removeVirtualSpace(virtualSpace);
        virtualSpace = -1;
    }
}

namespace {

// The candidate-machine map is out of date when machines were added since it was built, the
// step asks for a fresh one, or the scheduler's domains changed since.
bool mapOutOfDate(cmStep* s, Hard* hard) {
    const cmShared* process = cmShared::thecm;
    // Equality counts as out of date: a map built at 1000 with a domain change at 1000 may have
    // missed that change, so it is rebuilt.
    return s->vector_machine_number < process->MachineNumber || s->recreate_step_vector > 0 ||
           static_cast<time_t>(s->vector_map_time) <= hard->domain_changed;
}

}  // namespace

int SchedWindowAllocation::computeNewStartTime() {
    cmShared* process = cmShared::thecm;
    static const char* const fn = "int SchedWindowAllocation::computeNewStartTime()";
    cmStep* s = windowStep();
    Hard* hard = process ? dynamic_cast<Hard*>(process->scheduler) : nullptr;
    // Leaves before the table's range is touched; hard is also null when the scheduler is not a
    // Hard.
    if (!s || !hard) return 0;
    const char* sid = s->id().c_str();
    const int start = static_cast<int>(window->startTime);

    if (s->state_code == Step::IDLE && mapOutOfDate(s, hard)) hard->create_vector_map(s);
    dprintfx(D_SCHED, "DSTG: (%s) searchStartTime=%d\n", sid, start);

    VirtualSpaces& vs = virtual_spaces();
    // Every path from here on must reach the restore at the end; an early return would leave later
    // users of the table confined to this allocation's space.
    const int32_t savedFirst = vs.first;
    const int32_t savedLast = vs.last;
    const int v0 = static_cast<int>(vs.timeOf(0));
    int result = 0;

    if (virtualSpace < 0) {
        dprintfx(D_SCHED, "DSTG: Calling addVirtualSpace %d for step %s. Now=%d\n", start, sid,
                 static_cast<int>(Clock::time()));
        virtualSpace = Hard::addVirtualSpace(static_cast<long>(window->startTime));
    }
    if (virtualSpace < 1) {
        dprintfx(D_ALWAYS, "DSTG: addVirtualSpace could not create a virtual space at %d for step %s. Now=%d\n", start,
                 sid, v0);
    } else {
        // V0's time may have caught up with a space kept from an earlier call. With V0 at 1000, a
        // space at 1000 or before is moved to the window's start, and its time is read again
        // afterwards.
        if (vs.timeOf(virtualSpace) <= v0) {
            dprintfx(D_FULLDEBUG, "DSTG: (%s)Start time=%d; current time=%d; Moving virtual space to new time\n", sid,
                     static_cast<int>(vs.timeOf(virtualSpace)), v0);
            Hard::moveVirtualSpace(virtualSpace, static_cast<long>(window->startTime));
        }
        const int at = static_cast<int>(vs.timeOf(virtualSpace));
        dprintfx(D_SCHED, "DSTG: %s will be scheduled in V%d at %d\n", sid, virtualSpace, at);
        // Narrows the range to one space for the fit: in V3, first and last are both 3.
        vs.first = vs.last = virtualSpace;
        Accumulator* a = hard->schedule_step(s, 0);
        // Tested before the result, so an interrupt discards even a placement that was found, and
        // the answer stays 0.
        if (process->fastpathInterruptPending()) {
            if (a) a->rel_ref("fastPath interrupt");
            hard->dispatchInterrupted = true;
            dprintfx(D_SCHED,
                     "FASTPATH: do_dispatching() interrupted in location 4 part II (after schedule_step, for Dstg "
                     "job.)\n");
        } else if (a) {
            window->accumulator(a);
            // The window took its own reference just above, which keeps the placement alive for
            // the host list below.
            a->rel_ref(fn);
            Task* master = s->masterTask();
            const int dstgNode = master ? master->dstgNode : 0;
            if ((dstgNode == 1 || dstgNode == 2) && s->nodeCount() > 0) {
                // The host list is this placement's machines: it is made afresh at each
                // placement, which every pass makes again, so that it never gathers repeats.
                s->promoteLock(fn, __LINE__);
                s->host_list.clear();
                // Bounded by both counts: with 4 nodes and max_nodes 3, only run lists 0 to 2 are
                // read.
                for (int i = 0; i < s->nodeCount() && i < a->max_nodes; i++) {
                    UiLink<Machine_Allocation>* c = nullptr;
                    while (Machine_Allocation* m = a->runlist[i].next(c))
                        if (m->machine) s->addHostList(const_cast<char*>(m->machine->name().c_str()));
                }
                s->demoteLock(fn, __LINE__);
            }
            dprintfx(D_SCHED, "DSTG: Scheduled step %s at %d in V%d; Time at V0 is %d\n", sid, at, virtualSpace, v0);
            result = 1;
        }
        // An interrupt ends up here as well as a step that does not fit. In both cases the
        // allocation keeps its virtual space until removeUsage.
        if (!result)
            dprintfx(D_ALWAYS, "DSTG: Unable to schedule step %s at %d; Now=%d\n", sid, start, v0);
    }
    vs.first = savedFirst;
    vs.last = savedLast;
    return result;
}
