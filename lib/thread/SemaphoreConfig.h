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

#include "thread/Semaphore.h"

class SemaphoreConfig : public Semaphore {
public:
    SemaphoreConfig() : Semaphore(1, 0) {}

    // p (write), pr (read) and v (release) with their trace lines.
    void write_lock(const char* caller);
    void read_lock(const char* caller);
    void unlock(const char* caller);
};

#define CONFIG_WRITE_LOCK(cfg) (cfg).write_lock(__PRETTY_FUNCTION__)
#define CONFIG_READ_LOCK(cfg) (cfg).read_lock(__PRETTY_FUNCTION__)
#define CONFIG_UNLOCK(cfg) (cfg).unlock(__PRETTY_FUNCTION__)

#endif
