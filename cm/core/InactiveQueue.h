#ifndef GANTREL_CM_INACTIVEQUEUE_H
#define GANTREL_CM_INACTIVEQUEUE_H

// The queue of jobs none of whose steps is active. A job's stay ends at its inactive due time,
// the time of day of its entry plus the queue's delay (the remove-completed interval); its
// steps are then terminated and the job is forgotten. The queues of steps and rejection
// records are in cm/core/ThreadQueues.h.
//
// The timer. Once started (by the configuration) the queue runs its action at the due time of
// its first job, and at least once a day: each run sets the next one, and a job queued with an
// earlier due time than the next run brings that run forward. Times are read through Clock.
//
// Locks: the timer lock guards the tree, `started_` and `next_run_ms_`. The action releases it
// before it takes "Update Queues" and takes it back after each job; it holds "Update Queues"
// across all the jobs due in one run.

#include <sys/time.h>

#include <cstdint>

#include "model/TimeDelayQueue.h"

class cmJob;

class InactiveQueue : public TimeDelayQueue {
public:
    InactiveQueue();
    ~InactiveQueue() override;

    // Stamps the due time; a started queue whose next run comes later runs at that time.
    int set_timestamp(Context* c) override;
    int get_timestamp(Context* c) override;
    // Takes the job out of the queue and terminates its steps (terminate_job); nothing for a
    // job that is no longer queued. Called with "Update Queues" held. Returns 0.
    int process(Context* c) override;
    // The timer's action: every due job is processed, in queue order, under one hold of
    // "Update Queues"; then the next run is set for the first job left, at most a day ahead.
    void IntervalAction() override;

    // Starts the timer: the first run at the first job's due time (a day ahead without one);
    // a queue already started is left as it is. stop() stops it for good and waits for a run
    // under way; the process object stops it before the locks the action takes go.
    void start();
    void stop();

private:
    // Brings the next run forward to the due time (seconds) when it comes later, or runs at
    // once when that time has come. With the timer lock held.
    void runBy(int32_t due_sec);
    // The next run a day ahead, or at the first job's due time when that comes sooner. With the
    // timer lock held, the action's `now`.
    void setNextRun(int64_t now_ms);

    bool started_ = false;
    int64_t next_run_ms_ = 0;  // when the timer runs next on Clock's time; 0 when not armed
};

// Terminates every step of a job whose steps have all ended and that has just left the
// inactive queue: each step found in "global_steppath" becomes Terminated through the queues
// (the last one takes the job out of "jobpath"); a step not found there is logged and left as
// it is. Only the references this call takes are given back. Once the job is out of "jobpath",
// it gives up its steps (each step then holds the only link left between them, its reference
// on the job), so that the steps and the job go when nothing else holds them. The caller holds
// "Update Queues" and a reference on the job; `label` names the caller for the references.
void terminate_job(cmJob* job, const char* label);

// Compare functions of the job orders: by identifier (the sign of strcmpx), and by the inactive
// due time with the identifier as tie-break.
int job_compare(void* a, void* b);
int job_date_compare(void* a, void* b);

// The due time of a context queued now in a queue of that delay: the time of day on the
// process clock plus delay seconds.
struct timeval due_after_delay(int32_t delay);

#endif
