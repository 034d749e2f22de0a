/*
 * Keeps one atomic count per kind, so that threads can count without a lock and whole sets can be
 * copied or summed.
 */
#include "trans/TransActionCounter.h"

TransActionCounter::TransActionCounter() { clear(); }

TransActionCounter::TransActionCounter(const TransActionCounter& o) {
    // Each count is loaded on its own, so a copy taken while other threads count may mix values of
    // slightly different moments.
    for (int k = 0; k < KINDS; ++k) counts_[k].store(o.counts_[k].load());
}

TransActionCounter& TransActionCounter::operator=(const TransActionCounter& o) {
    if (this != &o)
        for (int k = 0; k < KINDS; ++k) counts_[k].store(o.counts_[k].load());
    return *this;
}

int TransActionCounter::getCount(int kind) const {
    if (kind < 0 || kind >= KINDS) return 0;
    return counts_[kind].load();
}

void TransActionCounter::incrData(int kind) {
    if (kind < 0 || kind >= KINDS) return;
    counts_[kind].fetch_add(1);
}

void TransActionCounter::accumData(const TransActionCounter& other) {
    for (int k = 0; k < KINDS; ++k) counts_[k].fetch_add(other.counts_[k].load());
}

void TransActionCounter::clear() {
    for (int k = 0; k < KINDS; ++k) counts_[k].store(0);
}
