#ifndef GANTREL_CM_CMMHPARTITIONMANAGER_H
#define GANTREL_CM_CMMHPARTITIONMANAGER_H

// The torus partitions by id. Loading them from the control system is filled by the torus work.

#include <functional>

#include "util/Hashtable.h"
#include "util/string.h"

class cmMhPartition;

class cmMhPartitionManager {
public:
    cmMhPartitionManager() : partitions(19) {}
    ~cmMhPartitionManager();
    cmMhPartitionManager(const cmMhPartitionManager&) = delete;
    cmMhPartitionManager& operator=(const cmMhPartitionManager&) = delete;

    // The partition of that name, or null.
    cmMhPartition* findPartition(const string& name);
    // Keeps the partition under its id, with one reference.
    void addPartition(cmMhPartition* p);

    Hashtable<string, cmMhPartition*, hashfunction<string>, std::equal_to<string> > partitions;
};

#endif
