// The backfill placements' node preference and machine reuse: the examination history of the
// machines per node, the key-0 candidate slots of the rows below the top row and their move into
// the run lists, and the fill of the run lists from the reserve lists.
//
// References: every slot and every list entry made here takes one reference on its allocation,
// with the label of the function that makes it; a slot gives its reference back when it is freed
// (cm/sched/Slot.h), a list entry when the accumulator goes. An entry moved from a reserve to a
// run list keeps its reference; the duplicate of a moved machine taken out of a later node's
// reserve is released with the mover's label.

#include <new>
#include <vector>

#include "cm/backfill/Hard.h"
#include "cm/model/cmMachine.h"
#include "cm/model/cmStep.h"
#include "cm/sched/Accumulator.h"
#include "cm/sched/Machine_Allocation.h"
#include "cm/sched/Slot.h"
#include "job/Node.h"
#include "log/dprintf.h"
#include "log/gnexcept.h"

namespace {

constexpr const char* kSecondary = "int Hard::process_secondary_nodes(cmStep*, Accumulator*, Machine_Allocation*, int, int)";
constexpr const char* kTopRow = "int Hard::move_top_row_down(cmStep*, Accumulator*, int&)";
constexpr const char* kPreference = "int Hard::preference_nodes(cmStep*, Accumulator*, int)";
constexpr const char* kGeometry = "int Hard::preference_nodes_for_tg(cmStep*, Accumulator*)";

typedef UiList<Machine_Allocation> AllocationList;

// The rows the step's row table really holds: one per node, never past the table.
int row_count(cmStep* step, const std::vector<Node*>& nodes) {
    int rows = static_cast<int>(nodes.size());
    return step->node_order.size() < rows ? step->node_order.size() : rows;
}

// The node index of row r, or -1 when the row names a node that the step, or the attempt's
// per-node arrays, do not have.
int node_of_row(cmStep* step, Accumulator* acc, const std::vector<Node*>& nodes, int r) {
    const Vector<int>& order = step->node_order;
    int n = order[r];
    if (n < 0 || n >= static_cast<int>(nodes.size()) || n >= acc->max_nodes) return -1;
    return n;
}

// The step has PREFERENCES: its first node carries a preference expression.
bool has_preferences(const std::vector<Node*>& nodes) { return !nodes.empty() && nodes[0]->preference_count != 0; }

// The entries of node n's run list; a node beyond the attempt's per-node arrays holds nothing.
int run_count(Accumulator* acc, int n) { return n < acc->max_nodes ? acc->runlist[n].count : 0; }

const char* machine_name(cmMachine* m) { return m ? m->name().c_str() : ""; }

// The slot's allocation, or a new one for the slot's machine when it has none, with one new
// reference taken under `label` for the list entry it is to become.
Machine_Allocation* entry_for(Slot* s, const char* label) {
    Machine_Allocation* a = s->allocation;
    if (a == nullptr) {
        a = new (std::nothrow) Machine_Allocation;
        if (a == nullptr) GN_EXCEPT("No storage for a Machine_Allocation.");
        a->machine = s->machine;
    }
    a->get_ref(label);
    return a;
}

// The first reserve entry that names a machine, with `c` on it; null when there is none.
Machine_Allocation* first_with_machine(AllocationList& list, AllocationList::cursor_t& c) {
    c = nullptr;
    while (Machine_Allocation* a = list.next(c))
        if (a->machine) return a;
    return nullptr;
}

// The row at which the machine went into the common reserve; 0 for one never recorded there.
int reserve_row(const Vector<int>& seq, int machine) {
    return machine >= 0 && machine < seq.size() ? seq[machine] : 0;
}

// Moves the reserve entry under `c` of node i to the end of its run list (with its reference),
// counts the node's tasks, and takes the same machine out of the reserve of every later node,
// giving back the reference of the entry taken out.
void take_from_reserve(Accumulator* acc, const std::vector<Node*>& nodes, int i, AllocationList::cursor_t& c,
                       Machine_Allocation* a) {
    acc->non_pref_list[i].delete_next(c);
    acc->runlist[i].insert_last(a);
    acc->task_count += nodes[i]->initiatorCount(0);
    int last = static_cast<int>(nodes.size()) < acc->max_nodes ? static_cast<int>(nodes.size()) : acc->max_nodes;
    for (int j = i + 1; j < last; j++) {
        AllocationList& later = acc->non_pref_list[j];
        AllocationList::cursor_t at = nullptr;
        while (Machine_Allocation* d = later.next(at)) {
            if (d->machine == nullptr || d->machine != a->machine) continue;
            later.delete_next(at);
            d->rel_ref(kPreference);
            break;
        }
    }
}

char mark(const BitVector* map, int bit) { return map && map->test(bit) ? 'X' : '-'; }

void log_preference_sizes(cmStep* step, Accumulator* acc, const std::vector<Node*>& nodes, int i) {
    int reserve = i < acc->max_nodes ? acc->non_pref_list[i].count : 0;
    dprintfx(D_RESERVATION,
             "AR: Hard::preference_nodes: step %s: non_pref_list[%d].size()=%d, run_list[%d].size()=%d, "
             "cm_step->theNode(%d)->minInstances()=%d\n",
             step->id().c_str(), i, reserve, i, run_count(acc, i), i, nodes[i]->minInstances());
}

}  // namespace

int Hard::reuse_check(cmStep* step, Accumulator* acc, int node, cmMachine* machine) {
    const int m = machine->machineIndex();
    const bool known = node >= 0 && node < acc->max_nodes;
    BitVector* checked = known ? acc->checkHistory[node] : nullptr;
    BitVector* again = known ? acc->reusable[node] : nullptr;
    dprintfx(D_FULLDEBUG,
             "Machine %d %s bit map state: < unusable, checkHistory[%d], reusable[%d] > = [%c,%c,%c]  for step %s\n", m,
             machine_name(machine), node, node, mark(acc->unusable, m), mark(checked, m), mark(again, m),
             step->id().c_str());
    if (acc->unusable && acc->unusable->test(m)) return -2;
    if (checked && checked->test(m)) return again && again->test(m) ? 1 : -1;
    // A node the attempt has no history for cannot remember the examination.
    if (!known) return 0;
    if (checked == nullptr) checked = acc->checkHistory[node] = new BitVector(m + 1, 0);
    // Setting a bit past the map's width widens the map first.
    checked->set(m);
    dprintfx(D_SCHED, "Machine %s is marked checked for step %s\n", machine_name(machine), step->id().c_str());
    return 0;
}

int Hard::process_secondary_nodes(cmStep* step, Accumulator* acc, Machine_Allocation* allocation, int prefer,
                                  int row) {
    const char* id = step->id().c_str();
    dprintfx(D_SCHED, "Process_secondary_nodes: Step %s, master %d, worker %d, seq %d, top row %d, prefer %d\n", id,
             acc->master, acc->workers, row, acc->top_row, prefer);
    std::vector<Node*> nodes = nodesOf(step);
    const int rows = row_count(step, nodes);
    const bool master_alone = masterNodeRequired(step);
    for (int r = row < 0 ? 0 : row; r < rows; r++) {
        int n = node_of_row(step, acc, nodes, r);
        if (n < 0 || (n == 0 && master_alone)) continue;
        allocation->get_ref(kSecondary);
        Slot* s = new Slot;
        s->machine = allocation->machine;
        s->machine_number = s->machine ? s->machine->machineIndex() : 0;
        s->key = 0;
        s->prefer = prefer;
        s->allocation = allocation;
        // A node without a key-0 candidate before this one ends the rows this machine stands for.
        const bool last = acc->slots[n] == nullptr || acc->slots[n]->key != 0;
        s->order_insert(&acc->slots[n]);
        acc->num_slot[n]++;
        int cut = Slot::within_bound(&acc->slots[n], r + 1 - acc->top_row);
        acc->num_slot[n] -= cut;
        dprintfx(D_SCHED, "Process_secondary_nodes: Step %s, n %d, r %d, num_slot %d, seq %d, top row %d\n", id, n,
                 cut, acc->num_slot[n], r + 1, acc->top_row);
        if (last) break;
    }
    return 0;
}

int Hard::move_top_row_down(cmStep* step, Accumulator* acc, int& nodesToGo) {
    const char* id = step->id().c_str();
    dprintfx(D_SCHED, "Move_top_row_down: Step %s, master %d, worker %d, top row %d\n", id, acc->master, acc->workers,
             acc->top_row);
    std::vector<Node*> nodes = nodesOf(step);
    const int rows = row_count(step, nodes);
    const bool master_alone = masterNodeRequired(step);
    const bool prefers = has_preferences(nodes);
    for (int r = acc->top_row < 0 ? 0 : acc->top_row; r < rows; r++) {
        int n = node_of_row(step, acc, nodes, r);
        // The master's row and a row without a node of the step are stepped over for good.
        if (n < 0 || (n == 0 && master_alone)) {
            acc->top_row = r + 1;
            continue;
        }
        Slot* s = acc->slots[n];
        if (s == nullptr || s->key != 0) return 0;
        if (prefers && s->prefer == 0) {
            Machine_Allocation* a = entry_for(s, kTopRow);
            acc->non_pref_list[0].insert_last(a);
            acc->non_pref_seq[s->machine_number] = r;
            dprintfx(D_SCHED,
                     "Move_top_row_down: Step %s has preference - machine %s is saved in non pref. list, list size %d, "
                     "more %d, m %d\n",
                     id, machine_name(s->machine), acc->non_pref_list[0].count, r, n);
            return 0;
        }
        acc->runlist[n].insert_last(entry_for(s, kTopRow));
        acc->task_count += nodes[n]->initiatorCount(0);
        acc->top_row++;
        acc->workers--;
        nodesToGo--;
        dprintfx(D_SCHED,
                 "Move_top_row_down: Moving one row down  - Step %s node %d, master %d, worker %d, nodes_to_go %d, "
                 "more %d, top row %d\n",
                 id, n, acc->master, acc->workers, nodesToGo, r, acc->top_row);
        if (acc->master == 0 && nodesToGo == 0) return 1;
    }
    return 0;
}

int Hard::minimum_nodes(cmStep* step, Accumulator* acc) {
    std::vector<Node*> nodes = nodesOf(step);
    int short_nodes = 0;
    for (int i = 0; i < static_cast<int>(nodes.size()); i++)
        if (run_count(acc, i) < nodes[i]->minInstances()) short_nodes++;
    return short_nodes == 0 ? 0 : -1;
}

int Hard::preference_nodes(cmStep* step, Accumulator* acc, int placementArgument) {
    const char* id = step->id().c_str();
    std::vector<Node*> nodes = nodesOf(step);
    const int count = static_cast<int>(nodes.size());
    int nodesToGo = count;
    dprintfx(D_RESERVATION, "AR: Hard::preference_nodes: step %s: nodes_to_go = %d\n", id, nodesToGo);

    // Every node up to its minimum. A run list that holds its minimum already (preferred
    // machines may have filled it past that) counts as reached.
    for (int i = 0; i < count; i++) {
        log_preference_sizes(step, acc, nodes, i);
        if (i < acc->max_nodes) {
            AllocationList::cursor_t c = nullptr;
            while (acc->runlist[i].count < nodes[i]->minInstances()) {
                Machine_Allocation* a = first_with_machine(acc->non_pref_list[i], c);
                if (a == nullptr) break;
                take_from_reserve(acc, nodes, i, c, a);
            }
        }
        if (run_count(acc, i) >= nodes[i]->minInstances()) nodesToGo--;
        dprintfx(D_RESERVATION, "AR: Hard::preference_nodes: step %s: nodes_to_go = %d\n", id, nodesToGo);
    }
    if (nodesToGo != 0) return -1;

    // Then up to the maximum, within the step's task bound when the placement asks for it.
    for (int i = 0; i < count; i++) {
        log_preference_sizes(step, acc, nodes, i);
        if (i >= acc->max_nodes) continue;
        const int tasks = nodes[i]->initiatorCount(0);
        AllocationList::cursor_t c = nullptr;
        while (acc->runlist[i].count < nodes[i]->maxInstances()) {
            Machine_Allocation* a = first_with_machine(acc->non_pref_list[i], c);
            if (a == nullptr) break;
            if (placementArgument == 1 && acc->task_count + tasks > step->max_tasks_bound) {
                dprintfx(D_SCHED | D_RESERVATION,
                         "AR: Hard::preference_nodes: assigned_tasks(%d) exceeded max_cluster_tasks_virtual(%d).\n",
                         acc->task_count + tasks, step->max_tasks_bound);
                break;
            }
            take_from_reserve(acc, nodes, i, c, a);
        }
    }
    return 0;
}

int Hard::preference_nodes_for_tg(cmStep* step, Accumulator* acc) {
    const char* id = step->id().c_str();
    std::vector<Node*> nodes = nodesOf(step);
    const int rows = row_count(step, nodes);
    int nodesToGo = static_cast<int>(nodes.size());
    dprintfx(D_SCHED, "preference_nodes_for_tg: - Step %s, nodes_to_go %d\n", id, nodesToGo);
    bool fromSlots = true;
    for (int r = 0; r < rows && nodesToGo > 0; r++) {
        int n = node_of_row(step, acc, nodes, r);
        if (n < 0) continue;
        const int minimum = nodes[n]->minInstances();
        AllocationList& run = acc->runlist[n];
        // The common reserve; a valid row means the attempt has node index 0.
        AllocationList& reserve = acc->non_pref_list[0];
        // A row placed already counts as reached; one placed beyond its minimum ends the use of
        // the slots for the rows after it.
        if (run.count >= minimum) {
            nodesToGo--;
            if (run.count > minimum) fromSlots = false;
            continue;
        }
        dprintfx(D_SCHED, "preference_nodes_for_tg: - Step %s, seq %d, n %d, nodes_to_go %d, non_pref_list size %d\n",
                 id, r, n, nodesToGo, reserve.count);
        Slot* s = acc->slots[n];
        if (fromSlots && s != nullptr && s->key == 0) {
            run.insert_last(entry_for(s, kGeometry));
            acc->task_count += nodes[n]->initiatorCount(0);
            acc->workers--;
            if (run.count >= minimum) nodesToGo--;
            dprintfx(D_SCHED,
                     "preference_nodes_for_tg : get node from slot - Step %s node %d, worker %d, nodes_to_go %d\n", id, n,
                     acc->workers, nodesToGo);
            continue;
        }
        if (reserve.count == 0) return -1;
        AllocationList::cursor_t c = nullptr;
        for (int i = 0; Machine_Allocation* a = reserve.next(c); i++) {
            if (a->machine == nullptr) continue;
            dprintfx(D_SCHED, "preference_nodes_for_tg: - Step %s, list size %d, i %d, machine %s\n", id, reserve.count, i,
                     machine_name(a->machine));
            if (reserve_row(acc->non_pref_seq, a->machine->machineIndex()) > r) continue;
            reserve.delete_next(c);
            run.insert_last(a);
            acc->task_count += nodes[n]->initiatorCount(0);
            acc->workers--;
            break;
        }
        if (run.count >= minimum) nodesToGo--;
        else fromSlots = false;
    }
    return nodesToGo == 0 ? 0 : -1;
}
