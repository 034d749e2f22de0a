#ifndef GANTREL_THREAD_SEMAPHORECONFIG_H
#define GANTREL_THREAD_SEMAPHORECONFIG_H

// The process configuration lock "Configuration": threads hold it for reading while they use
// configuration values, reconfiguration holds it for writing. Its own trace lines (category
// 0x20) name the caller's full signature:
//   "LOCK: %s: Attempting to lock Configuration for read, (Current state is %s)\n"
//   "%s: Got Configuration read lock, (Current state is %s, shared locks = %d)\n"
//   "LOCK: %s: Attempting to lock Configuration for write, (Current state is %s)\n"
//   "%s: Got Configuration write lock, (Current state is %s)\n"
//   "LOCK: %s: Unlocked Configuration, (Current state is %s, remaining shared locks = %d)\n"
// The unlock line is written after the release, so it shows what remains.
//
// The lock knows which holds each thread has, so that a thread about to wait for something
// slow (a child process, say) can give up exactly the holds it has and take them back after
// (ConfigReadReleased). A release counts against the thread's write hold first.

#include <cstdint>

#include "thread/Semaphore.h"

class SemaphoreConfig : public Semaphore {
public:
    SemaphoreConfig();

    // p (write), pr (read) and v (release) with their trace lines.
    void write_lock(const char* caller);
    void read_lock(const char* caller);
    void unlock(const char* caller);

    int p() override;
    int try_p() override;
    int pr() override;
    int v() override;
    int p(Thread*) override { return p(); }
    int pr(Thread*) override { return pr(); }
    int v(Thread*) override { return v(); }

    // The calling thread's read holds of this lock, and whether it holds it for writing.
    int readHoldsOfCaller() const;
    bool writeHeldByCaller() const;

private:
    // Tells this lock apart from an earlier one at the same address.
    const uint64_t serial_;
};

// Gives up the calling thread's read holds of the configuration lock for its scope (each with
// the unlock line) and takes them back at its end (with the lock lines); for a wait that must
// not hold the lock. A write hold is kept. Nothing happens without a lock or without a read hold.
class ConfigReadReleased {
public:
    ConfigReadReleased(SemaphoreConfig* lock, const char* caller);
    ~ConfigReadReleased();
    ConfigReadReleased(const ConfigReadReleased&) = delete;
    ConfigReadReleased& operator=(const ConfigReadReleased&) = delete;

private:
    SemaphoreConfig* lock_;
    const char* caller_;
    int released_;
};

#define CONFIG_WRITE_LOCK(cfg) (cfg).write_lock(__PRETTY_FUNCTION__)
#define CONFIG_READ_LOCK(cfg) (cfg).read_lock(__PRETTY_FUNCTION__)
#define CONFIG_UNLOCK(cfg) (cfg).unlock(__PRETTY_FUNCTION__)

#endif
