// cmMachine: the machine's side of the preemption tracker's two-step changes. A step's amounts
// are first staged on the counters it touches (their requirements), then applied to the
// projected values of the current range of virtual spaces or to the real values. The machine
// also keeps the scheduler's count of completely free machines in step: a machine counts in a
// space while none of its regular initiators is in use there.
//
// No lock is taken here: the tracker holds the machines' locks around every change.

#include <list>
#include <vector>

#include "cm/ClassRec.h"
#include "cm/Scheduler.h"
#include "cm/cm.h"
#include "cm/cmMachine.h"
#include "cm/cmStep.h"
#include "job/GnAggregateAdapter.h"
#include "job/VirtualSpaces.h"

namespace {

// Points at the scheduler's own counter, or is null while there is no central manager or no
// scheduler; the callers then leave the free-machine count alone.
ResourceAmount<int>* freeMachines() {
    return cm::thecm && cm::thecm->scheduler ? &cm::thecm->scheduler->free_machines : nullptr;
}

// Free initiators of one kind in the spaces first..last, from their projected values.
void freeInitiators(std::vector<int>& out, int max, const ResourceAmount<int>& used, int first, int last) {
    // Entry 0 belongs to space `first`, so space s is found at s - first. With max 4 and projected
    // use 1 in space 2 and 0 in space 3, the range 2..3 gives 3, 4.
    out.clear();
    for (int s = first; s <= last; s++) out.push_back(max - used.getVirtual(s));
}

// The same with the real value first, then spaces 0..last.
void freeInitiatorsReal(std::vector<int>& out, int max, const ResourceAmount<int>& used, int last) {
    // Here space s is found at s + 1, since the real value takes entry 0.
    out.clear();
    out.push_back(max - used.getReal());
    for (int s = 0; s <= last; s++) out.push_back(max - used.getVirtual(s));
}

}  // namespace

// Takes a step's amounts off the staged requirements only; real and projected values stay as they
// are until one of the ByRequirements methods applies the stage. The machine's role picks the
// counters: a schedd machine has one scheduled step to unstage, a reserved machine one reservation
// use, an execution machine the running counts. Any other role changes nothing.
void cmMachine::decreaseRequirementsOnResources(_cm_machine_type type, cmStep* step, int tasks, int exclusive,
                                                cmStep* other, int dstg_tasks) {
    switch (type) {
    case CM_SCHEDD_MACHINE:
        steps_scheduled.decreaseRequirement(1);
        return;
    case CM_RESERVED_MACHINE:
        // The test keeps this call from taking the staged reservation use below zero.
        if (reservation_use.getAmountRequirement() > 0) reservation_use.decreaseRequirement(1);
        return;
    case CM_EXECUTION_MACHINE:
        break;
    default:
        return;
    }
    steps_running.decreaseRequirement(1);
    tasks_running.decreaseRequirement(tasks);
    dstg_tasks_running.decreaseRequirement(dstg_tasks);
    if (exclusive && exclusive_use.getAmountRequirement() > 0) exclusive_use.decreaseRequirement(1);
    // The class's count is touched only when both steps are given and share the same non-null
    // class record. With different classes, or without `other`, just the machine-wide counters
    // above change.
    if (step && other && step->class_rec == other->class_rec && step->class_rec) {
        RunClassRec* rc = get_runclass(step->class_rec);
        // The class is charged in its own kind of task: with tasks 4 and dstg_tasks 1, a
        // data-stage class gives up 1 and another class 4. A class the machine does not run has no
        // record here and is skipped.
        if (rc) rc->count.decreaseRequirement(rc->class_rec->isDataStage() ? dstg_tasks : tasks);
    }
}

// Gives the staged amounts back in the projected values. The counters hold what is in use, so
// giving back raises the number of free initiators, which is max minus use.
void cmMachine::increaseVirtualResourcesByRequirements(_cm_machine_type type) {
    switch (type) {
    case CM_SCHEDD_MACHINE:
        steps_scheduled.increaseVirtualResourcesByRequirements();
        return;
    case CM_RESERVED_MACHINE:
        reservation_use.increaseVirtualResourcesByRequirements();
        return;
    case CM_EXECUTION_MACHINE:
        break;
    default:
        return;
    }
    steps_running.increaseVirtualResourcesByRequirements();
    VirtualSpaces& vs = virtual_spaces();
    int first = vs.first, last = vs.last;
    std::vector<int> before, dstg_before, after, dstg_after;
    // The free initiators must be read before the task counters move: the class records and the
    // free-machine count both work from the difference between the two readings.
    freeInitiators(before, max_starters, tasks_running, first, last);
    freeInitiators(dstg_before, dstg_max_starters, dstg_tasks_running, first, last);
    tasks_running.increaseVirtualResourcesByRequirements();
    dstg_tasks_running.increaseVirtualResourcesByRequirements();
    freeInitiators(after, max_starters, tasks_running, first, last);
    freeInitiators(dstg_after, dstg_max_starters, dstg_tasks_running, first, last);
    exclusive_use.increaseVirtualResourcesByRequirements();

    BTreePath<RunClassRec, char> walk(&runclasses);
    for (RunClassRec* rc = static_cast<RunClassRec*>(walk.locate_first(walk.list)); rc;
         rc = static_cast<RunClassRec*>(walk.locate_next(walk.list))) {
        // Each class record gets the readings for its own kind of initiator, data-stage or
        // regular, so that it can follow the change in each space.
        if (rc->class_rec->isDataStage()) rc->increaseVirtualResourcesByRequirements(dstg_before, dstg_after);
        else rc->increaseVirtualResourcesByRequirements(before, after);
    }

    ResourceAmount<int>* free = freeMachines();
    // Everything on the machine itself is already updated here; only the scheduler's count is left
    // out.
    if (!free) return;
    for (int s = first; s <= last; s++) {
        int i = s - first;
        // Only a space where the machine becomes wholly free counts. With max_starters 4 and range
        // 2..4, use falling from 1 to 0 in space 3 gives before[1] = 3 and after[1] = 4, so space
        // 3 alone gains a machine. A space that was already free is not counted twice.
        if (before[i] < max_starters && after[i] == max_starters) free->increaseVirtual(1, s, s);
    }
}

// The mirror of the increase: takes the staged amounts in the projected values, with the same
// readings before and after the task counters change.
void cmMachine::decreaseVirtualResourcesByRequirements(_cm_machine_type type) {
    switch (type) {
    case CM_SCHEDD_MACHINE:
        steps_scheduled.decreaseVirtualResourcesByRequirements();
        return;
    case CM_RESERVED_MACHINE:
        reservation_use.decreaseVirtualResourcesByRequirements();
        return;
    case CM_EXECUTION_MACHINE:
        break;
    default:
        return;
    }
    steps_running.decreaseVirtualResourcesByRequirements();
    exclusive_use.decreaseVirtualResourcesByRequirements();
    VirtualSpaces& vs = virtual_spaces();
    int first = vs.first, last = vs.last;
    std::vector<int> before, dstg_before, after, dstg_after;
    freeInitiators(before, max_starters, tasks_running, first, last);
    freeInitiators(dstg_before, dstg_max_starters, dstg_tasks_running, first, last);
    tasks_running.decreaseVirtualResourcesByRequirements();
    dstg_tasks_running.decreaseVirtualResourcesByRequirements();
    freeInitiators(after, max_starters, tasks_running, first, last);
    freeInitiators(dstg_after, dstg_max_starters, dstg_tasks_running, first, last);

    BTreePath<RunClassRec, char> walk(&runclasses);
    for (RunClassRec* rc = static_cast<RunClassRec*>(walk.locate_first(walk.list)); rc;
         rc = static_cast<RunClassRec*>(walk.locate_next(walk.list))) {
        if (rc->class_rec->isDataStage()) rc->decreaseVirtualResourcesByRequirements(dstg_before, dstg_after);
        else rc->decreaseVirtualResourcesByRequirements(before, after);
    }

    ResourceAmount<int>* free = freeMachines();
    if (!free) return;
    for (int s = first; s <= last; s++) {
        int i = s - first;
        // Only the first use in a space takes the machine out of the count. With max_starters 4,
        // going from 4 free to 2 removes it once; going on from 2 to 1 changes nothing.
        if (before[i] == max_starters && after[i] < max_starters) free->decreaseVirtual(1, s, s);
    }
}

// Takes the staged amounts for real, which also reaches the projected spaces, so both kinds of
// value are compared before and after.
void cmMachine::decreaseRealResourcesByRequirements(_cm_machine_type type) {
    switch (type) {
    case CM_SCHEDD_MACHINE:
        steps_scheduled.decreaseRealResourcesByRequirements();
        return;
    case CM_RESERVED_MACHINE:
        reservation_use.decreaseRealResourcesByRequirements();
        return;
    case CM_EXECUTION_MACHINE:
        break;
    default:
        return;
    }
    steps_running.decreaseRealResourcesByRequirements();
    exclusive_use.decreaseRealResourcesByRequirements();
    // Entry 0 is the real value, entries 1.. the spaces from 0 (not from the range's first)
    // to the range's last, as the real change reaches them all.
    int last = virtual_spaces().last;
    std::vector<int> before, dstg_before, after, dstg_after;
    freeInitiatorsReal(before, max_starters, tasks_running, last);
    freeInitiatorsReal(dstg_before, dstg_max_starters, dstg_tasks_running, last);
    tasks_running.decreaseRealResourcesByRequirements();
    dstg_tasks_running.decreaseRealResourcesByRequirements();
    freeInitiatorsReal(after, max_starters, tasks_running, last);
    freeInitiatorsReal(dstg_after, dstg_max_starters, dstg_tasks_running, last);

    BTreePath<RunClassRec, char> walk(&runclasses);
    for (RunClassRec* rc = static_cast<RunClassRec*>(walk.locate_first(walk.list)); rc;
         rc = static_cast<RunClassRec*>(walk.locate_next(walk.list))) {
        if (rc->class_rec->isDataStage()) rc->decreaseRealResourcesByRequirements(dstg_before, dstg_after);
        else rc->decreaseRealResourcesByRequirements(before, after);
    }

    ResourceAmount<int>* free = freeMachines();
    if (!free) return;
    // The real value and each space are judged apart, because one may leave the wholly free state
    // while another left it earlier. With max_starters 4, real 3 to 2 changes nothing, while a
    // space going 4 to 3 still loses the machine.
    if (before[0] == max_starters && after[0] < max_starters) free->decreaseReal(1, -1);
    for (int s = 0; s <= last; s++) {
        if (before[s + 1] == max_starters && after[s + 1] < max_starters) free->decreaseVirtual(1, s, s);
    }
}

// Adds up what the adapters can offer until `need` is met; without a request or adapters the
// answer is 0.
int cmMachine::checkAffinityAdapterUsage(AdapterReq* req, int need, const std::list<GnAggregateAdapter*>& adapters,
                                         int a, int b) const {
    if (!req || adapters.empty()) return 0;
    int found = 0;
    for (GnAggregateAdapter* adapter : adapters) {
        // Each adapter is asked for the full need, not for what is still missing, so the sum may
        // pass it: need 4 with answers 3 and 3 returns 6. Callers should compare with `need`, not
        // expect equality.
        found += adapter->check_affinity_usage(req, need, b, adapter, a);
        if (found >= need) break;
    }
    return found;
}

int cmMachine::hasAdapter(GnAdapter* adapter) {
    // An adapter record is the adapter itself: the machine has it when it lists that record.
    UiList<GnAdapter>::cursor_t c = nullptr;
    // The comparison is by address. A null `adapter` is never found, as the loop ends at the first
    // null.
    for (GnAdapter* own = adapterList().next(c); own; own = adapterList().next(c)) {
        if (own == adapter) return 1;
    }
    return 0;
}
