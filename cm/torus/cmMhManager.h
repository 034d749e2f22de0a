#ifndef GANTREL_CM_CMMHMANAGER_H
#define GANTREL_CM_CMMHMANAGER_H

// cmMhManager: the torus bridge manager, made by the configuration on torus systems: the
// central manager's one entry to the control system for the whole machine (the load of a
// machine model, its wipe and the clearing of its partition data, the drain file, the control
// system's jobs by partition), and the torus job counts.
//
// A load takes the lock of the machine it loads, held by its caller: "mh_machine.lock" for the
// scheduling machine, "mh_query_machine.lock" for the query machine. The manager keeps nothing
// of a load: the control system's copy of the machine belongs to the one load that read it.
//
// managerLock guards jobsByPartition: the job reload runs under it for writing (logged
// "mh_manager.lock"), the partition-data set-up that looks jobs up under it for reading (logged
// "cmMhManager.lock"); both take it after "mh_machine.lock". The job counts have a lock of
// their own, "mh_job_count_lock", taken alone.

#include <functional>

#include "job/Step.h"
#include "thread/Semaphore.h"
#include "torus/MhManager.h"
#include "torus/RmBridge.h"
#include "util/Hashtable.h"
#include "util/Vector.h"
#include "util/string.h"

class cmMhMachine;
class cmMhPartitionManager;

// The library's part loads the control system's bridge (MhManager::initializeMh).
class cmMhManager : public MhManager {
public:
    cmMhManager() = default;
    ~cmMhManager() override = default;
    cmMhManager(const cmMhManager&) = delete;
    cmMhManager& operator=(const cmMhManager&) = delete;

    // Loads the machine from the control system: mode 1 the scheduling machine (with its
    // tables), 2 the query machine. 2 without torus support; with the bridge inactive it is
    // loaded first (3 when that fails); a failed read of the machine marks the bridge inactive
    // (so the next load loads it again) and answers 1. A machine never built is built, one that
    // a failed build left components in wiped first; a built one is refreshed, and wiped and
    // built again when the control system's machine changed. The copy is given back in every
    // case, a failure there making the load 1. Otherwise the code of the build or refresh: 0,
    // 1, or 5 when the machine changed again right after its new build.
    return_codes loadResources(cmMhMachine* machine, int mode);
    // A first build, refreshed at once. 0, or the code of the first step that failed.
    return_codes initResources(rm_MH* mh, cmMhMachine* machine, int mode);
    // A refresh: the code of cmMhMachine::updateResources.
    return_codes updateResources(rm_MH* mh, cmMhMachine* machine, int mode);
    // Gives the control system's copy back: 0, or 1 when the bridge refused.
    int free_MH(rm_MH* mh);
    // Drops the machine's model (cmMhMachine::wipeResources). 0.
    return_codes wipeResources(cmMhMachine* machine);
    // Clears the partition data of the machine's components. 0.
    int cleanPartitionData(cmMhMachine* machine) const;

    // Marks the base partitions of the machine that the drain file (GN_BP_DRAIN_FILE) names,
    // each line a POSIX extended expression matched against a base partition's whole id, and
    // clears the mark of every other one. 0; -1, nothing drained, when the variable is unset or
    // empty or the file cannot be opened. The caller holds the machine's lock.
    int readBPDrainFile(cmMhMachine* machine) const;
    // Reads the control system's jobs into jobsByPartition (the partitions of the jobs that are
    // neither idle (0) nor ended (3, 5), the later job of one partition winning) and, for each
    // of its jobs that jobIds holds, that position of dbJobIds and jobStates. 0; 1 when the list
    // cannot be had (the table unchanged) or a job does not read (the table keeps the jobs read
    // before it). The caller holds managerLock for writing.
    return_codes loadJobs(Vector<string>& jobIds, Vector<int>& dbJobIds, Vector<int>& jobStates);
    // The id of the control-system job on the partition, in the table; null when none. The
    // caller holds managerLock.
    string* partitionToJob(const string& partition) { return jobsByPartition.find(partition); }
    // The partition manager's occupied partitions taken off its machine's real amounts, with
    // their jobs from this table (cmMhPartitionManager::setupPartitionData). 0.
    return_codes setupPartitionData(cmMhPartitionManager* partitions);

    // The torus steps queued in each state, raised and lowered by the step queues as torus
    // steps enter and leave the queues of their states.
    void incrementMhJobCounts(int32_t state);
    void decrementMhJobCounts(int32_t state);
    int mhJobCount(int32_t state);
    // The torus steps queued in any state but Terminated, and of those the ones Running or
    // Vacate Pending.
    void getMhJobCounts(int& all, int& running);

    Semaphore managerLock{1, 0};
    Hashtable<string, string, hashfunction<string>, std::equal_to<string> > jobsByPartition{19};

private:
    static bool valid(int32_t state) { return state >= 0 && state <= Step::RESUME_PENDING; }
    void countBy(int32_t state, int n, const char* caller);

    Semaphore job_count_lock{1, 0};  // "mh_job_count_lock"
    int job_counts[Step::RESUME_PENDING + 1] = {};
};

#endif
