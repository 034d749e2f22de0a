#ifndef GANTREL_CM_RECORDREF_H
#define GANTREL_CM_RECORDREF_H

// The labelled reference count of the scheduler's attempt records (Accumulator,
// Machine_Allocation), which are not contexts: a count guarded by the record's own lock, every
// change traced under the reference category as
//   "+REF(<kind>): <address>: count incremented to <n>, label <label>."
// (or "-REF", "decremented"), a null label written as "NULL".

#include <cstdint>

class Semaphore;

// Adds `delta` (1 or -1) to `count` under `lock`, traces the change for the record at `self`
// and returns the new count. A count below 0 aborts the process after its trace line; the caller
// destroys the record at 0.
int change_record_ref(Semaphore& lock, int32_t& count, int delta, const void* self, const char* kind,
                      const char* label);

#endif
