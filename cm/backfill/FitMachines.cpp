/*
 * Checks a fit against its step and collects the fit's distinct machines, so that they can be
 * locked and released as a group. The check and the collection share one walk over the run lists.
 * The constructor does not call matches, so it tolerates a null step or fit and allocations
 * without a machine by itself.
 */
#include "cm/backfill/FitMachines.h"

#include <unordered_set>

#include "cm/model/cmMachine.h"
#include "cm/model/cmStep.h"
#include "cm/sched/Accumulator.h"
#include "log/dprintf.h"

namespace {

// Calls f(allocation) for every allocation of the run lists of the step's nodes, node by node.
template <class F>
void eachAllocation(cmStep* step, Accumulator* acc, F f) {
    // The smaller count bounds the index into runlist: 3 nodes with max_nodes 2 visit lists 0 and
    // 1 only.
    const int nodes = step->nodes().count < acc->max_nodes ? step->nodes().count : acc->max_nodes;
    for (int n = 0; n < nodes; n++) {
        UiLink<Machine_Allocation>* c = nullptr;
        while (Machine_Allocation* a = acc->runlist[n].next(c)) f(a);
    }
}

}  // namespace

bool FitMachines::matches(cmStep* step, Accumulator* acc, bool forMachineList, string& why) {
    if (!step || !acc) {
        why = "no step or no fit";
        return false;
    }
    if (acc->max_nodes < step->nodes().count) {
        dprintfToBuf(why, D_ALWAYS, "the fit has %d node lists for %d nodes", acc->max_nodes, step->nodes().count);
        return false;
    }
    int allocations = 0;
    bool machineless = false;
    eachAllocation(step, acc, [&](Machine_Allocation* a) {
        allocations++;
        if (!a->machine) machineless = true;
    });
    if (machineless) {
        why = "an allocation has no machine";
        return false;
    }
    // Without a machine list the capacity is 0, so a single allocation is refused. Allocations are
    // counted, not distinct machines: one machine serving two nodes counts as 2.
    const int capacity = step->run_mach ? step->run_mach_capacity : 0;
    if (forMachineList && allocations > capacity) {
        dprintfToBuf(why, D_ALWAYS, "the fit has %d allocations for a machine list of %d", allocations, capacity);
        return false;
    }
    return true;
}

FitMachines::FitMachines(cmStep* step, Accumulator* acc) {
    if (!step || !acc) return;
    std::unordered_set<cmMachine*> seen;
    eachAllocation(step, acc, [&](Machine_Allocation* a) {
        if (a->machine && seen.insert(a->machine).second) _machines.push_back(a->machine);
    });
}

void FitMachines::lock(const char* caller) {
    // A repeated call takes nothing, so one release is enough.
    if (_locked) return;
    for (cmMachine* m : _machines) m->writeLockMachine(caller);
    _locked = true;
}

void FitMachines::release(const char* caller) {
    if (!_locked) return;
    for (cmMachine* m : _machines) m->releaseMachine(caller);
    _locked = false;
}
