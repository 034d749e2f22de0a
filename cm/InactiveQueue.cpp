/*
 * Orders jobs by the end of their stay: set_timestamp writes the due time into the job, and
 * job_date_compare and get_timestamp read it back.
 */
#include "cm/InactiveQueue.h"

#include "cm/Queues.h"
#include "cm/cmJob.h"
#include "thread/Clock.h"
#include "util/cstr.h"

int job_compare(void* a, void* b) {
    return compare_sign(strcmpx(static_cast<cmJob*>(a)->id().c_str(), static_cast<cmJob*>(b)->id().c_str()));
}

int job_date_compare(void* a, void* b) {
    cmJob* x = static_cast<cmJob*>(a);
    cmJob* y = static_cast<cmJob*>(b);
    // Comparing instead of subtracting avoids int overflow. Microseconds are ignored, so jobs due
    // in the same second go by identifier.
    if (x->inactive_due_sec != y->inactive_due_sec) return x->inactive_due_sec < y->inactive_due_sec ? -1 : 1;
    return job_compare(a, b);
}

struct timeval due_after_delay(int32_t delay) {
    struct timeval now;
    Clock::get()->gettimeofday(&now);
    // Only the seconds move: 1000.25 s with a delay of 300 gives 1300.25 s.
    now.tv_sec += delay;
    return now;
}

InactiveQueue::InactiveQueue() : TimeDelayQueue(job_date_compare) {}

InactiveQueue::~InactiveQueue() {
    // Stopped here because the overrides of this class are gone once its destructor ends.
    update_interval(0);
    wait_till_inactive();
}

int InactiveQueue::set_timestamp(Context* c) {
    cmJob* job = static_cast<cmJob*>(c);
    struct timeval due = due_after_delay(delay);
    job->inactive_due_sec = static_cast<int32_t>(due.tv_sec);
    job->inactive_due_usec = static_cast<int32_t>(due.tv_usec);
    return 0;
}

int InactiveQueue::get_timestamp(Context* c) { return static_cast<cmJob*>(c)->inactive_due_sec; }

// Forgetting a due job is filled by the core work.
int InactiveQueue::process(Context*) { return 0; }
