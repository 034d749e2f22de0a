#ifndef GANTREL_CM_METASCHEDULER_H
#define GANTREL_CM_METASCHEDULER_H

// MetaScheduler: the scale-across scheduling helpers of the main cluster, static members only.

class MetaResourceAllocation;

class MetaScheduler {
public:
    MetaScheduler() = delete;

    // Logs under `mask` one line per group of the share, in list order:
    // "SA: <prefix>TNA <n> node, <t> task/node, node_set_id <id> [<cluster>]".
    static void dprintf_MetaResourceAllocation(long long mask, MetaResourceAllocation* alloc, const char* prefix);
};

#endif
