/*
 * Forwards each control system call to the matching entry of the loaded bridge's function table.
 * Each wrapper fetches the table anew into a zeroed local, so nothing is cached here and a bridge
 * loaded later is picked up by the next call. Without a table the int wrappers return RM_ERR and
 * leave output arguments as the caller set them. The last three functions support the callers:
 * they choose a boot letter, take over texts the bridge allocated and reset resource counters.
 */
#include "cm/torus/MhBridgeCalls.h"

#include <cstdlib>

#include "torus/MhManager.h"

namespace mhbridge {

namespace {
// The table of the loaded bridge; false before one is loaded.
bool ops(rm_bridge_ops& o) { return MhManager::bridge(o); }
}  // namespace

// The code decides what `out` must point to: cmMhBP passes an int for RM_BPState, a char* for
// RM_BPID and a handle for RM_NodeCardListFirst. Callers preset the target, because a failed call
// may leave it unwritten, and may add up several results, so only zero means that all reads
// succeeded.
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

int setData(rm_record* record, int code, void* in) {
    rm_bridge_ops o{};
    return ops(o) ? o.rm_set_data(record, code, in) : RM_ERR;
}

int newPartition(rm_partition** part) {
    rm_bridge_ops o{};
    return ops(o) ? o.rm_new_partition(part) : RM_ERR;
}

int addPartition(rm_partition* part) {
    rm_bridge_ops o{};
    return ops(o) ? o.rm_add_partition(part) : RM_ERR;
}

int modifyPartition(const char* id, int field, const char* value) {
    rm_bridge_ops o{};
    return ops(o) ? o.rm_modify_partition(id, field, value) : RM_ERR;
}

int addPartUser(const char* id, const char* user) {
    rm_bridge_ops o{};
    return ops(o) ? o.rm_add_part_user(id, user) : RM_ERR;
}

int removePartUser(const char* id, const char* user) {
    rm_bridge_ops o{};
    return ops(o) ? o.rm_remove_part_user(id, user) : RM_ERR;
}

int createPartition(const char* id) {
    rm_bridge_ops o{};
    return ops(o) ? o.pm_create_partition(id) : RM_ERR;
}

int destroyPartition(const char* id) {
    rm_bridge_ops o{};
    return ops(o) ? o.pm_destroy_partition(id) : RM_ERR;
}

int newBP(rm_BP** bp) {
    rm_bridge_ops o{};
    return ops(o) ? o.rm_new_BP(bp) : RM_ERR;
}

int freeBP(rm_BP* bp) {
    rm_bridge_ops o{};
    return ops(o) ? o.rm_free_BP(bp) : RM_ERR;
}

int newNodecard(rm_nodecard** nc) {
    rm_bridge_ops o{};
    return ops(o) ? o.rm_new_nodecard(nc) : RM_ERR;
}

int freeNodecard(rm_nodecard* nc) {
    rm_bridge_ops o{};
    return ops(o) ? o.rm_free_nodecard(nc) : RM_ERR;
}

int newIONode(rm_ionode** ion) {
    rm_bridge_ops o{};
    return ops(o) ? o.rm_new_ionode(ion) : RM_ERR;
}

int freeIONode(rm_ionode* ion) {
    rm_bridge_ops o{};
    return ops(o) ? o.rm_free_ionode(ion) : RM_ERR;
}

int newSwitch(rm_switch** sw) {
    rm_bridge_ops o{};
    return ops(o) ? o.rm_new_switch(sw) : RM_ERR;
}

int freeSwitch(rm_switch* sw) {
    rm_bridge_ops o{};
    return ops(o) ? o.rm_free_switch(sw) : RM_ERR;
}

void sayMessageParams(FILE* stream, int level) {
    rm_bridge_ops o{};
    // This entry is tested by itself, so a table without it makes the call do nothing. The
    // settings are not remembered here, so a call before loading has no later effect.
    if (ops(o) && o.setSayMessageParams) o.setSayMessageParams(stream, level);
}

const char* bootOptionOf(int type) {
    static const char* const letters[] = {"s", "d", "v", "l"};
    // The range test comes before the lookup and keeps the index within 0 to 3: type 3 reads
    // letters[2], "v", while 0 and 5 give null. The result is a static literal that callers must
    // not free.
    return type >= 1 && type <= 4 ? letters[type - 1] : nullptr;
}

string take(char*& text) {
    // The copy must precede the free. Nulling the caller's own pointer makes a second take
    // harmless: it returns an empty string and frees null.
    string s(text ? text : "");
    std::free(text);
    text = nullptr;
    return s;
}

void zero(ResourceAmount<int>& counter) {
    // The real value goes first because space 0 is then started from it; in the reverse order it
    // would take the old amount.
    counter.setReal(0);
    counter.resetVirtual(0);
}

}  // namespace mhbridge
