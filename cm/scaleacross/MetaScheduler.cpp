/*
 * Writes one log line for each node group in a cluster's share; list entries that are not a
 * TaskNodeAllocation are skipped, so a share without such groups logs nothing.
 */
#include "cm/scaleacross/MetaScheduler.h"

#include "cm/scaleacross/MetaResourceAllocation.h"
#include "log/dprintf.h"

void MetaScheduler::dprintf_MetaResourceAllocation(long long mask, MetaResourceAllocation* alloc, const char* prefix) {
    UiLink<TaskAllocation>* c = nullptr;
    while (TaskAllocation* t = alloc->_task_allocations._list.next(c))
        if (auto* g = dynamic_cast<TaskNodeAllocation*>(t))
            dprintfx(static_cast<uint64_t>(mask), "SA: %sTNA %2d node, %2d task/node, node_set_id %d [%s]\n", prefix,
                     g->_node_count, g->_tasks_per_node, g->_node_set_id, alloc->_cluster_name.c_str());
}
