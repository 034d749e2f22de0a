#include "job/JobKeys.h"

namespace {
// The pool's lock is not logged: it is a leaf taken by every dispatch.
typedef SemaphoreHold Hold;
}  // namespace

JobKeys::JobKeys() : lock_(1, 0), in_use_(KEY_COUNT, 0) {}

JobKeys::~JobKeys() {
    while (DuplicateKey* d = duplicates_.delete_first()) delete d;
}

int JobKeys::createJobKey() {
    Hold hold(lock_, true);
    // Next fit: keys are handed out in turn, so a key just returned is not reused at once.
    for (int i = 0; i < KEY_COUNT; i++) {
        int k = (next_ + i) % KEY_COUNT;
        if (!in_use_.test(k)) {
            in_use_.set(k);
            next_ = (k + 1) % KEY_COUNT;
            return k;
        }
    }
    return -1;
}

int JobKeys::recordJobKey(Step* step, unsigned int key) {
    if (key >= static_cast<unsigned int>(KEY_COUNT)) return 0;
    Hold hold(lock_, true);
    if (!in_use_.test(static_cast<int>(key))) {
        in_use_.set(static_cast<int>(key));
        return 1;
    }
    duplicates_.insert_last(new DuplicateKey{step, key});
    return 2;
}

int JobKeys::returnJobKey(Step* step, unsigned int key) {
    if (key >= static_cast<unsigned int>(KEY_COUNT)) return 0;
    Hold hold(lock_, true);
    // Another holder of the same key keeps it in use: drop one listed holder of this key, the
    // returning step's own entry when it has one.
    UiLink<DuplicateKey>* c = nullptr;
    DuplicateKey* any = nullptr;
    DuplicateKey* own = nullptr;
    while (DuplicateKey* d = duplicates_.next(c)) {
        if (d->key != key) continue;
        if (!any) any = d;
        if (d->step == step) {
            own = d;
            break;
        }
    }
    if (DuplicateKey* drop = own ? own : any) {
        duplicates_.delete_elem(drop);
        delete drop;
        return 2;
    }
    if (!in_use_.test(static_cast<int>(key))) return 0;
    in_use_.clear(static_cast<int>(key));
    return 1;
}

bool JobKeys::inUse(unsigned int key) {
    if (key >= static_cast<unsigned int>(KEY_COUNT)) return false;
    Hold hold(lock_, false);
    return in_use_.test(static_cast<int>(key));
}

int JobKeys::duplicateCount() {
    Hold hold(lock_, false);
    return duplicates_.count;
}
