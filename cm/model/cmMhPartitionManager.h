#ifndef GANTREL_CM_CMMHPARTITIONMANAGER_H
#define GANTREL_CM_CMMHPARTITIONMANAGER_H

// cmMhPartitionManager: the partitions of the torus machine's control system by id, each read
// and linked to the scheduling machine, and the list of partitions whose steps have ended while
// the control system still frees them. It also removes from the control system the partitions
// that this system defined and no longer holds (garbageCollector, run by the clean-up timer
// CleanMhPartitions).
//
// Its members are defined with the torus machine (cm/torus/cmMhPartitionManager.cpp).
//
// The table holds one reference on each partition (null label): a partition that a step or an
// attempt still references outlives its entry. partitionLock ("mh_part_manager.lock") guards
// the table and the list; callers hold it for reading around lookups and for writing around
// every change, after "mh_machine.lock" when they hold both. The collector alone takes it
// itself, for reading, around each single lookup.

#include <functional>
#include <vector>

#include "thread/Semaphore.h"
#include "torus/MhManager.h"
#include "util/Hashtable.h"
#include "util/Vector.h"
#include "util/string.h"

class MhMachine;
class cmMhMachine;
class cmMhManager;
class cmMhPartition;
class cmStep;

class cmMhPartitionManager {
public:
    // The manager of the partitions of that machine (the scheduling machine).
    explicit cmMhPartitionManager(cmMhMachine* machine);
    ~cmMhPartitionManager();
    cmMhPartitionManager(const cmMhPartitionManager&) = delete;
    cmMhPartitionManager& operator=(const cmMhPartitionManager&) = delete;

    // Replaces the table with the partitions the control system lists (state filter 0x76) that
    // read: 0; 1, the table unchanged, when the list cannot be had. A partition that does not
    // read is left out with its line.
    MhManager::return_codes loadPartitions();
    // For the machine query: the partitions named (every one for a first name "all", in any
    // case) read onto the machine and appended to the target's partition list; the table is
    // not touched. 0; 1 when the list of all cannot be had. A named one that does not read is
    // left out.
    MhManager::return_codes loadPartitions(MhMachine* target, Vector<string>& names) const;
    // The same with the partitions read and linked on the machine `on` (null: on none), whose
    // lock the caller holds: the status command's partition query reads onto a machine of its
    // own and links to the scheduling machine.
    MhManager::return_codes loadPartitions(MhMachine* target, Vector<string>& names, cmMhMachine* on) const;

    // The table's partition of the id, or null. No reference is taken.
    cmMhPartition* findPartition(const string& id);
    // The table's partition of the id; when there is none, a new empty one of that id on the
    // machine, entered into the table. Never null; the new one is not read.
    cmMhPartition* getPartition(const string& id);
    // The control system's partition of the id read onto the machine and entered into the
    // table in place of any entry of that id. Null, the table unchanged, when it cannot be read:
    // a lookup of an id that neither knows leaves no entry behind.
    cmMhPartition* loadPartition(const string& id);
    // Drops the table's entry of the id and its reference: 1, or 0 when there was none. The
    // control system is not touched.
    int removePartition(const string& id);

    // The partitions being freed: ids, each once, none empty, in the order they came.
    bool isOnTerminatingAndAvailablePartitions(const string& id) const;
    void addTerminatingAndAvailablePartition(const string& id);
    // Keeps the ids whose partition the table holds, not free and not reusable.
    void reinitTerminatingAndAvailablePartitions();

    // Removes from the control system every partition of this system (its description) that
    // is free or in state 5 and that the table does not hold.
    void garbageCollector();

    // ----- Accounting (cm/torus/cmMhPartitionAccounting.cpp), under "mh_machine.lock" for
    // writing and this lock for reading.
    // The reusable partitions of the table (isReusable), in the table's order, then the TORUS
    // ones exchanged to the front; appended to `out`.
    void getReusablePartitions(std::vector<cmMhPartition*>& out);
    // The occupied partitions of the table taken off the machine's real amounts: one with no
    // step in a state from 1 to 6, or with a step that is not being started. Each partition
    // takes the id of the control-system job on it from the manager's table, when it has one;
    // the caller also holds the manager's lock for reading. 0.
    int setupPartitionData(cmMhManager* manager);
    // The reusable partitions counted as in use (decrease) or free (increase) over the current
    // range. When it begins at V0 and reaches further, those that the top dog's partition
    // interferes with count in V0 only.
    void decreaseVirtualByReusablePartitions();
    void increaseVirtualByReusablePartitions();
    // The top dog's mark: cleared on every partition of the table, then set on those the table
    // holds among the step's interfering partitions (cmStep::partitions_to_free). The caller
    // holds this lock for writing: the accounting reads the marks under it for reading.
    void setReusablePartitionTopDogInterference(cmStep* step);

    Semaphore partitionLock{1, 0};  // "mh_part_manager.lock"
    cmMhMachine* const machine;
    Hashtable<string, cmMhPartition*, hashfunction<string>, std::equal_to<string> > partitions{19};
    std::vector<string> terminatingAndAvailablePartitions;

private:
    // Enters the partition under its id with the table's reference, letting go of one that
    // held the id.
    void enter(cmMhPartition* p);
    void applyReusablePartitions(bool release);
};

#endif
