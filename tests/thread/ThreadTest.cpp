#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "log/dprintf.h"
#include "support/CapturePrinter.h"
#include "support/PrinterSwap.h"
#include "support/Waiting.h"
#include "thread/Semaphore.h"
#include "thread/SemaphoreConfig.h"
#include "thread/Thread.h"

namespace {

// An origin thread object whose start operations answer a fixed result.
class FixedOrigin : public Thread {
public:
    explicit FixedOrigin(int r) : r_(r) {}
    int start_thread(ThreadAttrs&, void (*)(void*, void*), void*, void*, int, const char*) override { return r_; }
    int start_thread(ThreadAttrs&, void (*)(void*), void*, int, const char*) override { return r_; }

private:
    int r_;
};

class OriginSwap {
public:
    explicit OriginSwap(Thread* t) : saved_(Thread::origin_thread) { Thread::origin_thread = t; }
    ~OriginSwap() { Thread::origin_thread = saved_; }

private:
    Thread* saved_;
};

void noop1(void*) {}
void noop2(void*, void*) {}

const char* kSig1 = "static int Thread::start(ThreadAttrs&, void (*)(void*), void*, int, char*)";
const char* kSig2 = "static int Thread::start(ThreadAttrs&, void (*)(void*, void*), void*, void*, int, char*)";

}  // namespace

TEST(ThreadStartTest, ResultsAndTheirLines) {
    struct Case {
        int result;
        uint64_t mask;
        std::string tail;  // expected line after "<signature>: ", empty for none
    } cases[] = {
        {-99, D_ALWAYS | D_THREAD, ""},
        {-11, D_ALWAYS, "Unable to allocate thread, running thread count = %d.  Reason is " + std::string(strerror(11)) +
                            "\n"},
        {0, D_ALWAYS | D_THREAD, "Allocated new thread, running thread count = %d\n"},
        {0, D_ALWAYS, ""},
    };
    for (const Case& c : cases) {
        for (int overload = 1; overload <= 2; ++overload) {
            SCOPED_TRACE("result " + std::to_string(c.result) + " overload " + std::to_string(overload));
            FixedOrigin origin(c.result);
            OriginSwap swap(&origin);
            ScopedCapture cap(c.mask);
            int count = Thread::active_thread_list.count();
            int r = overload == 1 ? Thread::start(Thread::default_attrs, noop1, nullptr, 0, "t")
                                  : Thread::start(Thread::default_attrs, noop2, nullptr, nullptr, 0, "t");
            EXPECT_EQ(r, c.result);
            auto lines = cap->lines();
            if (c.tail.empty()) {
                EXPECT_TRUE(lines.empty());
                continue;
            }
            ASSERT_EQ(lines.size(), 1u);
            char tail[256];
            snprintf(tail, sizeof tail, c.tail.c_str(), count);
            EXPECT_EQ(lines[0], std::string(overload == 1 ? kSig1 : kSig2) + ": " + tail);
        }
    }
}

namespace {

struct Seen {
    Event started;
    Event go;
    std::atomic<void*> a{nullptr};
    std::atomic<void*> b{nullptr};
    std::string name;
    bool control = false;
    int config_readers = -1;
};

void body2(void* a, void* b) {
    Seen* s = static_cast<Seen*>(a);
    s->a = a;
    s->b = b;
    s->name = Thread::running()->name();
    s->control = Thread::hasControl();
    if (SemaphoreConfig* cfg = Thread::config_lock) s->config_readers = cfg->sharedLocks();
    s->started.do_post(1);
    s->go.wait();
}

void body1(void* a) { body2(a, nullptr); }

}  // namespace

TEST(ThreadStartTest, StartedThreadRunsWithItsRecordAndIsCounted) {
    for (int flags : {0, Thread::CONTROL}) {
        SCOPED_TRACE(flags);
        Seen s;
        int before = Thread::active_thread_list.count();
        int marker = 0;
        ASSERT_EQ(Thread::start(Thread::default_attrs, body2, &s, &marker, flags, "negotiateThread"), 0);
        ASSERT_EQ(s.started.wait(5000), 1);
        EXPECT_EQ(s.a.load(), &s);
        EXPECT_EQ(s.b.load(), &marker);
        EXPECT_EQ(s.name, "negotiateThread");
        EXPECT_EQ(s.control, flags == Thread::CONTROL);
        EXPECT_EQ(Thread::active_thread_list.count(), before + 1);
        s.go.do_post(1);
        // The thread leaves the list when it ends and gives the control back.
        EXPECT_TRUE(eventually([&] { return Thread::active_thread_list.count() == before; }));
        Thread::gainControl();
        Thread::loseControl();
    }
}

TEST(ThreadStartTest, StartedThreadHoldsTheConfigurationLockForReading) {
    SemaphoreConfig cfg;
    Thread::config_lock = &cfg;
    Seen s;
    int before = Thread::active_thread_list.count();
    ASSERT_EQ(Thread::start(Thread::default_attrs, body1, &s, 0, "supervisor"), 0);
    ASSERT_EQ(s.started.wait(5000), 1);
    EXPECT_EQ(s.config_readers, 1);
    s.go.do_post(1);
    EXPECT_TRUE(eventually([&] { return cfg.sharedLocks() == 0; }));
    // The thread gives the lock up before it leaves the list; wait for both so that
    // the next test counts the list without it.
    EXPECT_TRUE(eventually([&] { return Thread::active_thread_list.count() == before; }));
    cfg.p();  // a writer gets it once the thread has ended
    cfg.v();
    Thread::config_lock = nullptr;
}

TEST(ThreadRecordTest, EachThreadHasItsOwnRecord) {
    Machine* m = reinterpret_cast<Machine*>(0x1000);
    TransAction* tx = reinterpret_cast<TransAction*>(0x2000);
    Thread::running()->set_machine(m);
    Thread::running()->set_transaction(tx);
    Machine* other_machine = m;
    TransAction* other_tx = tx;
    std::thread t([&] {
        other_machine = Thread::running()->machine();
        other_tx = Thread::running()->transaction();
    });
    t.join();
    EXPECT_EQ(other_machine, nullptr);
    EXPECT_EQ(other_tx, nullptr);
    EXPECT_EQ(Thread::running()->machine(), m);
    EXPECT_EQ(Thread::running()->transaction(), tx);
    Thread::running()->set_machine(nullptr);
    Thread::running()->set_transaction(nullptr);
}

TEST(ControlTest, OneHolderAndToleratedRelease) {
    std::atomic<int> inside{0};
    std::atomic<int> most{0};
    std::vector<std::thread> ts;
    for (int i = 0; i < 4; ++i)
        ts.emplace_back([&] {
            for (int k = 0; k < 200; ++k) {
                Thread::gainControl();
                Thread::gainControl();  // already held: changes nothing
                int n = ++inside;
                most = std::max(most.load(), n);
                --inside;
                Thread::loseControl();
                Thread::loseControl();  // not held any more: changes nothing
            }
        });
    for (auto& t : ts) t.join();
    EXPECT_EQ(most.load(), 1);

    // A release by a thread that does not hold the control leaves the holder holding it.
    Thread::gainControl();
    std::atomic<bool> main_holds{true};
    std::atomic<bool> overlap{false};
    std::thread stranger([] { Thread::loseControl(); });
    stranger.join();
    std::thread other([&] {
        Thread::gainControl();
        overlap = main_holds.load();
        Thread::loseControl();
    });
    // Give a wrongly admitted thread a while to show itself.
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(50);
    while (std::chrono::steady_clock::now() < until) std::this_thread::yield();
    EXPECT_TRUE(Thread::hasControl());
    main_holds = false;
    Thread::loseControl();
    other.join();
    EXPECT_FALSE(overlap.load());
}

TEST(ControlTest, EventWaitGivesTheControlUpWhileWaiting) {
    Event e;
    Thread::gainControl();
    std::thread poster([&] {
        Thread::gainControl();  // possible only while the waiter waits
        e.do_post(7);
        Thread::loseControl();
    });
    EXPECT_EQ(e.wait(), 7);
    EXPECT_TRUE(Thread::hasControl());
    Thread::loseControl();
    poster.join();

    Event never;
    Thread::gainControl();
    std::atomic<bool> ran{false};
    std::thread other([&] {
        Thread::gainControl();
        ran = true;
        Thread::loseControl();
    });
    // A timed wait gives it up as well; the waits repeat until the other thread has run.
    EXPECT_TRUE(eventually([&] { return never.wait(1) == 0 && ran.load(); }));
    EXPECT_TRUE(Thread::hasControl());
    Thread::loseControl();
    other.join();
}

// A holder of a lock gives the control up (a pass waiting for a peer) and wants it back while
// it still holds the lock; a thread with the control takes the lock meanwhile, for writing and
// shared. Beside the control both get through: the taker waits for the lock with the control
// given up and ends with both. (A plain take would wait holding the control, the holder could
// never take it back, and neither would ever go on.)
TEST(ControlTest, TakingALockBesideTheControlLetsItsHolderTakeTheControlBack) {
    for (bool write : {true, false}) {
        SCOPED_TRACE(write ? "for writing" : "shared");
        struct State {
            Semaphore lock{1, 0};
            std::atomic<bool> taker_holds_control{false}, holder_done{false}, taker_done{false};
            bool had_control = false, lock_was_held = false;
        };
        // Left to the threads when they never end, so that the failure is reported, not hung on.
        auto* st = new State;
        st->lock.p();
        std::thread holder([st] {
            while (!st->taker_holds_control) std::this_thread::yield();
            Thread::gainControl();
            st->lock.v();
            Thread::loseControl();
            st->holder_done = true;
        });
        std::thread taker([st, write] {
            Thread::gainControl();
            st->taker_holds_control = true;
            gn_take_beside_control(st->lock, write);
            st->had_control = Thread::hasControl();
            st->lock_was_held = st->lock.try_p() == 0;
            st->lock.v();
            Thread::loseControl();
            st->taker_done = true;
        });
        const bool ended = eventually([st] { return st->holder_done && st->taker_done; });
        EXPECT_TRUE(ended) << "the holder and the taker wait for each other";
        if (!ended) {
            holder.detach();
            taker.detach();
            return;
        }
        holder.join();
        taker.join();
        EXPECT_TRUE(st->had_control);
        EXPECT_TRUE(st->lock_was_held);
        delete st;
    }
}

TEST(ControlTest, SynchronizeLetsWaitingHoldersRun) {
    Thread::gainControl();
    std::atomic<bool> done{false};
    std::thread waiter([&] {
        Thread::gainControl();
        done = true;
        Thread::loseControl();
    });
    // Holding on does not let the waiter in; each synchronize does once it waits.
    EXPECT_TRUE(eventually([&] {
        Thread::synchronize();
        return done.load();
    }));
    EXPECT_TRUE(Thread::hasControl());
    Thread::loseControl();
    waiter.join();

    Thread::synchronize();  // without the control it leaves the caller without it
    EXPECT_FALSE(Thread::hasControl());
}

TEST(CompareAndSwapTest, StoresOnlyOverTheExpectedValue) {
    int word = 0, expected = 0;
    EXPECT_EQ(compare_and_swap(&word, &expected, 2), 1);
    EXPECT_EQ(word, 2);
    expected = 0;
    EXPECT_EQ(compare_and_swap(&word, &expected, 3), 0);
    EXPECT_EQ(word, 2);
    EXPECT_EQ(expected, 2);
}

TEST(SemaphoreConfigTest, TraceLines) {
    ScopedCapture cap(D_LOCK);
    SemaphoreConfig cfg;
    cfg.read_lock("virtual void cm::config()");
    cfg.unlock("virtual void cm::config()");
    cfg.write_lock("virtual void cm::config()");
    cfg.unlock("virtual void cm::config()");
    std::vector<std::string> want = {
        "LOCK: virtual void cm::config(): Attempting to lock Configuration for read, (Current state is Unlocked)\n",
        "virtual void cm::config(): Got Configuration read lock, (Current state is Shared Lock, shared locks = 1)\n",
        "LOCK: virtual void cm::config(): Unlocked Configuration, (Current state is Unlocked, remaining shared locks = "
        "0)\n",
        "LOCK: virtual void cm::config(): Attempting to lock Configuration for write, (Current state is Unlocked)\n",
        "virtual void cm::config(): Got Configuration write lock, (Current state is Locked Exclusive)\n",
        "LOCK: virtual void cm::config(): Unlocked Configuration, (Current state is Unlocked, remaining shared locks = "
        "0)\n",
    };
    EXPECT_EQ(cap->lines(), want);
}

// A thread's holds are its own: giving up its read holds for a wait lets a writer in, and
// they come back after; a write hold is kept, and a thread without holds gives up nothing.
TEST(SemaphoreConfigTest, ReadHoldsAreGivenUpForAWaitAndTakenBack) {
    SemaphoreConfig cfg;
    cfg.read_lock("test");
    cfg.pr();
    EXPECT_EQ(cfg.readHoldsOfCaller(), 2);
    int other = -1;
    std::thread([&] { other = cfg.readHoldsOfCaller(); }).join();
    EXPECT_EQ(other, 0);
    {
        ConfigReadReleased released(&cfg, "test");
        EXPECT_EQ(cfg.readHoldsOfCaller(), 0);
        int got = 0;
        std::thread([&] {
            got = cfg.try_p();
            if (got) cfg.v();
        }).join();
        EXPECT_EQ(got, 1);
    }
    EXPECT_EQ(cfg.readHoldsOfCaller(), 2);
    EXPECT_EQ(cfg.sharedLocks(), 2);
    cfg.v();
    cfg.v();
    EXPECT_EQ(cfg.readHoldsOfCaller(), 0);

    cfg.p();
    {
        ConfigReadReleased released(&cfg, "test");
        EXPECT_TRUE(cfg.writeHeldByCaller());
    }
    EXPECT_TRUE(cfg.writeHeldByCaller());
    cfg.v();
    {
        ConfigReadReleased released(&cfg, "test");  // no hold: nothing to give up
        ConfigReadReleased none(nullptr, "test");
    }
    EXPECT_EQ(cfg.value(), 1);
    EXPECT_EQ(cfg.sharedLocks(), 0);
    EXPECT_EQ(cfg.try_p(), 1);
    cfg.v();
}

// The thread trace check reads the default printer while it is being replaced.
TEST(ThreadLoggingTest, CheckReadsTheDefaultPrinterWhileItIsReplaced) {
    std::atomic<long> off{0};
    PrinterSwapResult r = replaceDefaultPrinterWhile(D_ALWAYS | D_THREAD, 2000, [&] {
        if (!Thread::thread_logging_enabled()) ++off;
    });
    EXPECT_GT(r.uses, 0);
    EXPECT_EQ(off.load(), 0);
    EXPECT_EQ(r.deleted, r.made);
    EXPECT_FALSE(Thread::thread_logging_enabled());
}

namespace {

// Set by the test thread before each signal, read by the hook on the signal thread: a signal
// itself orders nothing between the two. The hook writes the name only after it has read the
// event (so after the test read the name of the signal before), and posts after writing it.
std::atomic<Event*> g_signal_event{nullptr};
std::atomic<int> g_signal_seen{0};
std::string g_signal_thread_name;

void on_signal(int sig) {
    Event* e = g_signal_event.load();
    if (!e) return;
    g_signal_thread_name = Thread::running()->name();
    g_signal_seen = sig;
    e->do_post(1);
}

}  // namespace

TEST(SignalTest, RegisteredSignalsReachTheirHookOnTheSignalThread) {
    EXPECT_EQ(Thread::register_signal_handler(SIGKILL, on_signal), -1);
    ASSERT_EQ(Thread::register_signal_handler(SIGTERM, on_signal), 0);
    ASSERT_EQ(Thread::register_signal_handler(SIGUSR2, on_signal), 0);

    // A signal to the process, and one aimed at an ordinary thread that does not block it.
    struct Send {
        int sig;
        bool to_thread;
    } sends[] = {{SIGTERM, false}, {SIGUSR2, true}, {SIGTERM, true}};
    for (const Send& s : sends) {
        SCOPED_TRACE(s.sig);
        Event e;
        g_signal_event = &e;
        g_signal_seen = 0;
        if (s.to_thread)
            pthread_kill(pthread_self(), s.sig);
        else
            kill(getpid(), s.sig);
        ASSERT_EQ(e.wait(5000), 1);
        g_signal_event = nullptr;
        EXPECT_EQ(g_signal_seen.load(), s.sig);
        EXPECT_EQ(g_signal_thread_name, "signal thread");
    }
}

TEST(SignalTest, SigpipeDispositionMakesWritesFailInstead) {
    Thread::origin_thread->set_signal_disposition(SIGPIPE);
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    close(fds[0]);
    errno = 0;
    EXPECT_EQ(write(fds[1], "x", 1), -1);
    EXPECT_EQ(errno, EPIPE);
    close(fds[1]);
}
