/*
 * Keeps the table's reference on each partition: addPartition takes it, and replacement or
 * destruction gives it back.
 */
#include "cm/model/cmMhPartitionManager.h"

#include "cm/model/cmMhPartition.h"

cmMhPartitionManager::~cmMhPartitionManager() {
    for (auto it = partitions.begin(); it != partitions.end(); ++it) (*it)->rel_ref(nullptr);
}

cmMhPartition* cmMhPartitionManager::findPartition(const string& name) {
    cmMhPartition** p = partitions.find(name);
    return p ? *p : nullptr;
}

void cmMhPartitionManager::addPartition(cmMhPartition* p) {
    // Taken first, so re-adding the partition already held cannot drop its count to zero.
    p->get_ref(nullptr);
    if (cmMhPartition** old = partitions.find(p->id)) {
        cmMhPartition* was = *old;
        *old = p;
        was->rel_ref(nullptr);
        return;
    }
    partitions.insert(p->id, p);
}
