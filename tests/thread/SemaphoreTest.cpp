#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "log/dprintf.h"
#include "support/CapturePrinter.h"
#include "thread/Semaphore.h"

namespace {
void lockedWork(Semaphore& s) {
    WRITE_LOCK(s, "new_jobs_list");
    RELEASE_LOCK(s, "new_jobs_list");
}

// Runs `count` threads, each `body(index)`, let go at once, and waits for them to end; then
// the lock is expected free and no overlap counted.
template <class Body>
void runAtOnceThenFree(Semaphore& s, int count, const std::atomic<int>& overlaps, Body body) {
    std::atomic<bool> go{false};
    std::vector<std::thread> users;
    for (int t = 0; t < count; ++t)
        users.emplace_back([&, t] {
            while (!go.load()) std::this_thread::yield();
            body(t);
        });
    go = true;
    for (std::thread& t : users) t.join();
    EXPECT_EQ(overlaps.load(), 0);
    EXPECT_EQ(s.value(), 1);
    EXPECT_STREQ(s.state(), "Unlocked");
}
}  // namespace

TEST(SemaphoreTest, LockLinesOfTwoThreadsInOrder) {
    ScopedCapture cap(D_LOCK);
    Semaphore s(1, 0, Semaphore::DEFAULT);
    std::thread a([&] { lockedWork(s); });
    a.join();
    std::thread b([&] { lockedWork(s); });
    b.join();
    auto lines = cap->lines();
    ASSERT_EQ(lines.size(), 6u);
    const std::string sig = "void {anonymous}::lockedWork(Semaphore&)";
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(lines[i * 3 + 0], "LOCK: (" + sig +
                                        ") Attempting to lock new_jobs_list for write.  Current state is Unlocked, 0 "
                                        "shared locks\n");
        EXPECT_EQ(lines[i * 3 + 1], sig + " : Got new_jobs_list write lock.  state = Locked Exclusive, 0 shared locks\n");
        EXPECT_EQ(lines[i * 3 + 2],
                  "LOCK: (" + sig + ") Releasing lock on new_jobs_list.  state = Locked Exclusive, 0 shared locks\n");
    }
}

TEST(SemaphoreTest, ReadLinesAndUnnamedLock) {
    ScopedCapture cap(D_LOCK);
    Semaphore s(1, 0);
    gn_lock_read(s, "int Machine::getLastKnownVersion()", "protocol lock");
    gn_lock_release(s, "int Machine::getLastKnownVersion()", "protocol lock");
    gn_lock_write(s, "void GnCluster::f()", nullptr);
    gn_lock_release(s, "void GnCluster::f()", nullptr);
    auto l = cap->lines();
    ASSERT_EQ(l.size(), 6u);
    EXPECT_EQ(l[0], "LOCK: (int Machine::getLastKnownVersion()) Attempting to lock protocol lock for read.  Current state "
                    "is Unlocked, 0 shared locks\n");
    EXPECT_EQ(l[1], "int Machine::getLastKnownVersion() : Got protocol lock read lock.  state = Shared Lock, 1 shared "
                    "locks\n");
    EXPECT_EQ(l[3], "LOCK: (void GnCluster::f()) Attempting to lock void GnCluster::f() for write.  Current state is "
                    "Unlocked, 0 shared locks\n");
}

TEST(SemaphoreTest, NoLinesWithCategoryOff) {
    ScopedCapture cap(D_SCHED);
    Semaphore s(1, 0);
    lockedWork(s);
    EXPECT_TRUE(cap->lines().empty());
}

TEST(SemaphoreTest, WriterExcludesReaders) {
    Semaphore s(1, 0);
    s.p();
    std::atomic<bool> got{false};
    std::thread r([&] {
        s.pr();
        got = true;
        s.v();
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(got.load());
    s.v();
    r.join();
    EXPECT_TRUE(got.load());
}

// A lock is made ready at its first use; several threads whose first use comes at once still
// share one lock: no two hold it together, and it is free again afterwards.
TEST(SemaphoreTest, FreshLockFirstUsedByManyThreadsAtOnceExcludes) {
    for (int round = 0; round < 20; ++round) {
        Semaphore s(1, 0);
        std::atomic<int> inside{0};
        std::atomic<int> overlaps{0};
        runAtOnceThenFree(s, 4, overlaps, [&](int) {
            for (int i = 0; i < 50; ++i) {
                s.p();
                if (inside.fetch_add(1) != 0) ++overlaps;
                inside.fetch_sub(1);
                s.v();
            }
        });
    }
}

namespace {

enum Kind { WRITER, READER, PROMOTER, DEMOTER, PROMOTABLE, TRIER };

// Threads of the given kinds on one lock at once: a release that wakes too few waiters leaves
// one waiting for good (the test hangs), one that lets a writer in beside another holder shows
// as an overlap.
void mixedHolders(const std::vector<Kind>& kinds) {
    Semaphore s(1, 0);
    std::atomic<int> writers{0}, readers{0}, overlaps{0};
    auto write_held = [&] {
        if (writers.fetch_add(1) != 0 || readers.load() != 0) ++overlaps;
        writers.fetch_sub(1);
    };
    auto read_held = [&] {
        readers.fetch_add(1);
        if (writers.load() != 0) ++overlaps;
        readers.fetch_sub(1);
    };
    runAtOnceThenFree(s, static_cast<int>(kinds.size()), overlaps, [&](int t) {
        const Kind k = kinds[static_cast<size_t>(t)];
        for (int i = 0; i < 2000; ++i) {
            switch (k) {
            case WRITER: s.p(); write_held(); break;
            case READER: s.pr(); read_held(); break;
            case PROMOTER: s.pr(); read_held(); s.promote(); write_held(); break;
            case DEMOTER: s.p(); write_held(); s.demote(); read_held(); break;
            case PROMOTABLE: s.pr_promote(); read_held(); s.promote(); write_held(); break;
            case TRIER:
                if (s.try_p()) {
                    write_held();
                } else if (s.try_pr()) {
                    read_held();
                } else {
                    std::this_thread::yield();
                    continue;
                }
                break;
            }
            s.v();
        }
    });
}

}  // namespace

// Plain readers that promote, and promotable readers, each among writers, readers, demoters
// and threads that only try. (A plain reader's promotion beside a reserved one waits for it
// for good, so the two kinds of promotion are not mixed.)
TEST(SemaphoreTest, MixedWaitersAllGetThroughAndWritersExclude) {
    mixedHolders({WRITER, WRITER, WRITER, WRITER, WRITER, WRITER, READER, READER, READER, PROMOTER, PROMOTER, DEMOTER,
                  DEMOTER, TRIER});
    mixedHolders({WRITER, WRITER, WRITER, READER, READER, READER, PROMOTABLE, PROMOTABLE, PROMOTABLE, DEMOTER, TRIER});
}

TEST(SemaphoreTest, ReadersShareAndPromoteDemote) {
    Semaphore s(1, 0);
    s.pr();
    s.pr();
    EXPECT_EQ(s.sharedLocks(), 2);
    std::atomic<bool> promoted{false};
    std::thread t([&] {
        s.promote();  // waits for the other reader
        promoted = true;
        s.demote();
        s.v();
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(promoted.load());
    s.v();
    t.join();
    EXPECT_TRUE(promoted.load());
    EXPECT_STREQ(s.state(), "Unlocked");
}

TEST(SemaphoreTest, TwoPromotersDoNotDeadlock) {
    Semaphore s(1, 0);
    std::atomic<int> done{0};
    auto f = [&] {
        s.pr();
        s.promote();
        ++done;
        s.v();
    };
    std::thread a(f), b(f);
    a.join();
    b.join();
    EXPECT_EQ(done.load(), 2);
    EXPECT_STREQ(s.state(), "Unlocked");
}

TEST(SemaphoreTest, WaitObjectReleasedByPost) {
    Semaphore w(0, 0);
    std::atomic<bool> through{false};
    std::thread t([&] {
        w.p();
        through = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(through.load());
    w.post_ready();
    t.join();
    EXPECT_TRUE(through.load());
}

// The waiter that a release lets through may delete the wait object at once: the releasing
// thread must be done with it by then.
TEST(SemaphoreTest, WokenWaiterMayDeleteTheWaitObject) {
    for (int i = 0; i < 200; ++i) {
        auto* w = new Semaphore(0, 0);
        std::thread poster([w] { w->v(); });
        w->p();
        delete w;
        poster.join();
    }
}

TEST(SemaphoreTest, HeldByReadersUntilAllRelease) {
    Semaphore s(0, 2);  // "listening_count": two listeners hold it
    EXPECT_EQ(s.sharedLocks(), 2);
    std::atomic<bool> got{false};
    std::thread t([&] {
        s.p();
        got = true;
        s.v();
    });
    s.v();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(got.load());
    s.v();
    t.join();
    EXPECT_TRUE(got.load());
}

TEST(EventTest, DestroyingUnpostedEventWakesWaiterWithMinusOne) {
    auto* e = new Event;
    std::atomic<int> code{99};
    std::thread t([&] { code = e->wait(); });
    // The waiter is counted under the event's mutex and blocks without letting go of it first:
    // once it is counted, the delete finds it waiting.
    while (e->waiters() == 0) std::this_thread::yield();
    delete e;
    t.join();
    EXPECT_EQ(code.load(), -1);
}

TEST(EventTest, WokenWaiterMayDeleteTheEvent) {
    for (int i = 0; i < 200; ++i) {
        auto* e = new Event;
        std::thread poster([e] { e->do_post(7); });
        EXPECT_EQ(e->wait(), 7);
        delete e;
        poster.join();
    }
}

TEST(EventTest, PostReadyPostsOnce) {
    Event e;
    e.do_post(5);
    e.post_ready();  // already posted: keeps the first code
    EXPECT_EQ(e.wait(), 5);
    e.reset();
    EXPECT_FALSE(e.isPosted());
    EXPECT_EQ(e.wait(5), 0);  // times out
    e.post_ready();
    EXPECT_EQ(e.wait(), 0);
    EXPECT_TRUE(e.isPosted());
}

TEST(EventTest, PostWakesEveryWaiter) {
    Event e;
    std::atomic<int> woken{0};
    std::thread a([&] { woken += e.wait() == 1; }), b([&] { woken += e.wait() == 1; });
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    e.do_post(1);
    a.join();
    b.join();
    EXPECT_EQ(woken.load(), 2);
}

TEST(SemaphoreTest, TryWriteTakesOnlyAFreeLock) {
    Semaphore s(1, 0);
    s.pr();
    EXPECT_EQ(s.try_p(), 0);  // a reader holds it
    s.v();
    EXPECT_EQ(s.try_p(), 1);
    EXPECT_EQ(s.try_p(), 0);  // now held for writing
    s.v();
    EXPECT_EQ(s.try_p(), 1);
    s.v();
}

// A promotable read hold released without being promoted lets the next promotable reader in.
TEST(SemaphoreTest, APromotableReadHoldReleasedLetsTheNextOneIn) {
    Semaphore s(1, 0, Semaphore::DEFAULT);
    s.pr_promote();
    s.v();
    std::atomic<bool> got{false};
    std::thread t([&] {
        s.pr_promote();
        got = true;
        s.v();
    });
    t.join();
    EXPECT_TRUE(got.load());
    EXPECT_EQ(s.value(), 1);
    EXPECT_STREQ(s.state(), "Unlocked");
}
