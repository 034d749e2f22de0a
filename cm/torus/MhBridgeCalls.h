#ifndef GANTREL_CM_MHBRIDGECALLS_H
#define GANTREL_CM_MHBRIDGECALLS_H

// The calls of the control system's bridge that the torus machine model reads it with, through
// the table the library loaded (MhManager::bridge), and what the model does with their
// results. Before a bridge is loaded every call answers 1.

#include <cstdio>

#include "job/ResourceAmount.h"
#include "torus/RmBridge.h"
#include "util/string.h"

namespace mhbridge {

int getData(rm_record* record, int code, void* out);
int getNodecards(const char* bp_id, rm_nodecard_list** list);
int freeNodecardList(rm_nodecard_list* list);
int getMH(rm_MH** mh);
int freeMH(rm_MH* mh);
int getJobs(int filter, rm_job_list** jobs);
int freeJobList(rm_job_list* jobs);
int getPartitions(int stateMask, rm_partition_list** parts);
int freePartitionList(rm_partition_list* parts);
int getPartition(const char* id, rm_partition** part);
int freePartition(rm_partition* part);
int removePartition(const char* id);
// What a partition's definition, boot, users and release take.
int setData(rm_record* record, int code, void* in);
int newPartition(rm_partition** part);
int addPartition(rm_partition* part);
int modifyPartition(const char* id, int field, const char* value);
int addPartUser(const char* id, const char* user);
int removePartUser(const char* id, const char* user);
int createPartition(const char* id);
int destroyPartition(const char* id);
int newBP(rm_BP** bp);
int freeBP(rm_BP* bp);
int newNodecard(rm_nodecard** nc);
int freeNodecard(rm_nodecard* nc);
int newIONode(rm_ionode** ion);
int freeIONode(rm_ionode* ion);
int newSwitch(rm_switch** sw);
int freeSwitch(rm_switch* sw);
// Hands the control system the stream and level of its messages; nothing before a bridge is
// loaded.
void sayMessageParams(FILE* stream, int level);

// The boot option (rm_modify_partition's RM_MODIFY_Options) of a high-throughput partition type:
// "s", "d", "v", "l" for 1 to 4; null for any other type.
const char* bootOptionOf(int type);

// A text the bridge handed out, copied (empty for none) and freed; the pointer is null after.
string take(char*& text);

// A counter back to 0: the real value and the projected values of spaces 0 to the current
// range's last, then space 0 from the real value.
void zero(ResourceAmount<int>& counter);

// What a base partition and a node card clear alike: their four counters back to 0, their
// current partition forgotten and their reuse weight 0.
template <class C>
void clearOwnPartitionData(C& c) {
    zero(c.exclusive);
    zero(c.stepsRunning);
    zero(c.reservedWhole);
    zero(c.reservedPartly);
    c._partition_id = "";
    c.currentPartitionState(RM_PARTITION_FREE);
    c.reuseWeight = 0;
}

}  // namespace mhbridge

#endif
