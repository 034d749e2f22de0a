#ifndef GANTREL_MODEL_TIMEDELAYQUEUE_H
#define GANTREL_MODEL_TIMEDELAYQUEUE_H

// Contexts that are due at a later time. The queue keeps them in a B-tree ordered by the
// compare function it is built with (compare(stored, key), a total order of due times and
// identities), holding one reference on each. Every period (IntervalTimer) the action walks
// the queue in that order and hands each context whose `get_timestamp` time has come to
// `process`; the context stays queued unless `process` dequeues it. The action runs holding
// the process-wide control (lock_needed 1).
//
// A subclass provides `set_timestamp` (stamps the due time when the context is queued, for
// example now plus `delay`), `get_timestamp` (the due time in seconds) and `process`. The
// tree is guarded by the timer lock: `process` runs with it released and may enqueue and
// dequeue; a `scan` callback runs with it held and must not.
//
// A subclass's destructor stops the timer (update_interval(0), then wait_till_inactive())
// before its own members go; the queue's destructor does the same before the tree goes. The
// contexts still queued are left as they are: their references are not given back.

#include <cstdint>

#include "thread/IntervalTimer.h"
#include "util/BTree.h"

class Context;

class TimeDelayQueue : public IntervalTimer {
public:
    explicit TimeDelayQueue(int (*compare)(void*, void*));
    ~TimeDelayQueue() override;

    int lock_needed() override { return 1; }
    void IntervalAction() override;

    // The base stamps nothing, gives a due time that never comes and processes nothing.
    virtual int set_timestamp(Context*) { return 0; }
    virtual int get_timestamp(Context*) { return INT32_MAX; }
    virtual int process(Context*) { return 0; }

    // Stamps and inserts ctx, taking a reference: 1, or 0 when it is already queued (then it
    // is not stamped again, since its place in the tree depends on its stamp).
    int enqueue(Context* ctx);
    // Removes ctx and gives back the queue's reference: 1, or 0 when it is not queued.
    int dequeue(Context* ctx);
    // Calls fn(context, a, b) for every queued context, in queue order.
    void scan(void (*fn)(Context*, void*, void*), void* a, void* b);
    int count() const { return tree.count(); }

    int32_t delay = 0;  // seconds; set by the owner, used by subclasses for due times
    BTree tree;
    BTreePath<Context, Context> path;
};

#endif
