#ifndef GANTREL_CM_CMMHMANAGER_H
#define GANTREL_CM_CMMHMANAGER_H

// cmMhManager: the torus bridge manager, made by the configuration on torus systems: the tables
// of partitions and components read from the control system, and the torus job counts.

#include "job/Step.h"
#include "thread/Semaphore.h"
#include "torus/MhManager.h"

// Filled by the torus work. The library's part loads the control system's bridge
// (MhManager::initializeMh).
class cmMhManager : public MhManager {
public:
    cmMhManager() = default;
    ~cmMhManager() override = default;
    cmMhManager(const cmMhManager&) = delete;
    cmMhManager& operator=(const cmMhManager&) = delete;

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
