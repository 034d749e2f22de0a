#include "thread/SemaphoreConfig.h"

#include "log/dprintf.h"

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
