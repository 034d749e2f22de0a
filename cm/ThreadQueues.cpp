#include "cm/ThreadQueues.h"

#include "cm/Queues.h"
#include "cm/RejectedStepMach.h"
#include "cm/cmStep.h"

namespace {
cmStep* step_of(Context* c) { return static_cast<cmStep*>(c); }
}  // namespace

RejectQueue::RejectQueue() : TimeDelayQueue(step_rejected_date_compare) {}

RejectQueue::~RejectQueue() {
    update_interval(0);
    wait_till_inactive();
}

int RejectQueue::set_timestamp(Context* c) {
    static_cast<RejectedStepMach*>(c)->due_time = due_after_delay(delay);
    return 0;
}

int RejectQueue::get_timestamp(Context* c) {
    return static_cast<int>(static_cast<RejectedStepMach*>(c)->due_time.tv_sec);
}

int RejectQueue::process(Context*) { return 0; }

WallClockHardQueue::WallClockHardQueue() : TimeDelayQueue(step_wallclock_hard_date_compare) {}

WallClockHardQueue::~WallClockHardQueue() {
    update_interval(0);
    wait_till_inactive();
}

int WallClockHardQueue::set_timestamp(Context*) { return 0; }

int WallClockHardQueue::get_timestamp(Context* c) { return step_of(c)->expected_end_time; }

int WallClockHardQueue::process(Context*) { return 0; }

WallClockSoftQueue::WallClockSoftQueue() : TimeDelayQueue(step_wallclock_soft_date_compare) {}

WallClockSoftQueue::~WallClockSoftQueue() {
    update_interval(0);
    wait_till_inactive();
}

int WallClockSoftQueue::set_timestamp(Context*) { return 0; }

int WallClockSoftQueue::get_timestamp(Context* c) { return step_of(c)->soft_limit_end_time; }

int WallClockSoftQueue::process(Context*) { return 0; }

AssignedQueue::AssignedQueue() : TimeDelayQueue(step_assigned_date_compare) {}

AssignedQueue::~AssignedQueue() {
    update_interval(0);
    wait_till_inactive();
}

int AssignedQueue::set_timestamp(Context* c) {
    struct timeval due = due_after_delay(delay);
    cmStep* s = step_of(c);
    s->assigned_due_tv.tv_sec = static_cast<int32_t>(due.tv_sec);
    s->assigned_due_tv.tv_usec = static_cast<int32_t>(due.tv_usec);
    return 0;
}

int AssignedQueue::get_timestamp(Context* c) { return step_of(c)->assigned_due_tv.tv_sec; }

int AssignedQueue::process(Context*) { return 0; }

DeferredQueue::DeferredQueue() : TimeDelayQueue(step_date_compare) {}

DeferredQueue::~DeferredQueue() {
    update_interval(0);
    wait_till_inactive();
}

int DeferredQueue::set_timestamp(Context*) { return 0; }

int DeferredQueue::get_timestamp(Context* c) { return step_of(c)->deferred_start_date; }

int DeferredQueue::process(Context*) { return 0; }
