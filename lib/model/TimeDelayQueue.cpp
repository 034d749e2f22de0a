#include "model/TimeDelayQueue.h"

#include <vector>

#include "model/Context.h"
#include "thread/Clock.h"

TimeDelayQueue::TimeDelayQueue(int (*compare)(void*, void*)) : tree(32, -1, 0, 16, 16, compare), path(&tree) {}

TimeDelayQueue::~TimeDelayQueue() {
    // The action walks the tree: it must be over before the tree goes.
    update_interval(0);
    wait_till_inactive();
}

int TimeDelayQueue::enqueue(Context* ctx) {
    if (!ctx) return 0;
    timer_lock.p();
    int inserted = 0;
    if (!path.locate_value(path.list, ctx)) {
        set_timestamp(ctx);
        // Placed by its new stamp; an equal context under that stamp counts as present.
        if (!path.locate_value(path.list, ctx)) inserted = path.insert_element(path.list, ctx);
    }
    if (inserted) ctx->get_ref(__PRETTY_FUNCTION__);
    timer_lock.v();
    return inserted;
}

int TimeDelayQueue::dequeue(Context* ctx) {
    if (!ctx) return 0;
    timer_lock.p();
    Context* found = nullptr;
    if (path.locate_value(path.list, ctx)) found = static_cast<Context*>(path.delete_element(path.list));
    timer_lock.v();
    if (!found) return 0;
    found->rel_ref(__PRETTY_FUNCTION__);
    return 1;
}

void TimeDelayQueue::scan(void (*fn)(Context*, void*, void*), void* a, void* b) {
    SimpleVector<BT_Path::PList> walk(0, 5);
    timer_lock.p();
    for (void* e = path.locate_first(walk); e; e = path.locate_next(walk)) fn(static_cast<Context*>(e), a, b);
    timer_lock.v();
}

// Runs on the timer thread with the timer lock held. The due contexts, a prefix of the queue
// in compare order, are collected first, each with a reference of the walk's own so that a
// concurrent dequeue cannot free it. Each is then processed with the lock released, unless an
// earlier processing has taken it out of the queue or stamped it later. A context queued
// during the run waits for the next one.
void TimeDelayQueue::IntervalAction() {
    time_t now = Clock::time();
    SimpleVector<BT_Path::PList> walk(0, 5);
    std::vector<Context*> due;
    for (void* e = path.locate_first(walk); e; e = path.locate_next(walk)) {
        Context* ctx = static_cast<Context*>(e);
        if (get_timestamp(ctx) > now) break;
        ctx->get_ref(__PRETTY_FUNCTION__);
        due.push_back(ctx);
    }
    for (Context* ctx : due) {
        if (path.locate_value(walk, ctx) == ctx && get_timestamp(ctx) <= now) {
            timer_lock.v();
            process(ctx);
            timer_lock.p();
        }
        ctx->rel_ref(__PRETTY_FUNCTION__);
    }
}
