#ifndef GANTREL_THREAD_SEMAPHORE_H
#define GANTREL_THREAD_SEMAPHORE_H

// Locks and events.
//
// `Semaphore` holds its state word `SemInternal` in place and forwards every operation to it.
// Semaphore(1, 0, 0) is a reader/writer lock; Semaphore(0, 0, 0) is a wait object that v() or
// post_ready() releases for one waiter; Semaphore(0, n, 0) is a lock created held for reading
// by n readers, taken for writing once all n have released it.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

class Thread;

class SynchronizationEvent {
public:
    virtual ~SynchronizationEvent() {}
    virtual void post_ready() = 0;
};

// A lock's state in one word, so that an uncontended hold and release is one compare-and-swap
// each: the read holds (bits 0-23), the write hold, the reserved promotion, a promotion under
// way, a waiter present, and the semaphore's value (bits 32-63). What only the threads that
// wait need (a mutex, a condition variable and their counts) is made when a thread first has
// to wait: most records are locked, if at all, without ever being waited for, and a mutex with
// its condition variable is several times the size of the word.
class SemInternal {
public:
    SemInternal(int value, int readers);
    ~SemInternal();
    SemInternal(const SemInternal&) = delete;
    SemInternal& operator=(const SemInternal&) = delete;

    int p();                 // take for writing
    int try_p();             // take for writing when free at once: 1, else 0
    int pr();                // take for reading
    int try_pr();            // take for reading when no writer holds it: 1, else 0
    int v();                 // release
    int pr_promote();        // take for reading, reserving the right to promote
    int promote();           // the caller's read hold becomes a write hold
    int demote();            // the caller's write hold becomes a read hold

    // Text naming the lock's state, for the lock lines.
    const char* state() const;
    int value() const;
    int sharedLocks() const;
    // Starts loading the state into the cache.
    void prefetch() const { __builtin_prefetch(&state_, 1); }

private:
    static constexpr uint64_t kReaders = (uint64_t{1} << 24) - 1;
    static constexpr uint64_t kWriter = uint64_t{1} << 24;
    static constexpr uint64_t kUpgradeReserved = uint64_t{1} << 25;
    static constexpr uint64_t kPromoting = uint64_t{1} << 26;
    static constexpr uint64_t kWaiters = uint64_t{1} << 27;
    static constexpr int kValueShift = 32;
    static constexpr uint64_t kValueOne = uint64_t{1} << kValueShift;

    static uint32_t valueOf(uint64_t s) { return static_cast<uint32_t>(s >> kValueShift); }
    static uint32_t readersOf(uint64_t s) { return static_cast<uint32_t>(s & kReaders); }
    // A writer may take the lock in state s.
    static bool freeForWriter(uint64_t s) { return valueOf(s) > 0 && readersOf(s) == 0 && !(s & kWriter); }
    // The changes of a plain write hold and a plain read hold: whether they apply to s, and n.
    static bool takeWrite(uint64_t s, uint64_t& n) {
        if (!freeForWriter(s)) return false;
        n = (s - kValueOne) | kWriter;
        return true;
    }
    static bool takeRead(uint64_t s, uint64_t& n) {
        if (valueOf(s) == 0 || (s & kWriter)) return false;
        n = s + 1;
        return true;
    }

    // The waiters' part: the mutex and the condition variable serve only the threads that wait.
    // Under m: threads waiting to write, and the others (readers and promoters). While only
    // writers wait, a release lets one through and wakes one: with hundreds waiting for one
    // lock, waking them all made each release cost hundreds of wake-ups. Made at the first
    // wait, kept until the lock goes.
    struct Waiters {
        std::mutex m;
        std::condition_variable cv;
        int writers = 0;
        int others = 0;
    };
    Waiters& waiters();

    // Applies `change` (state -> whether it applies, and the new state) once it applies; false
    // when it does not apply to the current state.
    template <class Change>
    bool attempt(Change change);
    // A release: without waiters a single swap; with them under the mutex, waking those that
    // the new state may let through (a woken waiter may delete the semaphore as soon as it has
    // the mutex, so the waker is done with it by then).
    template <class Change>
    bool release(Change change);
    // Under w.m: waits as one of the waiters counted by `count` until `change` applies.
    template <class Change>
    void waitFor(Waiters& w, std::unique_lock<std::mutex>& g, int& count, Change change);
    // Under w.m: wakes the waiters a change of the state may let through.
    void wake(Waiters& w);

    std::atomic<uint64_t> state_;
    std::atomic<Waiters*> waiters_{nullptr};
};

class Semaphore : public SynchronizationEvent {
public:
    enum sem_type { DEFAULT = 0 };
    Semaphore(int value, int readers, sem_type type = DEFAULT) : core_(value, readers) { (void)type; }
    ~Semaphore() override;
    Semaphore(const Semaphore&) = delete;
    Semaphore& operator=(const Semaphore&) = delete;

    void post_ready() override { v(); }
    virtual int p() { return core_.p(); }
    virtual int try_p() { return core_.try_p(); }
    virtual int pr() { return core_.pr(); }
    virtual int try_pr() { return core_.try_pr(); }
    virtual int v() { return core_.v(); }
    virtual int p(Thread*) { return core_.p(); }
    virtual int pr(Thread*) { return core_.pr(); }
    virtual int v(Thread*) { return core_.v(); }
    virtual int pr_promote() { return core_.pr_promote(); }
    virtual int promote() { return core_.promote(); }
    virtual int demote() { return core_.demote(); }

    // Starts loading the lock's state into the cache, for a walk that takes many locks in turn.
    void prefetchState() const { core_.prefetch(); }
    const char* state() const { return core_.state(); }
    int sharedLocks() const { return core_.sharedLocks(); }
    int value() const { return core_.value(); }

private:
    mutable SemInternal core_;
};

// Postable event. `do_post(code)` wakes every waiter with the code; a waiter that arrives
// after the post returns at once. The posted state stays until `reset()`.
class Event : public SynchronizationEvent {
public:
    Event();
    ~Event() override;
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;

    // Posts 0 unless already posted.
    void post_ready() override;
    // Posts `code`: wakes every waiter. The caller may hold `lock`.
    void do_post(int code);
    // Waits until posted; returns the posted code. A caller that holds the process-wide
    // control gives it up while it waits and has it again when the wait returns.
    int wait();
    // Waits up to ms milliseconds; returns the posted code, or 0 when the time ran out.
    int wait(int ms);
    int simple_wait() { return wait(); }
    // Posts 0 when not posted, then clears the posted state for the next round.
    void reset();
    int isPosted() const;
    int code() const;
    // How many threads are inside wait(): a waiter counts from the moment it blocks on the
    // event until it is on its way out.
    int waiters() const;

    Semaphore lock;        // guards the posted state for callers that test and post
    int32_t library_word = 0;

private:
    mutable std::mutex m_;
    std::condition_variable cv_;
    int32_t posted_ = 0;
    int32_t code_ = 0;
    int waiters_ = 0;
};

// Logged lock protocol: each request, grant and release of a named lock is written under the
// lock category (0x20) with the caller's full signature and the lock's name. A lock without a
// name is logged under the signature in both places.
void gn_lock_write(Semaphore& s, const char* caller, const char* name);
void gn_lock_read(Semaphore& s, const char* caller, const char* name);
void gn_lock_release(Semaphore& s, const char* caller, const char* name);
// Only the lines, for code that takes the lock through other means.
void gn_log_lock_request(const Semaphore& s, const char* caller, const char* name, bool write);
void gn_log_lock_grant(const Semaphore& s, const char* caller, const char* name, bool write);
void gn_log_lock_release(const Semaphore& s, const char* caller, const char* name);

// Takes `s` for writing (else shared) for a thread that may hold the process control, where
// the lock's holder may give the control up and take it back while holding the lock (a pass
// that waits for a peer's answer): the caller neither waits for the lock with the control
// held nor for the control with the lock held. Under the control the lock is only tried;
// while it is held elsewhere the caller waits for it with the control given up, lets it go at
// once and tries again with the control back. Without the control it simply waits.
void gn_take_beside_control(Semaphore& s, bool write);

#define WRITE_LOCK(sem, name) gn_lock_write((sem), __PRETTY_FUNCTION__, (name))
#define READ_LOCK(sem, name) gn_lock_read((sem), __PRETTY_FUNCTION__, (name))
#define RELEASE_LOCK(sem, name) gn_lock_release((sem), __PRETTY_FUNCTION__, (name))

// Holds a lock for its scope without logging it (for leaf locks whose owners do not trace
// them); released on every way out.
class SemaphoreHold {
public:
    SemaphoreHold(Semaphore& s, bool write) : s_(s) {
        if (write)
            s_.p();
        else
            s_.pr();
    }
    ~SemaphoreHold() { s_.v(); }
    SemaphoreHold(const SemaphoreHold&) = delete;
    SemaphoreHold& operator=(const SemaphoreHold&) = delete;

private:
    Semaphore& s_;
};

// Takes a named lock for its scope, logging the protocol.
class LockedScope {
public:
    enum Mode { Read, Write };
    LockedScope(Semaphore& s, const char* caller, const char* name, Mode mode);
    ~LockedScope() { release(); }
    LockedScope(const LockedScope&) = delete;
    LockedScope& operator=(const LockedScope&) = delete;
    void release();

private:
    Semaphore& s_;
    const char* caller_;
    const char* name_;
    bool held_;
};

#define LOCKED_SCOPE_WRITE(var, sem, name) LockedScope var((sem), __PRETTY_FUNCTION__, (name), LockedScope::Write)
#define LOCKED_SCOPE_READ(var, sem, name) LockedScope var((sem), __PRETTY_FUNCTION__, (name), LockedScope::Read)

#endif
