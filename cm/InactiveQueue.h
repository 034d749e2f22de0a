#ifndef GANTREL_CM_INACTIVEQUEUE_H
#define GANTREL_CM_INACTIVEQUEUE_H

// The queue of jobs none of whose steps is active. A job's stay ends at its inactive due time,
// the time of day of its entry plus the queue's delay. What becomes of a due job is filled by
// the core work.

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

#endif
