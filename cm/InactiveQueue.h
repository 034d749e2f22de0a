#ifndef GANTREL_CM_INACTIVEQUEUE_H
#define GANTREL_CM_INACTIVEQUEUE_H

// The queue of jobs none of whose steps is active. A job's stay ends at its inactive due time,
// the time of day of its entry plus the queue's delay. What becomes of a due job is filled by
// the core work. The queues of steps and rejection records are in cm/ThreadQueues.h.

#include <sys/time.h>

#include <cstdint>

#include "model/TimeDelayQueue.h"

class InactiveQueue : public TimeDelayQueue {
public:
    InactiveQueue();
    ~InactiveQueue() override;

    int set_timestamp(Context* c) override;
    int get_timestamp(Context* c) override;
    int process(Context* c) override;
};

// Compare functions of the job orders: by identifier (the sign of strcmpx), and by the inactive
// due time with the identifier as tie-break.
int job_compare(void* a, void* b);
int job_date_compare(void* a, void* b);

// The due time of a context queued now in a queue of that delay: the time of day on the
// process clock plus delay seconds.
struct timeval due_after_delay(int32_t delay);

#endif
