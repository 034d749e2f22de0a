// cmMachine: the machine's side of the preemption tracker's two-step changes. A step's amounts
// are first staged on the counters it touches (their requirements), then applied to the
// projected values of the current range of virtual spaces or to the real values. The machine
// also keeps the scheduler's count of completely free machines in step: a machine counts in a
// space while none of its regular initiators is in use there.
//
// No lock is taken here: the tracker holds the machines' locks around every change.

#include <list>
#include <vector>

#include "cm/model/ClassRec.h"
#include "cm/model/RunClassRec.h"
#include "cm/model/cmShared.h"
#include "cm/model/cmMachine.h"
#include "cm/model/cmStep.h"
#include "job/GnAggregateAdapter.h"
#include "job/VirtualSpaces.h"

namespace {

ResourceAmount<int>* freeMachines() {
    return cmShared::thecm ? cmShared::thecm->freeMachines() : nullptr;
}

// The machine's free initiators, regular and data-staging, before and after a change: one entry
// per space of a range, or (the real form) the real value and then spaces 0..last.
struct FreeInitiators {
    std::vector<int> before, dstg_before, after, dstg_after;

    static void spaces(std::vector<int>& out, int max, const ResourceAmount<int>& used, int first, int last) {
        out.clear();
        if (last >= first) out.reserve(static_cast<size_t>(last - first + 1));
        for (int s = first; s <= last; s++) out.push_back(max - used.getVirtual(s));
    }
    static void real(std::vector<int>& out, int max, const ResourceAmount<int>& used, int last) {
        out.clear();
        out.reserve(static_cast<size_t>(last >= 0 ? last + 2 : 1));
        out.push_back(max - used.getReal());
        for (int s = 0; s <= last; s++) out.push_back(max - used.getVirtual(s));
    }
    // Records the values before (after = false) or after the change.
    void record(cmMachine& m, bool now, int first, int last, bool after_change) {
        std::vector<int>& reg = after_change ? after : before;
        std::vector<int>& dstg = after_change ? dstg_after : dstg_before;
        if (now) {
            real(reg, m.max_starters, m.tasks_running, last);
            real(dstg, m.dstg_max_starters, m.dstg_tasks_running, last);
        } else {
            spaces(reg, m.max_starters, m.tasks_running, first, last);
            spaces(dstg, m.dstg_max_starters, m.dstg_tasks_running, first, last);
        }
    }
    // Hands every run class of the machine, in tree order, the vectors of its class's kind.
    void applyToRunClasses(BTree& runclasses, void (RunClassRec::*apply)(std::vector<int>&, std::vector<int>&)) {
        BTreePath<RunClassRec, char> walk(&runclasses);
        for (RunClassRec* rc = static_cast<RunClassRec*>(walk.locate_first(walk.list)); rc;
             rc = static_cast<RunClassRec*>(walk.locate_next(walk.list))) {
            if (rc->class_rec->isDataStage()) (rc->*apply)(dstg_before, dstg_after);
            else (rc->*apply)(before, after);
        }
    }
};

// The counter that moves in the job-queue and reservation roles; null for the execution role.
// `known` is false for a role that changes nothing.
ResourceAmount<int>* roleCounter(cmMachine& m, _cm_machine_type type, bool& known) {
    known = true;
    switch (type) {
    case CM_SCHEDD_MACHINE: return &m.steps_scheduled;
    case CM_RESERVED_MACHINE: return &m.reservation_use;
    case CM_EXECUTION_MACHINE: return nullptr;
    default: known = false; return nullptr;
    }
}

}  // namespace

void cmMachine::decreaseRequirementsOnResources(_cm_machine_type type, cmStep* step, int tasks, int exclusive,
                                                cmStep* other, int dstg_tasks) {
    switch (type) {
    case CM_SCHEDD_MACHINE:
        steps_scheduled.decreaseRequirement(1);
        return;
    case CM_RESERVED_MACHINE:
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
    if (step && other && step->class_rec == other->class_rec && step->class_rec) {
        RunClassRec* rc = get_runclass(step->class_rec);
        if (rc) rc->count.decreaseRequirement(rc->class_rec->isDataStage() ? dstg_tasks : tasks);
    }
}

void cmMachine::increaseVirtualResourcesByRequirements(_cm_machine_type type) {
    bool known;
    if (ResourceAmount<int>* c = roleCounter(*this, type, known)) c->increaseVirtualResourcesByRequirements();
    if (!known || type != CM_EXECUTION_MACHINE) return;
    steps_running.increaseVirtualResourcesByRequirements();
    int first = virtual_spaces().first, last = virtual_spaces().last;
    FreeInitiators fi;
    fi.record(*this, false, first, last, false);
    tasks_running.increaseVirtualResourcesByRequirements();
    dstg_tasks_running.increaseVirtualResourcesByRequirements();
    fi.record(*this, false, first, last, true);
    exclusive_use.increaseVirtualResourcesByRequirements();
    fi.applyToRunClasses(runclasses, &RunClassRec::increaseVirtualResourcesByRequirements);

    // The machine has become completely free in a space.
    ResourceAmount<int>* free = freeMachines();
    for (int s = first; free && s <= last; s++) {
        if (fi.before[s - first] < max_starters && fi.after[s - first] == max_starters) free->increaseVirtual(1, s, s);
    }
}

void cmMachine::decreaseVirtualResourcesByRequirements(_cm_machine_type type) {
    bool known;
    if (ResourceAmount<int>* c = roleCounter(*this, type, known)) c->decreaseVirtualResourcesByRequirements();
    if (!known || type != CM_EXECUTION_MACHINE) return;
    steps_running.decreaseVirtualResourcesByRequirements();
    exclusive_use.decreaseVirtualResourcesByRequirements();
    int first = virtual_spaces().first, last = virtual_spaces().last;
    FreeInitiators fi;
    fi.record(*this, false, first, last, false);
    tasks_running.decreaseVirtualResourcesByRequirements();
    dstg_tasks_running.decreaseVirtualResourcesByRequirements();
    fi.record(*this, false, first, last, true);
    fi.applyToRunClasses(runclasses, &RunClassRec::decreaseVirtualResourcesByRequirements);

    // The machine has stopped being completely free in a space.
    ResourceAmount<int>* free = freeMachines();
    for (int s = first; free && s <= last; s++) {
        if (fi.before[s - first] == max_starters && fi.after[s - first] < max_starters) free->decreaseVirtual(1, s, s);
    }
}

void cmMachine::decreaseRealResourcesByRequirements(_cm_machine_type type) {
    bool known;
    if (ResourceAmount<int>* c = roleCounter(*this, type, known)) c->decreaseRealResourcesByRequirements();
    if (!known || type != CM_EXECUTION_MACHINE) return;
    steps_running.decreaseRealResourcesByRequirements();
    exclusive_use.decreaseRealResourcesByRequirements();
    // Entry 0 is the real value, entries 1.. the spaces from 0 (not from the range's first) to
    // the range's last, as the real change reaches them all.
    int last = virtual_spaces().last;
    FreeInitiators fi;
    fi.record(*this, true, 0, last, false);
    tasks_running.decreaseRealResourcesByRequirements();
    dstg_tasks_running.decreaseRealResourcesByRequirements();
    fi.record(*this, true, 0, last, true);
    fi.applyToRunClasses(runclasses, &RunClassRec::decreaseRealResourcesByRequirements);

    ResourceAmount<int>* free = freeMachines();
    if (!free) return;
    if (fi.before[0] == max_starters && fi.after[0] < max_starters) free->decreaseReal(1, -1);
    for (int s = 0; s <= last; s++) {
        if (fi.before[s + 1] == max_starters && fi.after[s + 1] < max_starters) free->decreaseVirtual(1, s, s);
    }
}

int cmMachine::checkAffinityAdapterUsage(AdapterReq* req, int need, const std::list<GnAggregateAdapter*>& adapters,
                                         int a, int b) const {
    if (!req || adapters.empty()) return 0;
    int found = 0;
    for (GnAggregateAdapter* adapter : adapters) {
        found += adapter->check_affinity_usage(req, need, b, adapter, a);
        if (found >= need) break;
    }
    return found;
}

int cmMachine::hasAdapter(GnAdapter* adapter) {
    // An adapter record is the adapter itself: the machine has it when it lists that record.
    UiList<GnAdapter>::cursor_t c = nullptr;
    for (GnAdapter* own = adapterList().next(c); own; own = adapterList().next(c)) {
        if (own == adapter) return 1;
    }
    return 0;
}
