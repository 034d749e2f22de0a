#ifndef GANTREL_CM_CMMHMANAGER_H
#define GANTREL_CM_CMMHMANAGER_H

// cmMhManager: the torus bridge manager, made by the configuration on torus systems: the
// central manager's one entry to the control system for the whole machine (the load of a
// machine model, its wipe and the clearing of its partition data), and the torus job counts.
//
// A load takes the lock of the machine it loads, held by its caller: "mh_machine.lock" for the
// scheduling machine, "mh_query_machine.lock" for the query machine. The manager keeps nothing
// of a load: the control system's copy of the machine belongs to the one load that read it.

#include "job/Step.h"
#include "thread/Semaphore.h"
#include "torus/MhManager.h"
#include "torus/RmBridge.h"

class cmMhMachine;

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

    // The torus steps queued in each state, raised and lowered by the step queues as torus
    // steps enter and leave the queues of their states, under the job-count lock.
    void incrementMhJobCounts(int32_t state) { countBy(state, 1); }
    void decrementMhJobCounts(int32_t state) { countBy(state, -1); }
    int mhJobCount(int32_t state) {
        SemaphoreHold h(job_count_lock, false);
        return valid(state) ? job_counts[state] : 0;
    }

private:
    static bool valid(int32_t state) { return state >= 0 && state <= Step::RESUME_PENDING; }
    void countBy(int32_t state, int n) {
        SemaphoreHold h(job_count_lock, true);
        if (valid(state)) job_counts[state] += n;
    }

    Semaphore job_count_lock{1, 0};
    int job_counts[Step::RESUME_PENDING + 1] = {};
};

#endif
