#ifndef GANTREL_CM_METASCHEDULER_H
#define GANTREL_CM_METASCHEDULER_H

// MetaScheduler: the scale-across scheduling helpers of the main cluster, static members only.

#include <vector>

#include "model/ContextList.h"

class MetaResourceAllocation;
class TaskNodeAllocation;
class cmStep;

class MetaScheduler {
public:
    MetaScheduler() = delete;

    // Logs under `mask` one line per group of the share, in list order:
    // "SA: <prefix>TNA <n> node, <t> task/node, node_set_id <id> [<cluster>]".
    static void dprintf_MetaResourceAllocation(long long mask, MetaResourceAllocation* alloc, const char* prefix);

    // The split of a step over the clusters' offers of one moment (MetaSplit.cpp). Each method
    // appends to `solution` one new allocation per chosen cluster, in the order of the split, and
    // returns true; when no split exists it returns false with the solution unchanged and says
    // why in SchedulingReasons::reasons. The offers are never changed.
    //
    // The method by the step's shape: by nodes without blocking, in blocks with a blocking
    // factor, packed with unlimited blocking. A step with a host list or a task geometry is
    // refused: its parts cannot be offered by node counts.
    static bool schedule_step(cmStep* step, ContextList<MetaResourceAllocation>& offers,
                              ContextList<MetaResourceAllocation>& solution);
    // One or two node types: the fewest largest clusters that hold the node counts, then later
    // offers swapped in while they use no fewer nodes and leave no more idle.
    static bool schedule_by_nodes(cmStep* step, ContextList<MetaResourceAllocation>& offers,
                                  ContextList<MetaResourceAllocation>& solution);
    // The feasibility of n1_total nodes that serve either node type and n2_total that serve only
    // the second: on success the nodes the split uses (assigned) and those left idle (leftover).
    static bool check_schedule_by_nodes(int n1_total, int n2_total, int n1_min, int n1_max, int n2, int& assigned,
                                        int& leftover);
    // The node type's maximum instance count of tasks, each node filled to its task slots.
    static bool schedule_by_packing(cmStep* step, ContextList<MetaResourceAllocation>& offers,
                                    ContextList<MetaResourceAllocation>& solution);
    // The node type's minimum instance count of tasks in blocks of the blocking factor plus one
    // remainder block, the clusters swapped while that lowers the weight.
    static bool schedule_by_blocking(cmStep* step, ContextList<MetaResourceAllocation>& offers,
                                     ContextList<MetaResourceAllocation>& solution);
    // The blocks over the chosen offers (positions in `sorted`), one per node per sweep. true: the
    // result holds new allocations, one reference each for the caller. false: result unchanged.
    static bool assign_schedule_by_blocking(int tasks_requested, int blocking_factor,
                                            std::vector<MetaResourceAllocation*>& sorted, std::vector<int>& chosen,
                                            std::vector<MetaResourceAllocation*>& result);
    // The sum over the groups of tasks per node squared over node count; lower is better.
    static double compute_schedule_by_blocking_weight(std::vector<MetaResourceAllocation*>& allocations);
    // The main cluster hands each chosen cluster its share of the step (`allocations`, one per
    // cluster, each naming its cluster). With `start_time_delta` 0 the step starts now: its
    // dispatch time is V0's, every arrival state goes back to NOT_SENT and each chosen cluster to
    // RECEIVED, the chosen clusters become the step's run clusters, each gets the start order
    // with its assignment, the step gets its main node and goes to the preemption coordinator.
    // Otherwise the assignments carry the delta (a top dog held on the local clusters) and
    // nothing starts. Every allocation's cluster must be among the step's arrival states: with
    // one missing, or no allocation at all, nothing is sent and nothing starts (false, with the
    // lines saying why). The caller holds the step's promotable read lock.
    static bool assign_and_start_step_main(cmStep* step, ContextList<MetaResourceAllocation>& allocations,
                                           int start_time_delta);
    // The step's one machine on the main cluster is this central manager's own machine: it is
    // recorded as the step's assignment and becomes its accForJobStart; the machine list is
    // refreshed under the step's lock promoted to write. The caller holds the promotable read
    // lock.
    static void assign_step_main_node(cmStep* step);
    // The share's lines, "<fn>:\nResource Allocation is\n<the share>", at the detail and
    // scheduling categories.
    static void logAllocation(const char* fn, MetaResourceAllocation* share);
    // A restarted main central manager took in a step that was already dispatched: its first
    // node (when it has one) gets this central manager's machine back and the machine list is
    // refreshed. The caller holds the step's write lock.
    static void reassign_step_main_node(cmStep* step);
};

// The orderings of the split, for std::stable_sort: offers by total tasks and groups by tasks per
// node, larger first.
struct MetaResourceAllocation_TotalTasks_GreaterThan {
    bool operator()(MetaResourceAllocation* a, MetaResourceAllocation* b) const;
};
struct TaskNodeAllocation_TasksPerNode_GreaterThan {
    bool operator()(TaskNodeAllocation* a, TaskNodeAllocation* b) const;
};

#endif
