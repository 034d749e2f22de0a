/*
 * Adds a per-thread record of holds, and trace lines, to the reader/writer lock of Semaphore. The
 * overrides pass each call to the base lock and adjust the calling thread's entry in t_holds,
 * found by the lock's serial. The traced calls go through these overrides, so their holds are
 * counted too. ConfigReadReleased uses that record to learn how many read holds to drop and
 * retake.
 */
#include "thread/SemaphoreConfig.h"

#include <atomic>
#include <vector>

#include "log/dprintf.h"

namespace {

std::atomic<uint64_t> g_next_serial{1};

// One thread's holds of one configuration lock.
struct Holds {
    uint64_t serial;
    int reads;
    int writes;
};

// A thread touches just its own list, so the records need no mutex.
thread_local std::vector<Holds> t_holds;

Holds* find_holds(uint64_t serial) {
    for (Holds& h : t_holds)
        if (h.serial == serial) return &h;
    return nullptr;
}

// The reference lasts until t_holds next grows or loses an entry, so callers use it at once.
Holds& holds_of(uint64_t serial) {
    if (Holds* h = find_holds(serial)) return *h;
    t_holds.push_back({serial, 0, 0});
    return t_holds.back();
}

void forget_if_empty(uint64_t serial) {
    for (size_t i = 0; i < t_holds.size(); ++i)
        if (t_holds[i].serial == serial && t_holds[i].reads == 0 && t_holds[i].writes == 0) {
            t_holds.erase(t_holds.begin() + static_cast<long>(i));
            return;
        }
}

}  // namespace

SemaphoreConfig::SemaphoreConfig() : Semaphore(1, 0), serial_(g_next_serial.fetch_add(1)) {}

int SemaphoreConfig::p() {
    int rc = Semaphore::p();
    // Counted once the base call has returned, so a thread still waiting is not recorded as a
    // holder.
    ++holds_of(serial_).writes;
    return rc;
}

int SemaphoreConfig::try_p() {
    int rc = Semaphore::try_p();
    if (rc == 1) ++holds_of(serial_).writes;
    return rc;
}

int SemaphoreConfig::pr() {
    int rc = Semaphore::pr();
    ++holds_of(serial_).reads;
    return rc;
}

int SemaphoreConfig::v() {
    // Without an entry the base lock is still released. The erase in forget_if_empty can leave h
    // dangling.
    if (Holds* h = find_holds(serial_)) {
        if (h->writes > 0)
            --h->writes;
        else if (h->reads > 0)
            --h->reads;
        forget_if_empty(serial_);
    }
    return Semaphore::v();
}

int SemaphoreConfig::readHoldsOfCaller() const {
    const Holds* h = find_holds(serial_);
    return h ? h->reads : 0;
}

bool SemaphoreConfig::writeHeldByCaller() const {
    const Holds* h = find_holds(serial_);
    return h && h->writes > 0;
}

void SemaphoreConfig::write_lock(const char* caller) {
    if (dprintf_flag_is_set(D_LOCK))
        dprintfx(D_LOCK, "LOCK: %s: Attempting to lock Configuration for write, (Current state is %s)\n", caller,
                 state());
    p();
    if (dprintf_flag_is_set(D_LOCK))
        dprintfx(D_LOCK, "%s: Got Configuration write lock, (Current state is %s)\n", caller, state());
}

void SemaphoreConfig::read_lock(const char* caller) {
    if (dprintf_flag_is_set(D_LOCK))
        dprintfx(D_LOCK, "LOCK: %s: Attempting to lock Configuration for read, (Current state is %s)\n", caller,
                 state());
    pr();
    if (dprintf_flag_is_set(D_LOCK))
        dprintfx(D_LOCK, "%s: Got Configuration read lock, (Current state is %s, shared locks = %d)\n", caller,
                 state(), sharedLocks());
}

void SemaphoreConfig::unlock(const char* caller) {
    v();
    if (dprintf_flag_is_set(D_LOCK))
        dprintfx(D_LOCK, "LOCK: %s: Unlocked Configuration, (Current state is %s, remaining shared locks = %d)\n",
                 caller, state(), sharedLocks());
}

ConfigReadReleased::ConfigReadReleased(SemaphoreConfig* lock, const char* caller)
    : lock_(lock),
      caller_(caller),
      released_(lock ? lock->readHoldsOfCaller() : 0) {
    // A release counts against a write hold first: with one held, the read holds stay.
    if (lock_ && lock_->writeHeldByCaller()) released_ = 0;
    // released_ is fixed beforehand because each unlock lowers the record: with 2 read holds, two
    // unlocks leave none and the destructor calls read_lock twice.
    for (int i = 0; i < released_; ++i) lock_->unlock(caller_);
}

ConfigReadReleased::~ConfigReadReleased() {
    // This can block behind a writer, so configuration values read before the scope may have
    // changed.
    for (int i = 0; i < released_; ++i) lock_->read_lock(caller_);
}
