#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <vector>

#include "model/Context.h"
#include "model/TimeDelayQueue.h"
#include "thread/Clock.h"
#include "thread/Semaphore.h"
#include "thread/Thread.h"

namespace {

// A queued record: due time, then identity.
class Item : public Context {
public:
    explicit Item(int item_id) : id(item_id) {}
    int id;
    int due = 0;
};

int item_compare(void* a, void* b) {
    Item* x = static_cast<Item*>(static_cast<Context*>(a));
    Item* y = static_cast<Item*>(static_cast<Context*>(b));
    if (x->due != y->due) return x->due < y->due ? -1 : 1;
    return x->id < y->id ? -1 : (x->id > y->id ? 1 : 0);
}

// Due at now + delay; processing records the order and dequeues unless told to keep.
class TestQueue : public TimeDelayQueue {
public:
    TestQueue() : TimeDelayQueue(item_compare) {}
    ~TestQueue() override {
        update_interval(0);
        wait_till_inactive();
    }
    int set_timestamp(Context* c) override {
        static_cast<Item*>(c)->due = static_cast<int>(Clock::time()) + delay;
        return 0;
    }
    int get_timestamp(Context* c) override { return static_cast<Item*>(c)->due; }
    int process(Context* c) override {
        Item* it = static_cast<Item*>(c);
        {
            std::lock_guard<std::mutex> g(m);
            order.push_back(it->id);
            control.push_back(Thread::hasControl());
        }
        if (also_remove) dequeue(also_remove);
        if (!keep) dequeue(c);
        return 0;
    }
    // Counts the runs, so a test can wait for the one that a clock step causes.
    void IntervalAction() override {
        TimeDelayQueue::IntervalAction();
        ++runs;
        ran.do_post(1);
    }
    std::vector<int> seen() {
        std::lock_guard<std::mutex> g(m);
        return order;
    }
    std::mutex m;
    std::vector<int> order;
    std::vector<bool> control;
    bool keep = false;
    Context* also_remove = nullptr;
    std::atomic<int> runs{0};
    Event ran;
};

class TimeDelayQueueTest : public ::testing::Test {
protected:
    void SetUp() override { Clock::set(&clock); }
    void TearDown() override { Clock::set(nullptr); }
    // Moves the clock on by one period of the queue and waits for the run it causes.
    void tick(TestQueue& q, int ms) {
        int before = q.runs.load();
        q.ran.reset();
        clock.advance(ms);
        while (q.runs.load() == before) ASSERT_EQ(q.ran.wait(5000), 1);
        q.wait_till_inactive();
    }
    Item* item(int id) {
        Item* it = new Item(id);
        it->get_ref("test");
        return it;
    }
    ManualClock clock;
};

}  // namespace

TEST_F(TimeDelayQueueTest, ProcessesDueContextsInOrderUnderTheControl) {
    TestQueue q;
    Item *a = item(1), *b = item(2), *c = item(3);
    q.delay = 2;
    ASSERT_EQ(q.enqueue(b), 1);
    ASSERT_EQ(q.enqueue(a), 1);  // same due time as b: id decides
    q.delay = 10;
    ASSERT_EQ(q.enqueue(c), 1);
    EXPECT_EQ(q.enqueue(a), 0);  // already queued: refused, not stamped again
    EXPECT_EQ(q.count(), 3);
    EXPECT_EQ(a->display_ref(), 2);  // the test's and the queue's

    q.update_interval(1000);
    tick(q, 1000);
    EXPECT_TRUE(q.seen().empty());  // nothing due yet
    tick(q, 1000);
    EXPECT_EQ(q.seen(), (std::vector<int>{1, 2}));
    EXPECT_EQ(q.control, (std::vector<bool>{true, true}));
    EXPECT_EQ(q.count(), 1);
    EXPECT_EQ(a->display_ref(), 1);  // the dequeue gave the queue's reference back
    for (int i = 0; i < 8; ++i) tick(q, 1000);
    EXPECT_EQ(q.seen(), (std::vector<int>{1, 2, 3}));
    for (Item* it : {a, b, c}) it->rel_ref("test");
}

TEST_F(TimeDelayQueueTest, ContextLeftQueuedComesBackAndRemovedOnesAreSkipped) {
    TestQueue q;
    Item *a = item(1), *b = item(2);
    ASSERT_EQ(q.enqueue(a), 1);
    ASSERT_EQ(q.enqueue(b), 1);
    q.keep = true;
    q.also_remove = b;  // processing a takes b out before its turn
    q.update_interval(1000);
    tick(q, 1000);
    EXPECT_EQ(q.seen(), (std::vector<int>{1}));
    q.also_remove = nullptr;
    tick(q, 1000);
    EXPECT_EQ(q.seen(), (std::vector<int>{1, 1}));
    EXPECT_EQ(q.dequeue(b), 0);
    EXPECT_EQ(q.dequeue(a), 1);
    EXPECT_EQ(q.dequeue(a), 0);
    a->rel_ref("test");
    b->rel_ref("test");
}

TEST_F(TimeDelayQueueTest, ScanVisitsEveryContextInOrder) {
    TestQueue q;
    std::vector<Item*> items;
    for (int id : {5, 3, 9, 1}) {
        items.push_back(item(id));
        ASSERT_EQ(q.enqueue(items.back()), 1);
    }
    std::vector<int> got;
    int marker = 0;
    struct Args {
        std::vector<int>* got;
        int* marker;
    } args{&got, &marker};
    q.scan(
        [](Context* c, void* a, void* b) {
            if (b != static_cast<Args*>(a)->marker) return;
            static_cast<Args*>(a)->got->push_back(static_cast<Item*>(c)->id);
        },
        &args, &marker);
    EXPECT_EQ(got, (std::vector<int>{1, 3, 5, 9}));
    for (Item* it : items) {
        q.dequeue(it);
        it->rel_ref("test");
    }
}

TEST_F(TimeDelayQueueTest, DestroyingTheQueueLeavesQueuedContextsAlone) {
    Item* a = item(1);
    {
        TestQueue q;
        ASSERT_EQ(q.enqueue(a), 1);
        q.update_interval(1000);
    }
    EXPECT_EQ(a->display_ref(), 2);  // the queue's reference is not given back
    a->rel_ref("queue gone");
    a->rel_ref("test");
}
