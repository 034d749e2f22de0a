#ifndef GANTREL_JOB_JOBKEYS_H
#define GANTREL_JOB_JOBKEYS_H

// JobKeys: the pool of job keys, small numbers below 65536 that dispatched steps carry. A key
// handed out by createJobKey is not in use by any other step until it is returned. A step that
// arrives already carrying a key has it recorded; when that key is in use already, the second
// holder is kept in the list of duplicate keys, so that the key becomes free only when its
// last holder returns it. The pool serialises itself with its own lock.

#include "thread/Semaphore.h"
#include "util/BitVector.h"
#include "util/UiList.h"

class Step;

class JobKeys {
public:
    static constexpr int KEY_COUNT = 65536;

    // A key that a second step holds.
    struct DuplicateKey {
        Step* step;
        unsigned int key;
    };

    JobKeys();
    ~JobKeys();
    JobKeys(const JobKeys&) = delete;
    JobKeys& operator=(const JobKeys&) = delete;

    // A key not in use, now in use; -1 when every key is in use.
    int createJobKey();
    // Marks key in use by step. 1 when it was free, 2 when it was in use and the step is now
    // listed as a second holder, 0 for a key outside the pool.
    int recordJobKey(Step* step, unsigned int key);
    // The step gives key back. 1 when the key is free again, 2 when a listed second holder of
    // the step was dropped (the key stays in use), 0 when the key was not in use or is outside
    // the pool.
    int returnJobKey(Step* step, unsigned int key);

    bool inUse(unsigned int key);
    int duplicateCount();

private:
    Semaphore lock_;
    BitVector in_use_;
    UiList<DuplicateKey> duplicates_;
    int next_ = 0;  // where the search for a free key starts
};

#endif
