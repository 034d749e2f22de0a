/*
 * Finds a step by id in global_steppath, prefixing its lock lines with fn.
 */
#include "cm/core/cm.h"
#include "cm/model/cmStep.h"
#include "log/dprintf.h"

cmStep* cm::find_step(const string& id, const char* fn) {
    string key = id;
    dprintfx(D_LOCK, "%s: Attempting to acquire read lock for global_steppath\n", fn);
    cmStep* step = global_steppath.find_r(&key);
    // The read lock spans only find_r, so it no longer covers the returned step.
    dprintfx(D_LOCK, "%s: Acquired, and released read lock for global_steppath\n", fn);
    return step;
}
