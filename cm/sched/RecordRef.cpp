/*
 * Changes a record's count under its lock and reports the result outside it.
 */
#include "cm/sched/RecordRef.h"

#include <cstdio>
#include <cstdlib>

#include "log/dprintf.h"
#include "model/Context.h"
#include "thread/Semaphore.h"

int change_record_ref(Semaphore& lock, int32_t& count, int delta, const void* self, const char* kind,
                      const char* label) {
    lock.p();
    count += delta;
    // The copy taken under the lock belongs to this change; count may already differ once the lock
    // is released.
    int n = count;
    lock.v();
    if (dprintf_flag_is_set(D_REFCOUNT)) {
        char address[32];
        snprintf(address, sizeof address, "%p", self);
        char shown[48];
        snprintf(shown, sizeof shown, "%cREF(%s)", delta > 0 ? '+' : '-', kind);
        trace_reference(D_REFCOUNT, shown, address, n, label, delta > 0);
    }
    if (n < 0) abort();
    return n;
}
