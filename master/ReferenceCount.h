#ifndef GANTREL_MASTER_REFERENCECOUNT_H
#define GANTREL_MASTER_REFERENCECOUNT_H

// The reference count of the master's process objects (daemons, user programs): a count under
// a lock of its own, so that references can be taken and dropped on any thread, with every
// change traced (category 0x20) as "<operation> : <name> reference count incremented to <n>"
// or "... decremented to <n>" (the count after the change). The owner deletes itself when the
// count reaches 0; a count below 0 aborts the process.

#include <cstdlib>
#include <string>

#include "log/dprintf.h"
#include "thread/Semaphore.h"

class ReferenceCount {
public:
    ReferenceCount() : lock_(1, 0) {}

    int increment(const char* label, const char* name) {
        lock_.p();
        int n = ++count_;
        lock_.v();
        dprintfx(D_LOCK, "%s : %s reference count incremented to %d\n", label ? label : "", name ? name : "", n);
        return n;
    }
    int decrement(const char* label, const char* name) {
        // The name lives in the owner, which another holder's release may delete as soon as
        // the count is down: it is copied while this caller's reference still keeps it.
        const std::string who = name ? name : "";
        lock_.p();
        int n = --count_;
        lock_.v();
        dprintfx(D_LOCK, "%s : %s reference count decremented to %d\n", label ? label : "", who.c_str(), n);
        if (n < 0) std::abort();
        return n;
    }
    int count() {
        lock_.p();
        int n = count_;
        lock_.v();
        return n;
    }

private:
    Semaphore lock_;
    int count_ = 0;
};

#endif
