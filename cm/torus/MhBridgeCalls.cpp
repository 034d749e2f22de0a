#include "cm/torus/MhBridgeCalls.h"

#include <cstdlib>

#include "torus/MhManager.h"

namespace mhbridge {

namespace {
// The table of the loaded bridge; false before one is loaded.
bool ops(rm_bridge_ops& o) { return MhManager::bridge(o); }
}  // namespace

int getData(rm_record* record, int code, void* out) {
    rm_bridge_ops o{};
    return ops(o) ? o.rm_get_data(record, code, out) : RM_ERR;
}

int getNodecards(const char* bp_id, rm_nodecard_list** list) {
    rm_bridge_ops o{};
    return ops(o) ? o.rm_get_nodecards(bp_id, list) : RM_ERR;
}

int freeNodecardList(rm_nodecard_list* list) {
    rm_bridge_ops o{};
    return ops(o) ? o.rm_free_nodecard_list(list) : RM_ERR;
}

int getMH(rm_MH** mh) {
    rm_bridge_ops o{};
    return ops(o) ? o.rm_get_MH(mh) : RM_ERR;
}

int freeMH(rm_MH* mh) {
    rm_bridge_ops o{};
    return ops(o) ? o.rm_free_MH(mh) : RM_ERR;
}

int getJobs(int filter, rm_job_list** jobs) {
    rm_bridge_ops o{};
    return ops(o) ? o.rm_get_jobs(filter, jobs) : RM_ERR;
}

int freeJobList(rm_job_list* jobs) {
    rm_bridge_ops o{};
    return ops(o) ? o.rm_free_job_list(jobs) : RM_ERR;
}

int getPartitions(int stateMask, rm_partition_list** parts) {
    rm_bridge_ops o{};
    return ops(o) ? o.rm_get_partitions(stateMask, parts) : RM_ERR;
}

int freePartitionList(rm_partition_list* parts) {
    rm_bridge_ops o{};
    return ops(o) ? o.rm_free_partition_list(parts) : RM_ERR;
}

int getPartition(const char* id, rm_partition** part) {
    rm_bridge_ops o{};
    return ops(o) ? o.rm_get_partition(id, part) : RM_ERR;
}

int freePartition(rm_partition* part) {
    rm_bridge_ops o{};
    return ops(o) ? o.rm_free_partition(part) : RM_ERR;
}

int removePartition(const char* id) {
    rm_bridge_ops o{};
    return ops(o) ? o.rm_remove_partition(id) : RM_ERR;
}

void sayMessageParams(FILE* stream, int level) {
    rm_bridge_ops o{};
    if (ops(o) && o.setSayMessageParams) o.setSayMessageParams(stream, level);
}

string take(char*& text) {
    string s(text ? text : "");
    std::free(text);
    text = nullptr;
    return s;
}

void zero(ResourceAmount<int>& counter) {
    counter.setReal(0);
    counter.resetVirtual(0);
}

}  // namespace mhbridge
