// The backfill placements of a step that asks for tasks rather than nodes: packing (blocking
// unlimited) fills the machines with the most free task slots first; blocking deals the tasks
// out in blocks of the step's blocking factor, at most one block per machine in each sweep, and
// puts the tasks left over as one smaller block last. Both place only the step's first node,
// whose minimum holds the step's task count, and share the walk, the reservation tests and the
// machine-group cache of the placement by nodes (HardByNodes.cpp) as well as the capacity
// verdict of one machine below.
//
// Locks and references as in HardByNodes.cpp: machine locks shared, one at a time in walk
// order; globalMachineGroup_lock for reading only while the caches are reset. Every allocation
// a call makes is given back or handed to the attempt's run list before the call returns; the
// blocking table's allocations are all given back at its end.

#include <algorithm>
#include <new>
#include <vector>

#include "cm/backfill/Hard.h"
#include "cm/model/cmMachine.h"
#include "cm/model/cmMachineGroup.h"
#include "cm/model/cmReservation.h"
#include "cm/model/cmShared.h"
#include "cm/model/cmStep.h"
#include "cm/sched/Accumulator.h"
#include "cm/sched/Machine_Allocation.h"
#include "cm/sched/Machine_Tasks.h"
#include "job/Node.h"
#include "job/StepScheduleResult.h"
#include "job/StepVars.h"
#include "log/gnexcept.h"

namespace {

constexpr const char* kByPacking = "int Hard::schedule_by_packing(cmStep*, Accumulator*, uint64_t, int)";
constexpr const char* kByBlocking = "int Hard::schedule_by_blocking(cmStep*, Accumulator*, uint64_t, int)";
constexpr int kNoVerdict = -255;

Node* first_node(cmStep* step) {
    UiLink<Node>* c = nullptr;
    return step->nodes().next(c);
}

// The step's task count: a task-placed step keeps it in its first node's minimum.
int task_count_of(Node* first) { return first ? first->minInstances() : 0; }

// Node 0's candidates; none when the map has no entry for it.
BitVector candidates_of(cmStep* step, int width) {
    BitVector out(width, 0);
    if (step->step_vector.size() > 0 && step->step_vector[0]) out |= *step->step_vector[0];
    return out;
}

bool is_scale_across(cmStep* step) {
    return step->stepVars() && (step->stepVars()->flags & StepVars::SCALE_ACROSS) != 0;
}

void mark(BitVector*& v, int number) {
    if (!v) v = new BitVector(number + 1, 0);
    v->set(number);
}

void scrub(Accumulator* acc) {
    auto f = [](Machine_Allocation* a) { a->scrubUsages(); };
    acc->traverseMachineAllocations(f);
}

// The capacity verdict of one machine for the first node: the group's cached verdict when the
// machine may share it, with `mode` 1 the candidate map's task count, else the free-slot checks.
struct Verdict {
    int rc = 0;
    int slots = 0;
    bool share = false;   // the machine may take or feed its group's verdict
    bool cached = false;  // the verdict was taken from the group
};

Verdict evaluate(Hard& hard, cmStep* step, Node* first, Machine_Allocation* a, int reuse, int mode,
                 const char* tag) {
    cmMachine* m = a->machine;
    Verdict v;
    v.share = Hard::mayShareGroupResult(step, m);
    cmMachineGroup* g = m->machine_group;
    if (v.share && !g->sampleRcs.empty() && g->sampleRcs[0] != kNoVerdict && !g->sampleMachAllocs.empty() &&
        g->sampleMachAllocs[0]) {
        const Machine_Allocation* sample = static_cast<Machine_Allocation*>(g->sampleMachAllocs[0]);
        v.rc = g->sampleRcs[0];
        v.slots = g->free_machine_slots;
        v.cached = true;
        a->free_slots = sample->free_slots;
        a->runs = sample->runs;
        a->pref_level = sample->pref_level;
        dprintfx(D_SCHED, "%s: pick from mg %s, sampleMachAllocs[-] ==> %s, rc = %d, free_machine_slots = %d\n", tag,
                 g->name.c_str(), m->name().c_str(), v.rc, v.slots);
    }
    if (mode == 1) {
        // The map keeps a machine's task count, or a negative reason code, under its number.
        const int count = step->machine_reasons[m->machineIndex()];
        v.slots = count > 0 ? count : 0;
        v.rc = 0;
    } else if (!v.cached) {
        v.slots = 0;
        v.rc = hard.get_free_machine_slots(step, first, a, v.slots, reuse == 1);
    }
    return v;
}

// Marks the verdict in the attempt's bit vectors: codes 0 and 1 reusable for node 0, -2 unusable.
void mark_verdict(cmStep* step, Accumulator* acc, cmMachine* m, int rc) {
    if (rc == 0 || rc == 1) {
        dprintfx(D_SCHED, "Machine %s is marked reusable for step %s.\n", m->name().c_str(), step->id().c_str());
        mark(acc->reusable[0], m->machineIndex());
    } else if (rc == -2) {
        mark(acc->unusable, m->machineIndex());
    }
}

// A verdict worked out here (not taken from the group) becomes the group's, whatever it is.
void feed(const Verdict& v, Machine_Allocation* a, std::vector<cmMachineGroup*>& selected, const char* tag) {
    if (v.cached || !v.share) return;
    cmMachineGroup* g = a->machine->machine_group;
    dprintfx(D_SCHED, "%s: save to   mg %s, sampleMachAllocs[-] <== %s, rc = %d, free_machine_slots = %d\n", tag,
             g->name.c_str(), a->machine->name().c_str(), v.rc, v.slots);
    g->free_machine_slots = v.slots;
    Hard::saveToGroup(g, 0, a, v.rc, selected, tag);
}

// The end of a placement that did not place every task: the global result, then 1 when node 0
// has a reusable machine, else -1.
int shortage(Accumulator* acc, const char* format, const char* sid, int placed, int tasks, const char* tag) {
    StepScheduleResult::storeGlobalScheduleResult(714, format, "satisfied task instances", sid, placed, tasks);
    const bool any = acc->reusable.size() > 0 && acc->reusable[0] && acc->reusable[0]->ones() > 0;
    dprintfx(D_SCHED, "%s: Node %d has %s reusable machines, requires 1 as minimal.\n", tag, 0, any ? "  " : "NO");
    if (any) return 1;
    dprintfx(D_SCHED | D_ERROR, "\tNo need to try next fabric.\n");
    return -1;
}

// What both strategies set up before their walks (the first node's requirement states, the
// machine path, the bound reservation, the group caches cut to one entry) and give back after
// them.
struct Walk {
    Walk(cmStep* step, int mode, int width, const char* caller)
        : path(cmShared::thecm->useMachinePath(mode == 1)),
          res(step->getCurrentReservation()),
          test_overlap(mode != 1 && cmShared::thecm->global_reservation_path.count() > 0),
          candidates(candidates_of(step, width)) {
        Hard::resetRequirementStates(step, true);
        Hard::resetMachineGroupCaches(1, caller);
    }
    // The bound reservation's reference, once the walks are done.
    void releaseReservation() {
        if (res) res->rel_ref(nullptr);
        res = nullptr;
    }
    // The caches this call filled, and the CPU usages beyond each allocation's tasks.
    void finish(Accumulator* acc, const char* tag) {
        Hard::cleanSelectedGroups(selected, tag);
        scrub(acc);
    }

    BTreeManager<cmMachine, cmMachine>& path;
    cmReservation* res;
    const bool test_overlap;
    const BitVector candidates;
    std::vector<cmMachineGroup*> selected;
};

}  // namespace

int Hard::schedule_by_packing(cmStep* step, Accumulator* acc, uint64_t, int mode) {
    dprintfx(D_TRACE, "schedule_by_packing: Entered\n");
    const char* sid = step->id().c_str();
    Node* first = first_node(step);
    const int tasks = task_count_of(first);
    string reason;

    Walk walk(step, mode, NumberOfBits, kByPacking);
    cmReservation* res = walk.res;
    const bool test_overlap = walk.test_overlap;

    // Every candidate once; those with free slots enter the list, most slots first.
    Machine_Tasks* list = nullptr;
    auto examine = [&](cmMachine* m) -> int {
        if (!first) return 0;
        const int number = m->machineIndex();
        StepScheduleResult::setupMachineScheduleResult(m->name());
        if (test_overlap && overlapsReservation(step, m, reason, "schedule_by_packing")) return 0;
        if (outsideFirmReservation(step, res, m, reason, "schedule_by_packing")) return 0;
        const int r = reuse_check(step, acc, 0, m);
        if (r != 0 && r != 1) return 0;
        Machine_Allocation* a = new (std::nothrow) Machine_Allocation;
        if (!a) GN_EXCEPT("No storage for a Machine_Allocation.");
        a->get_ref(kByPacking);
        a->machine = m;
        const Verdict v = evaluate(*this, step, first, a, r, mode, "by_packing");
        mark_verdict(step, acc, m, v.rc);
        bool listed = false;
        if (v.rc == 0) {
            dprintfx(D_SCHED | D_RESERVATION,
                     "AR: schedule_by_packing: Machine %s [%d] has %d max possible free task slots, %d max cluster "
                     "tasks, %d accumulated tasks.\n",
                     m->name().c_str(), number, v.slots, step->max_tasks_bound, acc->taskCount());
            StepScheduleResult::storeMachineTasksMet(v.slots);
            if (v.slots >= 1) {
                a->free_slots = v.slots;
                Machine_Tasks* entry = new Machine_Tasks;
                entry->tasks = v.slots;
                entry->allocation = a;
                entry->order_insert(&list);
                listed = true;
            }
        }
        feed(v, a, walk.selected, "by_packing");
        if (!listed) a->rel_ref(kByPacking);
        return 0;
    };
    walkMachines(walk.path, walk.candidates, kByPacking, examine);

    walk.releaseReservation();

    // The tasks go from the head of the list; the list's reference passes to the run list for
    // each machine that takes tasks.
    acc->master = 0;
    acc->workers = tasks;
    int still = std::min(tasks, step->max_tasks_bound);
    for (Machine_Tasks* e = list; e && still > 0; e = e->next) {
        Machine_Allocation* a = e->allocation;
        const int n = std::min(e->tasks, still);
        a->runs = n;
        acc->incrementTaskCount(n);
        acc->runlist[0].insert_last(a);
        e->allocation = nullptr;
        acc->workers -= n;
        still -= n;
        dprintfx(D_SCHED, "Machine %s[%d] assigned %d tasks, tasks remaining = %d, remaining actual = %d\n",
                 a->machine->name().c_str(), a->machine->machineIndex(), n, acc->workers, still);
    }
    if (list) list->delete_list();

    walk.finish(acc, "by_packing");

    const int placed = tasks - acc->workers;
    dprintfx(D_SCHED, "schedule_by_packing: Step %s can start %d tasks, still needed %d\n", sid, placed, tasks);
    if (acc->workers <= 0) {
        dprintfx(D_TRACE, "schedule_by_packing: Exiting(%d)\n", 1);
        return 0;
    }
    addReason(reason, "Not enough resources to run all tasks.\n");
    dprintfx(D_SCHED, "schedule_by_packing: %s", reason.c_str());
    const int rc = shortage(acc, "Not enough %s to start step %s completely, available = %d, needed = %d\n", sid,
                            placed, tasks, "by_packing");
    dprintfx(D_TRACE, "schedule_by_packing: Exiting(%d)\n", rc == 1 ? 2 : 3);
    return rc;
}

int Hard::schedule_by_blocking(cmStep* step, Accumulator* acc, uint64_t, int mode) {
    dprintfx(D_TRACE, "schedule_by_blocking: Entered\n");
    const char* sid = step->id().c_str();
    Node* first = first_node(step);
    const int tasks = task_count_of(first);
    string reason;

    // The factor divides the task count below: a step with none cannot be placed by blocks.
    int factor = step->stepVars() ? step->stepVars()->blocking_factor : 0;
    if (factor < 1) {
        addReason(reason, "Step %s has an invalid blocking factor %d.\n", sid, factor);
        dprintfx(D_SCHED | D_ERROR, "schedule_by_blocking: %s", reason.c_str());
        StepScheduleResult::storeGlobalScheduleResult(714, "Step %s has an invalid blocking factor %d.\n", sid, factor);
        dprintfx(D_TRACE, "schedule_by_blocking: Exiting(%d)\n", 1);
        return -1;
    }

    // The table, by machine number: free slots and tasks so far of each machine.
    std::vector<Machine_Allocation*> table(static_cast<size_t>(NumberOfBits), nullptr);
    for (Machine_Allocation*& t : table) {
        t = new (std::nothrow) Machine_Allocation;
        if (!t) GN_EXCEPT("No storage for a Machine_Allocation.");
        t->get_ref("initial");
    }
    auto entry = [&](cmMachine* m) -> Machine_Allocation* {
        const size_t i = static_cast<size_t>(m->machineIndex());
        return i < table.size() ? table[i] : nullptr;
    };

    acc->master = 0;
    acc->workers = tasks;
    int remainder = tasks % factor;
    dprintfx(D_SCHED, "schedule_by_blocking: Step %s has blocking factor = %d, tasks = %d, remainder=%d\n", sid,
             factor, tasks, remainder);

    Walk walk(step, mode, NumberOfBits, kByBlocking);
    cmReservation* res = walk.res;
    const bool test_overlap = walk.test_overlap;

    // The capacity checks, once per machine however many sweeps follow.
    auto capacity = [&](cmMachine* m) -> int {
        const int number = m->machineIndex();
        StepScheduleResult::setupMachineScheduleResult(m->name());
        Machine_Allocation* t = entry(m);
        if (!t || !first) return 0;
        t->machine = m;
        t->free_slots = 0;
        t->runs = 0;
        const int r = notInFirmReservation(step, res, m) ? -1 : reuse_check(step, acc, 0, m);
        if (r != 0 && r != 1) return 0;
        const Verdict v = evaluate(*this, step, first, t, r, mode, "by_blocking");
        mark_verdict(step, acc, m, v.rc);
        if (v.rc == 0) {
            StepScheduleResult::storeMachineTasksMet(v.slots);
            t->free_slots = v.slots;
            dprintfx(D_SCHED | D_RESERVATION, "AR: schedule_by_blocking: Machine %s [%d] has %d free task slots\n",
                     m->name().c_str(), number, v.slots);
        } else {
            t->free_slots = 0;
        }
        t->runs = 0;
        feed(v, t, walk.selected, "by_blocking");
        return 0;
    };
    walkMachines(walk.path, walk.candidates, kByBlocking, capacity);

    // Sweeps of at most one block per machine while the last sweep placed one.
    bool remainder_mode = false;
    int blocks = 0;
    auto sweep = [&](cmMachine* m) -> int {
        const int number = m->machineIndex();
        Machine_Allocation* t = entry(m);
        if (!t) return 0;
        if (outsideFirmReservation(step, res, m, reason, "schedule_by_blocking")) return 0;
        if (test_overlap && overlapsReservation(step, m, reason, "schedule_by_blocking")) return 0;
        if (acc->workers < factor) factor = acc->workers;
        dprintfx(D_SCHED,
                 "schedule_by_blocking : Consider machine %s, index = %d, max_tasks_on_machine = %d, "
                 "max_tasks_on_cluster[ideal/virtual] = %d/%d, tasks_assigned_on_machine = %d, "
                 "tasks_assigned_on_cluster = %d, blocking_factor = %d, remainder = %d\n",
                 m->name().c_str(), number, t->free_slots, step->max_cluster_tasks, step->max_tasks_bound, t->runs,
                 acc->taskCount(), factor, remainder);
        const int room = std::min(t->free_slots - t->runs, step->max_tasks_bound - acc->taskCount());
        if (room < factor) return 0;
        int block = factor;
        if (remainder == factor) {
            dprintfx(D_SCHED, "schedule_by_blocking : Assigning remainder block of %d tasks to machine %s, index = %d\n",
                     remainder, m->name().c_str(), number);
            block = remainder;
            remainder = 0;
        }
        t->runs += block;
        Machine_Allocation* placed = nullptr;
        UiLink<Machine_Allocation>* c = nullptr;
        while (Machine_Allocation* a = acc->runlist[0].next(c))
            if (a->machine == m) {
                placed = a;
                break;
            }
        if (placed) {
            placed->runs += block;
            acc->incrementTaskCount(block);
            dprintfx(D_SCHED, "schedule_by_blocking: Subsequent block assignment of %d more tasks of Step %s to machine %s\n",
                     block, sid, m->name().c_str());
        } else {
            placed = new (std::nothrow) Machine_Allocation;
            if (!placed) GN_EXCEPT("No storage for a Machine_Allocation.");
            placed->get_ref(kByBlocking);
            *placed = *t;
            placed->swapAdpAllocations(t->adapter_allocations);
            placed->runs = block;
            acc->incrementTaskCount(block);
            acc->runlist[0].insert_last(placed);
            dprintfx(D_SCHED, "schedule_by_blocking: First block assignment of %d tasks of Step %s to machine %s\n",
                     block, sid, m->name().c_str());
        }
        acc->workers -= block;
        blocks++;
        dprintfx(D_SCHED, "Machine %s[%d] assigned %d tasks, machine_total = %d, tasks remaining = %d\n",
                 m->name().c_str(), number, block, placed->runs, acc->workers);
        if (remainder_mode) return 2;
        return acc->workers <= 0 ? 1 : 0;
    };
    for (;;) {
        if (acc->workers <= 0) break;
        blocks = 0;
        walkMachines(walk.path, walk.candidates, kByBlocking, sweep);
        if (remainder_mode) break;
        if (blocks > 0) continue;
        if (is_scale_across(step) && factor > remainder && remainder > 0) {
            dprintfx(D_SCHED, "SA: schedule_by_blocking : could not find any block, try remainder for SA job.\n");
            factor = remainder;
            remainder_mode = true;
            continue;
        }
        break;
    }

    walk.releaseReservation();
    for (Machine_Allocation*& t : table) {
        t->rel_ref("out");
        t = nullptr;
    }
    table.clear();
    walk.finish(acc, "by_blocking");

    const int placed = tasks - acc->workers;
    dprintfx(D_SCHED, "schedule_by_blocking: Step %s can start %d tasks, needed %d\n", sid, placed, tasks);
    if (acc->workers <= 0) {
        dprintfx(D_TRACE, "schedule_by_blocking: Exiting(%d)\n", 2);
        return 0;
    }
    const int rc = shortage(acc, "Not enough %s to start the complete step %s, available = %d, needed = %d\n", sid,
                            placed, tasks, "by_blocking");
    dprintfx(D_TRACE, "schedule_by_blocking: Exiting(%d)\n", rc == 1 ? 3 : 4);
    return rc;
}
