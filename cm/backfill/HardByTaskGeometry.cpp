// The backfill placement of a step with a task geometry: each task group is one node of the
// step, and the rows of the step's geometry (cmStep::node_order, the node index of every row)
// are filled in order from the top row down. A machine that fits the top row takes it; one that
// fits a row below only joins the candidate queues, which are drained as the top row moves down.
// Under the class's master node requirement node 0 is the master and only a master-only machine
// takes it.
//
// Locks: the caller holds the step as a promotable read lock. The walk holds one machine lock
// at a time, shared; check_all_nodes runs under the lock of the machine it is offered.
//
// References: every allocation check_all_nodes makes starts with its reference, which a run
// list or reserve entry takes over; the candidate queues take their own, so the one made for
// them is given back, as is every allocation that is not kept. The bound reservation is held
// from its lookup to the end of the walk.

#include <vector>

#include "cm/backfill/Hard.h"
#include "cm/model/cmMachine.h"
#include "cm/model/cmReservation.h"
#include "cm/model/cmShared.h"
#include "cm/model/cmStep.h"
#include "cm/sched/Accumulator.h"
#include "cm/sched/Machine_Allocation.h"
#include "config/GnCluster.h"
#include "config/GnConfig.h"
#include "job/Node.h"
#include "job/StepScheduleResult.h"

namespace {

constexpr const char* kByGeometry = "int Hard::schedule_by_task_geometry(cmStep*, Accumulator*, uint64_t, int)";
constexpr const char* kCheckAll = "int Hard::check_all_nodes(cmStep*, Accumulator*, cmMachine*, int&, int)";

// The first row the machine may serve; -1 (it serves none) for a machine the step's vector map
// gave no row or does not list.
int node_qualified(cmStep* step, cmMachine* m) {
    const Vector<int>& rows = step->max_machine_tasks;
    const int number = m->machineIndex();
    return number >= 0 && number < rows.size() ? rows[number] : -1;
}

}  // namespace

int Hard::schedule_by_task_geometry(cmStep* step, Accumulator* acc, uint64_t, int mode) {
    dprintfx(D_TRACE, "schedule_by_task_geometry: Entered\n");
    const char* sid = step->id().c_str();
    std::vector<Node*> nodes = nodesOf(step);
    const int count = static_cast<int>(nodes.size());
    string reason;

    // 1. and 2. The counts, the top row and the candidates.
    acc->top_row = 0;
    acc->workers = count;
    if (masterNodeRequired(step)) {
        acc->master = 1;
        acc->workers -= 1;
        if (step->node_order.size() > 0 && step->node_order[0] == 0) acc->top_row = 1;
    } else {
        acc->master = 0;
    }
    int nodes_to_go = count;
    if (GnConfig::this_cluster) GnConfig::this_cluster->resourceList().initFuture();
    BitVector candidates(NumberOfBits, 0);
    if (step->step_vector.size() > 0 && step->step_vector[0]) candidates = *step->step_vector[0];

    // 3. and 4.
    resetRequirementStates(step);
    cmShared* process = cmShared::thecm;
    BTreeManager<cmMachine, cmMachine>& path = process->useMachinePath(mode == 1);
    cmReservation* res = step->getCurrentReservation();
    const bool test_overlap = mode != 1 && process->global_reservation_path.count() > 0;

    // 5. The walk, machines with virtually preempted steps first.
    auto examine = [&](cmMachine* m) -> int {
        const char* mname = m->name().c_str();
        StepScheduleResult::setupMachineScheduleResult(m->name());
        dprintfx(D_SCHED,
                 "schedule_by_task_geometry:Step %s is looking at Machine %s, master %d, workers %d, virt preempt "
                 "cnt=%d\n",
                 sid, mname, acc->master, acc->workers, m->virtuallyPreemptedStepCount);
        if (test_overlap && overlapsReservation(step, m, reason, "schedule_by_task_geometry", true)) return 0;
        if (m->get_master_node_exclusive() != 0 ? acc->master == 0 : acc->workers == 0) return 0;
        if (outsideFirmReservation(step, res, m, reason, "schedule_by_task_geometry", true)) return 0;
        return check_all_nodes(step, acc, m, nodes_to_go, mode) == 1 ? 1 : 0;
    };
    const bool complete = walkMachines(path, candidates, kByGeometry, examine) == 1;

    // 6. and 7.
    if (res) res->rel_ref(nullptr);
    if (complete) {
        dprintfx(D_TRACE, "schedule_by_task_geometry: Exiting(%d)\n", 1);
        return 0;
    }
    if (acc->master == 0 && count > 0 && nodes[0]->preference_count != 0 && preference_nodes_for_tg(step, acc) == 0) {
        dprintfx(D_TRACE, "schedule_by_task_geometry: Exiting(%d)\n", 2);
        return 0;
    }
    if (!enoughReusable(nodes, acc, "by_task_geo", true)) {
        dprintfx(D_TRACE, "schedule_by_task_geometry: Exiting(%d)\n", 3);
        return -1;
    }
    dprintfx(D_TRACE, "schedule_by_task_geometry: Exiting(%d)\n", 4);
    return 1;
}

int Hard::check_all_nodes(cmStep* step, Accumulator* acc, cmMachine* machine, int& nodes_to_go, int mode) {
    const char* sid = step->id().c_str();
    const char* mname = machine->name().c_str();
    const int number = machine->machineIndex();
    std::vector<Node*> nodes = nodesOf(step);
    const int count = static_cast<int>(nodes.size());
    dprintfx(D_SCHED, "Check_all_nodes: Machine %s, step %s, top row %d\n", mname, sid, acc->top_row);

    // 1. and 2. Whether the machine meets the first node's preferences.
    const bool prefers = count > 0 && nodes[0]->preference_count != 0;
    const int prefer = prefers ? firstNodePreference(step, nodes[0], machine, "prefer") : 0;
    const bool master_machine = machine->get_master_node_exclusive() != 0;
    const bool master_alone = masterNodeRequired(step);
    const int qualified = node_qualified(step, machine);
    const int rows = step->node_order.size() < count ? step->node_order.size() : count;

    // 3. The rows in order.
    for (int n = 0; n < rows; n++) {
        const int k = step->node_order[n];
        // A row naming no node of the step, or none the attempt has room for, is passed over.
        if (k < 0 || k >= count || k >= acc->max_nodes) continue;
        Node* node = nodes[k];
        UiList<Machine_Allocation>& run = acc->runlist[k];
        if (run.count >= node->maxInstances()) {
            dprintfx(D_SCHED, "Check_all_nodes: Runlist for n %d = max instance %d\n", k, node->maxInstances());
            continue;
        }
        if (master_machine ? k > 0 : master_alone && k == 0) continue;
        dprintfx(D_SCHED, "Check_all_nodes: Machine %s, step %s, node qualified %d, seq %d \n", mname, sid, qualified,
                 n);
        if (qualified < 0 || qualified > n) continue;

        const int reuse = reuse_check(step, acc, k, machine);
        if (reuse == -2) return 0;
        if (reuse == -1) continue;
        dprintfx(D_SCHED, "Check_all_nodes: Machine %d is in [%d] bit map for step %s and index is %d\n", number, k,
                 sid, qualified);

        Machine_Allocation* a = newAllocation(machine, kCheckAll);
        const int r = mode == 1 ? 0 : check_resources(node, a, reuse == 1);
        // The machine is remembered for the node it was checked for, so that the next fabric
        // finds it reusable there.
        recordReuse(step, acc, k, machine, r);
        if (r == -2) {
            a->rel_ref(kCheckAll);
            return 0;
        }
        if (r != 0) {
            a->rel_ref(kCheckAll);
            continue;
        }
        dprintfx(D_SCHED, "Check_all_nodes: Machine %d is reserved for step %s node %d, master %d, worker %d, seq %d\n",
                 number, sid, k, acc->master, acc->workers, n);

        if (n != acc->top_row && !master_machine) {
            process_secondary_nodes(step, acc, a, prefer, n);
            a->rel_ref(kCheckAll);
            return 0;
        }
        if (prefers && !master_machine && prefer == 0) {
            acc->non_pref_list[0].insert_last(a);
            acc->non_pref_seq[number] = n;
            dprintfx(D_SCHED,
                     "Check_all_nodes: Step %s has preference - machine %s is saved in non pref. list, seq %d, list "
                     "size %d\n",
                     sid, mname, n, acc->non_pref_list[0].count);
            return 0;
        }

        nodes_to_go--;
        if (master_machine) {
            run.insert_first(a);
            acc->master--;
        } else {
            run.insert_last(a);
            acc->incrementTaskCount(node->initiatorCount(0));
            acc->top_row = n + 1;
            acc->workers--;
        }
        dropEarlierReserves(acc, k, machine, kCheckAll);
        if (acc->master == 0 && nodes_to_go == 0) return 1;
        if (master_machine) return 0;
        return move_top_row_down(step, acc, nodes_to_go);
    }
    return 0;
}
