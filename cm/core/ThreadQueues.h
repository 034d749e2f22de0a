#ifndef GANTREL_CM_THREADQUEUES_H
#define GANTREL_CM_THREADQUEUES_H

// The time-delay queues of steps and rejection records; the queue of inactive jobs is in
// cm/core/InactiveQueue.h. Each holds its contexts in the order of its compare function
// (cm/model/Queues.h) and hands each one to `process` once its due time (`get_timestamp`, seconds
// since the epoch) has come:
//  - RejectQueue: rejection records, due the queue's delay after they entered it;
//  - WallClockHardQueue, WallClockSoftQueue: running steps, due at their hard and soft
//    wall-clock end times;
//  - AssignedQueue: idle parallel steps holding assigned machines, due the queue's delay after
//    they entered it;
//  - DeferredQueue: deferred steps, due at their deferred start date.
// Where `set_timestamp` stamps nothing, the queue relies on the step's own end or start time.
//
// Each destructor stops the timer before the queue's members go.

#include "cm/core/InactiveQueue.h"

class RejectQueue : public TimeDelayQueue {
public:
    RejectQueue();
    ~RejectQueue() override;

    int set_timestamp(Context* c) override;
    int get_timestamp(Context* c) override;
    // Forgets a due rejection: the record leaves the queue and its step's rejected_machs (a
    // record that cannot be dequeued stops the process); an Idle step is marked for rescan and
    // a dispatch cycle is asked for. Takes "Update Queues" and the step's write lock.
    int process(Context* c) override;
};

class WallClockHardQueue : public TimeDelayQueue {
public:
    WallClockHardQueue();
    ~WallClockHardQueue() override;

    int set_timestamp(Context* c) override;
    int get_timestamp(Context* c) override;
    // A due step leaves the queue, "Step %s exceeded the hard wallclock limit" is logged and
    // the hard-limit order (StepLimit kind 2) goes to the execution daemon of its first
    // machine; on the main cluster of scale-across scheduling a scale-across step gets none.
    // Takes "Update Queues" and the step's write lock; no dispatch cycle is asked for.
    int process(Context* c) override;
};

class WallClockSoftQueue : public TimeDelayQueue {
public:
    WallClockSoftQueue();
    ~WallClockSoftQueue() override;

    int set_timestamp(Context* c) override;
    int get_timestamp(Context* c) override;
    // The same for the soft limit ("Step %s has reached soft wallclock limit", kind 3), which
    // also sets the step's soft-limit-reached mark.
    int process(Context* c) override;
};

class AssignedQueue : public TimeDelayQueue {
public:
    AssignedQueue();
    ~AssignedQueue() override;

    int set_timestamp(Context* c) override;
    int get_timestamp(Context* c) override;
    // Gives back a due step's machines: it stays Idle without them, and a dispatch cycle is
    // asked for. Takes "Update Queues" and the step's write lock.
    int process(Context* c) override;
};

class DeferredQueue : public TimeDelayQueue {
public:
    DeferredQueue();
    ~DeferredQueue() override;

    int set_timestamp(Context* c) override;
    int get_timestamp(Context* c) override;
    // A due step leaves the queue ("Released step %s"), becomes Idle, leaves the not queued
    // queues and is admitted and queued again; a dispatch cycle is asked for, whether or not
    // the step was still queued. Takes "Update Queues" and the step's write lock.
    int process(Context* c) override;
};

#endif
