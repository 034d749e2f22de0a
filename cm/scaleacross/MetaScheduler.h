#ifndef GANTREL_CM_METASCHEDULER_H
#define GANTREL_CM_METASCHEDULER_H

// MetaScheduler: the scale-across scheduling helpers of the main cluster, static members only.

class MetaResourceAllocation;
class cmStep;

class MetaScheduler {
public:
    MetaScheduler() = delete;

    // Logs under `mask` one line per group of the share, in list order:
    // "SA: <prefix>TNA <n> node, <t> task/node, node_set_id <id> [<cluster>]".
    static void dprintf_MetaResourceAllocation(long long mask, MetaResourceAllocation* alloc, const char* prefix);
    // A restarted main central manager took in a step that was already dispatched: its first
    // node (when it has one) gets this central manager's machine back and the machine list is
    // refreshed. The caller holds the step's write lock.
    static void reassign_step_main_node(cmStep* step);
};

#endif
