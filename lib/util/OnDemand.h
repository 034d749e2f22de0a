#ifndef GANTREL_UTIL_ONDEMAND_H
#define GANTREL_UTIL_ONDEMAND_H

// An object made at its first use and kept in an atomic slot, for parts that most owners never
// use. Threads that come at once may each make one: the first stored is the object, the others
// delete theirs and use it. The owner deletes the object in its slot.

#include <atomic>

template <class T, class Make>
T& madeOnDemand(std::atomic<T*>& slot, Make make) {
    T* x = slot.load(std::memory_order_acquire);
    if (x) return *x;
    T* made = make();
    if (slot.compare_exchange_strong(x, made, std::memory_order_acq_rel, std::memory_order_acquire)) return *made;
    delete made;
    return *x;
}

#endif
