#include "thread/Semaphore.h"

#include <chrono>

#include "log/dprintf.h"
#include "thread/Thread.h"
#include "util/OnDemand.h"

namespace {

// A lock made held by `readers` readers has the value 1 that their last release leaves free.
uint64_t initialState(int value, int readers) {
    const int v = value == 0 && readers > 0 ? 1 : value;
    const uint64_t r = readers > 0 ? static_cast<uint64_t>(readers) : 0;
    return (static_cast<uint64_t>(static_cast<uint32_t>(v > 0 ? v : 0)) << 32) | r;
}

}  // namespace

SemInternal::SemInternal(int value, int readers) : state_(initialState(value, readers)) {}

SemInternal::~SemInternal() { delete waiters_.load(std::memory_order_acquire); }

SemInternal::Waiters& SemInternal::waiters() {
    return madeOnDemand(waiters_, [] { return new Waiters; });
}

template <class Change>
bool SemInternal::attempt(Change change) {
    uint64_t s = state_.load(std::memory_order_relaxed);
    uint64_t n = 0;
    do {
        if (!change(s, n)) return false;
    } while (!state_.compare_exchange_weak(s, n, std::memory_order_acq_rel, std::memory_order_relaxed));
    return true;
}

// A waiter sets kWaiters under the mutex before it first tests its state, and the swap of a
// release without the mutex expects the bit clear: once a waiter is there, every release goes
// through the mutex (made by that waiter) and wakes it.
template <class Change>
bool SemInternal::release(Change change) {
    uint64_t s = state_.load(std::memory_order_relaxed);
    uint64_t n = 0;
    while (!(s & kWaiters)) {
        if (!change(s, n)) return false;
        if (state_.compare_exchange_weak(s, n, std::memory_order_acq_rel, std::memory_order_relaxed)) return true;
    }
    Waiters& w = waiters();
    std::lock_guard<std::mutex> g(w.m);
    if (!attempt(change)) return false;
    wake(w);
    return true;
}

template <class Change>
void SemInternal::waitFor(Waiters& w, std::unique_lock<std::mutex>& g, int& count, Change change) {
    ++count;
    state_.fetch_or(kWaiters, std::memory_order_acq_rel);
    w.cv.wait(g, [&] { return attempt(change); });
    --count;
    if (w.writers == 0 && w.others == 0) state_.fetch_and(~kWaiters, std::memory_order_acq_rel);
}

// Readers and promoters wait for different states, so every waiter is woken while one of them
// waits; writers all wait for the same free lock, which one of them takes.
void SemInternal::wake(Waiters& w) {
    if (w.others > 0)
        w.cv.notify_all();
    else if (w.writers > 0 && freeForWriter(state_.load(std::memory_order_acquire)))
        w.cv.notify_one();
}

int SemInternal::p() {
    if (attempt(takeWrite)) return 0;
    Waiters& w = waiters();
    std::unique_lock<std::mutex> g(w.m);
    waitFor(w, g, w.writers, takeWrite);
    return 0;
}

int SemInternal::try_p() { return attempt(takeWrite) ? 1 : 0; }

int SemInternal::pr() {
    if (attempt(takeRead)) return 0;
    Waiters& w = waiters();
    std::unique_lock<std::mutex> g(w.m);
    waitFor(w, g, w.others, takeRead);
    return 0;
}

int SemInternal::try_pr() { return attempt(takeRead) ? 1 : 0; }

int SemInternal::v() {
    release([](uint64_t s, uint64_t& n) {
        if (s & kWriter) {
            n = (s & ~kWriter) + kValueOne;
        } else if (readersOf(s) > 0) {
            // A read hold goes. When it was the last one, the promotable hold (which a release
            // does not name) is among those gone: the next promotable reader may come in.
            n = s - 1;
            if (readersOf(n) == 0) n &= ~kUpgradeReserved;
        } else {
            n = s + kValueOne;  // a wait object being posted
        }
        return true;
    });
    return 0;
}

int SemInternal::pr_promote() {
    auto take = [](uint64_t s, uint64_t& n) {
        if (valueOf(s) == 0 || (s & (kWriter | kUpgradeReserved))) return false;
        n = (s | kUpgradeReserved) + 1;
        return true;
    };
    if (attempt(take)) return 0;
    Waiters& w = waiters();
    std::unique_lock<std::mutex> g(w.m);
    waitFor(w, g, w.others, take);
    return 0;
}

int SemInternal::promote() {
    Waiters& w = waiters();
    std::unique_lock<std::mutex> g(w.m);
    const uint64_t now = state_.load(std::memory_order_acquire);
    if ((now & kPromoting) && !(now & kUpgradeReserved)) {
        // Another reader is already promoting: waiting for it would deadlock, so this one
        // gives up its read hold and queues for the write hold.
        attempt([](uint64_t s, uint64_t& n) {
            n = s - 1;
            return true;
        });
        wake(w);
        waitFor(w, g, w.writers, [](uint64_t s, uint64_t& n) {
            if (!takeWrite(s, n)) return false;
            n &= ~kUpgradeReserved;
            return true;
        });
    } else {
        attempt([](uint64_t s, uint64_t& n) {
            n = s | kPromoting;
            return true;
        });
        waitFor(w, g, w.others, [](uint64_t s, uint64_t& n) {
            if (readersOf(s) != 1 || (s & kWriter) || valueOf(s) == 0) return false;
            n = ((s - 1 - kValueOne) | kWriter) & ~(kPromoting | kUpgradeReserved);
            return true;
        });
    }
    return 0;
}

int SemInternal::demote() {
    const bool held = release([](uint64_t s, uint64_t& n) {
        if (!(s & kWriter)) return false;
        n = (s & ~kWriter) + kValueOne + 1;
        return true;
    });
    return held ? 0 : -1;
}

const char* SemInternal::state() const {
    const uint64_t s = state_.load(std::memory_order_acquire);
    if (s & kWriter) return "Locked Exclusive";
    if (readersOf(s) > 0) return "Shared Lock";
    if (valueOf(s) > 0) return "Unlocked";
    return "Locked";
}

int SemInternal::value() const { return static_cast<int>(valueOf(state_.load(std::memory_order_acquire))); }

int SemInternal::sharedLocks() const { return static_cast<int>(readersOf(state_.load(std::memory_order_acquire))); }

Semaphore::~Semaphore() = default;

Event::Event() : lock(1, 0) {}

Event::~Event() {
    lock.p();
    {
        std::unique_lock<std::mutex> g(m_);
        if (!posted_) {
            posted_ = 1;
            code_ = -1;
            cv_.notify_all();
        }
        // Let woken waiters leave before the event goes away.
        cv_.wait(g, [this] { return waiters_ == 0; });
    }
    lock.v();
}

void Event::post_ready() {
    lock.p();
    if (!isPosted()) do_post(0);
    lock.v();
}

// Woken under the mutex, as in SemInternal::v(): the waiter may delete the event on return.
void Event::do_post(int code) {
    std::lock_guard<std::mutex> g(m_);
    posted_ = 1;
    code_ = code;
    cv_.notify_all();
}

// A waiter gives up the process-wide control while it waits (declared before the event's own
// lock, so the control is taken back only after that lock is released).
int Event::wait() {
    ControlReleased released;
    std::unique_lock<std::mutex> g(m_);
    ++waiters_;
    cv_.wait(g, [this] { return posted_ != 0; });
    int c = code_;
    --waiters_;
    cv_.notify_all();
    return c;
}

int Event::wait(int ms) {
    ControlReleased released;
    std::unique_lock<std::mutex> g(m_);
    ++waiters_;
    bool got = cv_.wait_for(g, std::chrono::milliseconds(ms), [this] { return posted_ != 0; });
    int c = got ? code_ : 0;
    --waiters_;
    cv_.notify_all();
    return c;
}

void Event::reset() {
    std::lock_guard<std::mutex> g(m_);
    posted_ = 0;
    code_ = 0;
}

int Event::isPosted() const {
    std::lock_guard<std::mutex> g(m_);
    return posted_;
}

int Event::code() const {
    std::lock_guard<std::mutex> g(m_);
    return code_;
}

int Event::waiters() const {
    std::lock_guard<std::mutex> g(m_);
    return waiters_;
}

void gn_log_lock_request(const Semaphore& s, const char* caller, const char* name, bool write) {
    if (!name) name = caller;
    if (dprintf_flag_is_set(D_LOCK))
        dprintfx(D_LOCK, "LOCK: (%s) Attempting to lock %s for %s.  Current state is %s, %d shared locks\n", caller,
                 name, write ? "write" : "read", s.state(), s.sharedLocks());
}

void gn_log_lock_grant(const Semaphore& s, const char* caller, const char* name, bool write) {
    if (!name) name = caller;
    if (dprintf_flag_is_set(D_LOCK))
        dprintfx(D_LOCK, "%s : Got %s %s lock.  state = %s, %d shared locks\n", caller, name,
                 write ? "write" : "read", s.state(), s.sharedLocks());
}

void gn_log_lock_release(const Semaphore& s, const char* caller, const char* name) {
    if (!name) name = caller;
    if (dprintf_flag_is_set(D_LOCK))
        dprintfx(D_LOCK, "LOCK: (%s) Releasing lock on %s.  state = %s, %d shared locks\n", caller, name, s.state(),
                 s.sharedLocks());
}

void gn_lock_write(Semaphore& s, const char* caller, const char* name) {
    gn_log_lock_request(s, caller, name, true);
    s.p();
    gn_log_lock_grant(s, caller, name, true);
}

void gn_lock_read(Semaphore& s, const char* caller, const char* name) {
    gn_log_lock_request(s, caller, name, false);
    s.pr();
    gn_log_lock_grant(s, caller, name, false);
}

void gn_lock_release(Semaphore& s, const char* caller, const char* name) {
    gn_log_lock_release(s, caller, name);
    s.v();
}

void gn_take_beside_control(Semaphore& s, bool write) {
    auto attempt = [&] { return write ? s.try_p() : s.try_pr(); };
    if (!Thread::hasControl()) {
        if (write)
            s.p();
        else
            s.pr();
        return;
    }
    while (!attempt()) {
        ControlReleased released;
        if (write)
            s.p();
        else
            s.pr();
        s.v();
    }
}

LockedScope::LockedScope(Semaphore& s, const char* caller, const char* name, Mode mode)
    : s_(s), caller_(caller), name_(name), held_(true) {
    if (mode == Write)
        gn_lock_write(s_, caller_, name_);
    else
        gn_lock_read(s_, caller_, name_);
}

void LockedScope::release() {
    if (!held_) return;
    held_ = false;
    gn_lock_release(s_, caller_, name_);
}
