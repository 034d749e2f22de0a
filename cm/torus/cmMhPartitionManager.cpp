// The members of the torus partition manager (cm/model/cmMhPartitionManager.h) and of its
// clean-up timer (CleanMhPartitions.h): the partitions are read from the control system onto
// the machine model, and the leftovers removed from it.

#include "cm/model/cmMhPartitionManager.h"

#include <algorithm>

#include "cm/model/cmMhPartition.h"
#include "cm/model/cmShared.h"
#include "cm/torus/CleanMhPartitions.h"
#include "cm/torus/MhBridgeCalls.h"
#include "cm/torus/cmMhMachine.h"
#include "config/GnCluster.h"
#include "config/GnConfig.h"
#include "log/dprintf.h"
#include "thread/Thread.h"

namespace {

// Walks the partitions of a list the control system handed out: f gets each record, in the
// list's order; a record that cannot be had ends the walk.
template <class F>
void eachPartition(rm_partition_list* list, F f) {
    int count = 0;
    // If the size cannot be read, the walk ends before f is called, just as for an empty list.
    if (mhbridge::getData(list, RM_PartListSize, &count)) return;
    for (int i = 0; i < count; ++i) {
        rm_partition* part = nullptr;
        // The list keeps the position of the walk, so the first record has to be asked for before
        // the next ones: a count of 3 asks for first, next, next.
        if (mhbridge::getData(list, i == 0 ? RM_PartListFirstPart : RM_PartListNextPart, &part)) return;
        f(part);
    }
}

}  // namespace

cmMhPartitionManager::cmMhPartitionManager(cmMhMachine* m) : machine(m) {
    if (machine) machine->partitionManager = this;
}

cmMhPartitionManager::~cmMhPartitionManager() {
    // The machine's pointer is cleared only while it still names this manager; another one
    // constructed on the same machine since then has put itself there.
    if (machine && machine->partitionManager == this) machine->partitionManager = nullptr;
    // Gives back the reference that enter took for the entry.
    for (auto it = partitions.begin(); it != partitions.end(); ++it) (*it)->rel_ref(nullptr);
    partitions.clear();
}

// Puts p in the map under its _id, which must be set by then, and takes one reference for the map.
// A partition already held under that id is replaced and its reference released.
void cmMhPartitionManager::enter(cmMhPartition* p) {
    // The new reference comes before the old one is released: when p is itself the partition held,
    // the count goes up and down again and never drops to nothing in between.
    p->get_ref(nullptr);
    if (cmMhPartition** held = partitions.find(p->_id)) {
        cmMhPartition* was = *held;
        *held = p;
        was->rel_ref(nullptr);
        return;
    }
    partitions.insert(p->_id, p);
}

// Replaces the whole map with what the control system reports. The list is fetched before the map
// is emptied, so a failed fetch returns ERROR with the old partitions still in place.
MhManager::return_codes cmMhPartitionManager::loadPartitions() {
    static const char* const fn = "MhManager::return_codes cmMhPartitionManager::loadPartitions()";
    dprintfx(D_SCHED, "MH: %s begin\n", fn);
    rm_partition_list* list = nullptr;
    if (int rc = mhbridge::getPartitions(0x76, &list)) {
        dprintfx(D_ALWAYS, "MH: ERROR - failed to read partition list (rm_get_partitions) from bridge (rc=%d)\n", rc);
        if (list) mhbridge::freePartitionList(list);
        return MhManager::ERROR;
    }
    for (auto it = partitions.begin(); it != partitions.end(); ++it) (*it)->rel_ref(nullptr);
    partitions.clear();
    eachPartition(list, [&](rm_partition* record) {
        cmMhPartition* p = new cmMhPartition(machine);
        // A non-zero result drops this record only, and the walk goes on. Plain delete fits here
        // because enter has not yet taken a reference.
        if (p->initResources(record)) {
            dprintfx(D_ALWAYS, "MH: ERROR in %s: Failed to initialize partition. Skipping current partition.\n", fn);
            delete p;
            return;
        }
        enter(p);
    });
    mhbridge::freePartitionList(list);
    dprintfx(D_SCHED, "MH: %s end successfully\n", fn);
    return MhManager::SUCCESS;
}

MhManager::return_codes cmMhPartitionManager::loadPartitions(MhMachine* target, Vector<string>& names) const {
    // The partitions are linked to the machine the caller holds the lock of: the query machine
    // when it is the central manager's, and no machine otherwise.
    return loadPartitions(target, names, dynamic_cast<cmMhMachine*>(target));
}

// Builds new partition objects for a query and appends them to the target's list; the manager's
// own map is neither read nor changed.
MhManager::return_codes cmMhPartitionManager::loadPartitions(MhMachine* target, Vector<string>& names,
                                                             cmMhMachine* on) const {
    static const char* const fn =
        "MhManager::return_codes cmMhPartitionManager::loadPartitions(MhMachine*, Vector<string>&) const";
    auto append = [target](cmMhPartition* p) {
        UiList<MhPartition>::cursor_t c = nullptr;
        target->_partition_list.insert_last(p, c);
    };
    // Only the first name is compared with "all", in upper or lower case. Without names the loop
    // below does nothing and the result is SUCCESS with nothing appended.
    if (names.size() > 0 && names[0].equalsNoCase("all")) {
        rm_partition_list* list = nullptr;
        if (int rc = mhbridge::getPartitions(0xff, &list)) {
            dprintfx(D_ALWAYS, "MH: ERROR in %s: failed to read partition list (rm_get_partitions) from bridge (rc=%d)\n",
                     fn, rc);
            if (list) mhbridge::freePartitionList(list);
            return MhManager::ERROR;
        }
        eachPartition(list, [&](rm_partition* record) {
            cmMhPartition* p = new cmMhPartition(on);
            if (p->initResources(record)) {
                dprintfx(D_ALWAYS, "MH: ERROR - Failed to initialize partition\n");
                delete p;
                return;
            }
            append(p);
        });
        mhbridge::freePartitionList(list);
        return MhManager::SUCCESS;
    }
    // A name that cannot be loaded is skipped without an error: for A, B, C with B failing, the
    // target gets A and C and the caller still sees SUCCESS. A name given twice is appended twice.
    for (int i = 0; i < names.size(); ++i) {
        cmMhPartition* p = new cmMhPartition(on);
        // loadResources takes no argument, so the id has to be set before it is called.
        p->_id = names[i];
        if (p->loadResources()) {
            delete p;
            continue;
        }
        append(p);
    }
    return MhManager::SUCCESS;
}

// The pointer is lent without a reference of its own, and null means that the id is not in the
// map.
cmMhPartition* cmMhPartitionManager::findPartition(const string& id) {
    cmMhPartition** p = partitions.find(id);
    return p ? *p : nullptr;
}

// Never returns null: an unknown id gets a new entry with nothing but its id filled in, and the
// control system is not asked.
cmMhPartition* cmMhPartitionManager::getPartition(const string& id) {
    if (cmMhPartition* p = findPartition(id)) return p;
    cmMhPartition* p = new cmMhPartition(machine);
    p->_id = id;
    enter(p);
    return p;
}

// Reads the partition afresh even when the id is already held. The new object takes the old one's
// place only after a successful load; on failure the result is null and the held one stays.
cmMhPartition* cmMhPartitionManager::loadPartition(const string& id) {
    cmMhPartition* p = new cmMhPartition(machine);
    p->_id = id;
    if (p->loadResources() != 0) {
        delete p;
        return nullptr;
    }
    enter(p);
    return p;
}

// Returns the number of partitions removed, 0 or 1.
int cmMhPartitionManager::removePartition(const string& id) {
    cmMhPartition** held = partitions.find(id);
    if (!held) return 0;
    // The pointer is copied out first, since held points into the map entry that is about to go.
    cmMhPartition* p = *held;
    // The id may be the partition's own: the entry goes before the reference.
    partitions.remove(id);
    p->rel_ref(nullptr);
    return 1;
}

bool cmMhPartitionManager::isOnTerminatingAndAvailablePartitions(const string& id) const {
    return std::find(terminatingAndAvailablePartitions.begin(), terminatingAndAvailablePartitions.end(), id) !=
           terminatingAndAvailablePartitions.end();
}

void cmMhPartitionManager::addTerminatingAndAvailablePartition(const string& id) {
    if (id.empty()) {
        dprintfx(D_FULLDEBUG, "MH: partition w/empty id \"\" not added to terminatingAndAvailablePartitions list\n");
        return;
    }
    // Keeps the list free of duplicates, in the order the ids were added.
    if (isOnTerminatingAndAvailablePartitions(id)) {
        dprintfx(D_FULLDEBUG, "MH: partition \"%s\" is already on terminatingAndAvailablePartitions list\n",
                 id.c_str());
        return;
    }
    terminatingAndAvailablePartitions.push_back(id);
    dprintfx(D_FULLDEBUG, "MH: partition \"%s\" added to terminatingAndAvailablePartitions list\n", id.c_str());
}

// Rebuilds the list with the ids still worth tracking. An id goes when its partition is no longer
// in the map, is free, or has become reusable; the others keep their order.
void cmMhPartitionManager::reinitTerminatingAndAvailablePartitions() {
    std::vector<string> kept;
    for (const string& id : terminatingAndAvailablePartitions) {
        cmMhPartition* p = findPartition(id);
        if (!p || p->_state == MH_PARTITION_FREE || p->isReusable()) {
            dprintfx(D_FULLDEBUG, "MH: partition \"%s\" removed from terminatingAndAvailablePartitions list\n",
                     id.c_str());
            continue;
        }
        kept.push_back(id);
    }
    terminatingAndAvailablePartitions.swap(kept);
}

// Removes leftovers from the control system: partitions that carry this system's description, are
// free or in error, and are not in the manager's map.
void cmMhPartitionManager::garbageCollector() {
    static const char* const fn = "void cmMhPartitionManager::garbageCollector()";
    dprintfx(D_FULLDEBUG, "MH: Starting meshara partition cleanup\n");
    // The control system may take long: the process-wide control is not held meanwhile.
    Thread::loseControl();
    rm_partition_list* list = nullptr;
    if (int rc = mhbridge::getPartitions(0xff, &list)) {
        dprintfx(D_ALWAYS, "MH: ERROR - failed to read partition list (rm_get_partitions) from bridge (rc=%d)\n", rc);
        if (list) mhbridge::freePartitionList(list);
        return;
    }
    int removed = 0;
    eachPartition(list, [&](rm_partition* record) {
        char* id = nullptr;
        char* description = nullptr;
        int state = -1;
        int rc = mhbridge::getData(record, RM_PartitionID, &id);
        rc += mhbridge::getData(record, RM_PartitionState, &state);
        rc += mhbridge::getData(record, RM_PartitionDescription, &description);
        // A partition whose id or description the control system does not give cannot be told
        // to be this system's.
        const bool known = rc == 0 && id && description;
        const string idText = mhbridge::take(id), descriptionText = mhbridge::take(description);
        if (!known || descriptionText != gn_mh_partition || (state != RM_PARTITION_FREE && state != RM_PARTITION_ERROR))
            return;
        // findPartition takes no lock itself, so the read lock is held around the lookup, and it
        // is released before the call to the control system.
        gn_lock_read(partitionLock, fn, "mh_part_manager.lock");
        const bool held = findPartition(idText) != nullptr;
        gn_lock_release(partitionLock, fn, "mh_part_manager.lock");
        if (held) return;
        // A failed removal is logged and not counted, and the walk moves on to the next record.
        // Every run fetches a new list, so a partition that still qualifies is tried again then.
        if (int removeRc = mhbridge::removePartition(idText.c_str())) {
            dprintfx(D_ALWAYS, "MH: ERROR - failed to remove partition %s (rc=%d)\n", idText.c_str(), removeRc);
            return;
        }
        dprintfx(D_FULLDEBUG, "MH: partition %s removed\n", idText.c_str());
        ++removed;
    });
    mhbridge::freePartitionList(list);
    dprintfx(D_FULLDEBUG, "MH: Partition cleanup completed, %d partitions removed.\n", removed);
}

void CleanMhPartitions::IntervalAction() {
    dprintfx(D_COMMAND, "CleanMhPartitions::IntervalAction: Entered\n");
    GnCluster* cluster = GnConfig::this_cluster;
    cmShared* process = cmShared::thecm;
    // The pointers are tested before use, and the clean-up runs only where the cluster both
    // supports the torus and has it active; otherwise the interval passes with just the two log
    // lines.
    if (cluster && cluster->torus_support && cluster->torus_active && process && process->mh_partition_manager)
        process->mh_partition_manager->garbageCollector();
    dprintfx(D_COMMAND, "CleanMhPartitions::IntervalAction: Exiting\n");
}
