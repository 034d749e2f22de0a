#include "thread/Semaphore.h"

#include <chrono>

#include "log/dprintf.h"
#include "thread/Thread.h"
#include "util/OnDemand.h"

SemInternal::SemInternal(int value, int readers)
    : value_(value == 0 && readers > 0 ? 1 : value), readers_(readers > 0 ? readers : 0) {}

SemInternal::~SemInternal() = default;

template <class Ready>
void SemInternal::waitAs(std::unique_lock<std::mutex>& g, int& count, Ready ready) {
    ++count;
    cv_.wait(g, ready);
    --count;
}

// Under m_. Readers and promoters wait for different states, so every waiter is woken while
// one of them waits; writers all wait for the same free lock, which one of them takes.
void SemInternal::wake() {
    if (waiting_others_ > 0)
        cv_.notify_all();
    else if (waiting_writers_ > 0 && freeForWriter())
        cv_.notify_one();
}

int SemInternal::p() {
    std::unique_lock<std::mutex> g(m_);
    waitAs(g, waiting_writers_, [this] { return freeForWriter(); });
    --value_;
    writer_ = true;
    return 0;
}

int SemInternal::try_p() {
    std::lock_guard<std::mutex> g(m_);
    if (!freeForWriter()) return 0;
    --value_;
    writer_ = true;
    return 1;
}

int SemInternal::pr() {
    std::unique_lock<std::mutex> g(m_);
    waitAs(g, waiting_others_, [this] { return value_ > 0 && !writer_; });
    ++readers_;
    return 0;
}

int SemInternal::try_pr() {
    std::lock_guard<std::mutex> g(m_);
    if (value_ <= 0 || writer_) return 0;
    ++readers_;
    return 1;
}

// Waiters are woken while the mutex is held: a woken waiter may delete the semaphore as soon as
// it has the mutex, so the waker must be done with the condition variable by then.
int SemInternal::v() {
    std::lock_guard<std::mutex> g(m_);
    if (writer_) {
        writer_ = false;
        ++value_;
    } else if (readers_ > 0) {
        // A read hold goes. When it was the last one, the promotable hold (which a release does
        // not name) is among those gone: the next promotable reader may come in.
        if (--readers_ == 0) upgrade_reserved_ = false;
    } else {
        ++value_;  // a wait object being posted
    }
    wake();
    return 0;
}

int SemInternal::pr_promote() {
    std::unique_lock<std::mutex> g(m_);
    waitAs(g, waiting_others_, [this] { return value_ > 0 && !writer_ && !upgrade_reserved_; });
    upgrade_reserved_ = true;
    ++readers_;
    return 0;
}

int SemInternal::promote() {
    std::unique_lock<std::mutex> g(m_);
    if (promoting_ && !upgrade_reserved_) {
        // Another reader is already promoting: waiting for it would deadlock, so this one
        // gives up its read hold and queues for the write hold.
        --readers_;
        wake();
        waitAs(g, waiting_writers_, [this] { return freeForWriter(); });
    } else {
        promoting_ = true;
        waitAs(g, waiting_others_, [this] { return readers_ == 1 && !writer_ && value_ > 0; });
        --readers_;
        promoting_ = false;
    }
    upgrade_reserved_ = false;
    --value_;
    writer_ = true;
    return 0;
}

int SemInternal::demote() {
    std::lock_guard<std::mutex> g(m_);
    if (!writer_) return -1;
    writer_ = false;
    ++value_;
    ++readers_;
    wake();
    return 0;
}

const char* SemInternal::state() const {
    std::lock_guard<std::mutex> g(m_);
    if (writer_) return "Locked Exclusive";
    if (readers_ > 0) return "Shared Lock";
    if (value_ > 0) return "Unlocked";
    return "Locked";
}

int SemInternal::value() const {
    std::lock_guard<std::mutex> g(m_);
    return value_;
}

int SemInternal::sharedLocks() const {
    std::lock_guard<std::mutex> g(m_);
    return readers_;
}

Semaphore::Semaphore(int value, int readers, sem_type) : initial_value_(value), initial_readers_(readers) {}

Semaphore::~Semaphore() { delete impl_.load(std::memory_order_acquire); }

SemInternal* Semaphore::makeInternal() const {
    return &madeOnDemand(impl_, [this] { return new SemInternal(initial_value_, initial_readers_); });
}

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
