/*
 * Keeps a cmMhMachine in step with what the bridge reports, and keeps the job data that goes with
 * it. Loading reads a copy of the machine through mhbridge, hands it to the machine to build or
 * update from, and frees it again; a change too large for an update leads to a wipe and a new
 * build from the same copy. The cluster's torus_active flag carries a failed read over to the next
 * load, which then initializes the bridge again. Separately, base partitions are marked drained
 * from a file of patterns, the job list is read into jobsByPartition, and job counts per state are
 * kept under their own lock.
 */
#include "cm/torus/cmMhManager.h"

#include <regex.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cm/model/cmMhBP.h"
#include "cm/torus/MhBridgeCalls.h"
#include "cm/torus/cmMhMachine.h"
#include "config/GnCluster.h"
#include "config/GnConfig.h"
#include "log/dprintf.h"

// Returns NOT_CONFIGURED or BRIDGE_NOT_LOADED before anything is read, ERROR when the copy cannot
// be read or freed, and otherwise the result of the build or update.
MhManager::return_codes cmMhManager::loadResources(cmMhMachine* machine, int mode) {
    dprintfx(D_FULLDEBUG, "MH: cmMhManager::loadResources() start\n");
    GnCluster* cluster = GnConfig::this_cluster;
    if (!cluster || !cluster->torus_support) {
        dprintfx(D_FULLDEBUG, "MH: cmMhManager::loadResources() - exiting since mhSupported() returns false\n");
        return NOT_CONFIGURED;
    }
    if (!cluster->torus_active) {
        // The bridge failed to load at the start, or a read of the machine failed since.
        dprintfx(D_FULLDEBUG, "MH: cmMhManager::loadResources() - Meshara is not active\n");
        if (initializeMh(machine) != SUCCESS) return BRIDGE_NOT_LOADED;
        dprintfx(D_FULLDEBUG, "MH: cmMhManager::loadResources() - successfully loaded Meshara libraries\n");
    }
    rm_MH* copy = nullptr;
    int rc = mhbridge::getMH(&copy);
    if (rc != 0) {
        dprintfx(D_ALWAYS, "MH: ERROR - rm_get_MH failed (rc=%d)\n", rc);
        // A failed read may still have set the pointer, so the copy is released on this path too.
        if (copy) free_MH(copy);
        // Makes the next call go through initializeMh() before it reads again.
        cluster->torus_active = 0;
        return ERROR;
    }
    dprintfx(D_SCHED, "MH: BRIDGE API - read of MH data from DB completed. Now populating CM data.\n");
    // Set before the build or update below, so that findWiring() already works with the configured
    // limit. Zero or a negative value leaves the machine's own limit in place.
    if (cluster->torus_wiring_search_limit > 0) machine->wiringSearchLimit = cluster->torus_wiring_search_limit;
    if (machine->_initialized) {
        rc = updateResources(copy, machine, mode);
        // The old data must be gone before the rebuild, which uses the copy already read rather
        // than asking the bridge again.
        if (rc == RESOURCES_CHANGED) {
            dprintfx(D_ALWAYS,
                     "MH: cmMhManager::loadResources() - resources have changed. Must wipe old info and re-init!\n");
            wipeResources(machine);
            rc = initResources(copy, machine, mode);
        }
    } else {
        dprintfx(D_SCHED, "MH: cmMhManager::loadResources() - resources not initialized; invoking initResources()\n");
        // A build that failed part-way left what it made: without a wipe every later build
        // would be refused for it.
        if (machine->holdsResources()) {
            dprintfx(D_ALWAYS,
                     "MH: cmMhManager::loadResources() - a failed initialization left resources behind; wiping "
                     "them first\n");
            wipeResources(machine);
        }
        rc = initResources(copy, machine, mode);
    }
    // The copy is freed before rc is looked at, so a failed build does not keep it. A failed free
    // is reported as ERROR whatever rc was.
    if (free_MH(copy) != 0) return ERROR;
    if (rc != 0) return static_cast<return_codes>(rc);
    dprintfx(D_FULLDEBUG, "MH: cmMhManager::loadResources() - end successfully\n");
    return SUCCESS;
}

// Builds the machine and then updates it from the same copy. If the build fails the update is
// skipped, and what was built so far stays until loadResources() wipes it on a later call.
MhManager::return_codes cmMhManager::initResources(rm_MH* mh, cmMhMachine* machine, int mode) {
    dprintfx(D_ALWAYS, "MH: cmMhManager::initResources() - starting initialization of MH resources\n");
    const char* server = std::getenv("KVELL_SERVER_IP");
    dprintfx(D_FULLDEBUG, "MH: KVELL_SERVER_IP=%s\n", server ? server : "<NULL>");
    int rc = machine->initResources(mh, mode);
    if (rc != 0) {
        dprintfx(D_ALWAYS, "MH: ERROR initializing MH Machine resources (rc=%d)\n", rc);
        return static_cast<return_codes>(rc);
    }
    return_codes updated = updateResources(mh, machine, mode);
    if (updated != SUCCESS)
        dprintfx(D_ALWAYS, "MH: ERROR updating MH Machine resources (rc=%d)\n", static_cast<int>(updated));
    else
        dprintfx(D_ALWAYS, "MH: cmMhManager::initResources() - initialization of MH resources completed successfully\n");
    return updated;
}

MhManager::return_codes cmMhManager::updateResources(rm_MH* mh, cmMhMachine* machine, int mode) {
    dprintfx(D_FULLDEBUG, "MH: cmMhManager::updateResources() - start\n");
    // The machine's code is passed on unchanged, which lets loadResources() tell RESOURCES_CHANGED
    // from other failures.
    int rc = machine->updateResources(mh, mode);
    if (rc != 0)
        dprintfx(D_ALWAYS, "MH: ERROR updating MH Machine resources (rc=%d)\n", rc);
    else
        dprintfx(D_FULLDEBUG, "MH: cmMhManager::updateResources() - end successfully\n");
    return static_cast<return_codes>(rc);
}

int cmMhManager::free_MH(rm_MH* mh) {
    int rc = mhbridge::freeMH(mh);
    if (rc == 0) return 0;
    dprintfx(D_ALWAYS, "MH: ERROR - rm_free_MH failed (rc=%d)\n", rc);
    return 1;
}

MhManager::return_codes cmMhManager::wipeResources(cmMhMachine* machine) {
    static const char* const fn = "MhManager::return_codes cmMhManager::wipeResources(cmMhMachine*)";
    dprintfx(D_ALWAYS, "MH: %s: wipeResources() start\n", fn);
    machine->wipeResources();
    dprintfx(D_ALWAYS, "MH: %s: wipeResources() end\n", fn);
    return SUCCESS;
}

int cmMhManager::cleanPartitionData(cmMhMachine* machine) const { return machine->cleanPartitionData(); }

namespace {

// The drain file's patterns: POSIX extended expressions, each matched against the whole text.
class DrainPatterns {
public:
    DrainPatterns() = default;
    // The expressions stored here are owned by this object and released once, at its end.
    ~DrainPatterns() {
        for (regex_t& r : patterns_) regfree(&r);
    }
    // A copy would hold the same compiled expressions, and both destructors would free them.
    DrainPatterns(const DrainPatterns&) = delete;
    DrainPatterns& operator=(const DrainPatterns&) = delete;

    // Adds a pattern; false, with the reason in why, for one that is not an expression.
    bool add(const char* pattern, std::string& why) {
        regex_t r;
        // On failure nothing is stored, so the destructor meets only expressions that compiled.
        if (int rc = regcomp(&r, pattern, REG_EXTENDED)) {
            char text[256];
            regerror(rc, &r, text, sizeof text);
            why = text;
            return false;
        }
        patterns_.push_back(r);
        return true;
    }
    // Whether a pattern matches the whole text. A match that starts at the text's start is the
    // longest one from there, so the text matches whole exactly when that one reaches its end.
    bool matches(const char* text) const {
        const regoff_t length = static_cast<regoff_t>(std::strlen(text));
        for (const regex_t& r : patterns_) {
            regmatch_t m;
            // "R0" on the text "R01" matches from 0 to 2, short of the length 3, and is refused;
            // "R0." reaches 3 and passes.
            if (regexec(&r, text, 1, &m, 0) == 0 && m.rm_so == 0 && m.rm_eo == length) return true;
        }
        return false;
    }

private:
    std::vector<regex_t> patterns_;
};

}  // namespace

// Rebuilds the drain marks from nothing on each call, so a base partition whose pattern was
// removed is no longer drained. Returns 0 once the file was read, or -1 when the variable is unset
// or empty or the file cannot be opened; in those cases no base partition is left marked.
int cmMhManager::readBPDrainFile(cmMhMachine* machine) const {
    static const char* const fn = "int cmMhManager::readBPDrainFile(cmMhMachine*) const";
    const char* path = std::getenv("GN_BP_DRAIN_FILE");
    machine->drainedBpHash.clear();
    std::vector<cmMhBP*> bps;
    UiList<MhBP>::cursor_t c = nullptr;
    for (MhBP* e = machine->_bp_list._list.next(c); e; e = machine->_bp_list._list.next(c)) {
        cmMhBP* bp = static_cast<cmMhBP*>(e);
        bp->drained = false;
        bp->_drained = 0;
        bps.push_back(bp);
    }
    dprintfx(D_FULLDEBUG, "GN_BP_DRAIN_FILE=%s\n", path ? path : "");
    if (!path || !*path) {
        dprintfx(D_FULLDEBUG, "%s: Environment variable, GN_BP_DRAIN_FILE, is not set\n", "readBPDrainFile");
        return -1;
    }
    // The "e" in the mode is glibc's close-on-exec flag, which keeps the file from being inherited
    // by programs the process starts.
    FILE* file = std::fopen(path, "re");
    if (!file) {
        // Saved at once, because the calls that follow may change errno.
        const int err = errno;
        dprintfx(D_ALWAYS, "ERROR in %s: Cannot open drain bp file, %s. errno=%d [%s]\n", fn, path, err,
                 std::strerror(err));
        return -1;
    }
    // One pattern a line, of at most 254 characters: a longer line ends the reading, the lines
    // before it counting. Blank lines and lines holding a "#" are skipped.
    DrainPatterns patterns;
    // Room for 256 characters and the terminator. A line of 255 still arrives whole and is seen to
    // be too long; a longer one arrives cut at 256 and fails the same test.
    char line[257];
    while (std::fgets(line, sizeof line, file)) {
        size_t n = std::strlen(line);
        // The last line of a file may lack the newline, so it is cut only where present.
        if (n > 0 && line[n - 1] == '\n') line[--n] = '\0';
        if (n > 254) break;
        string text(line);
        text.strip();
        if (text.empty() || text.contains('#')) continue;
        std::string why;
        if (!patterns.add(text.c_str(), why))
            dprintfx(D_ALWAYS, "ERROR in %s: drain bp file %s: \"%s\" is not an expression: %s\n", fn, path,
                     text.c_str(), why.c_str());
    }
    string drained;
    for (cmMhBP* bp : bps) {
        if (!patterns.matches(bp->_id.c_str())) continue;
        // The hash and the two flags are set together and were cleared together above, so they
        // agree.
        machine->drainedBpHash.insert(bp->_id, bp);
        bp->drained = true;
        bp->_drained = 1;
        drained += bp->_id + " ";
    }
    dprintfx(D_SCHED, "MH: %s: BPs drained: %s\n", "readBPDrainFile", drained.c_str());
    std::fclose(file);
    return 0;
}

// The three vectors run in parallel: jobIds names the jobs asked for, and dbJobIds and jobStates
// must have an entry for each. Jobs absent from the bridge's list keep the values the caller put
// in.
MhManager::return_codes cmMhManager::loadJobs(Vector<string>& jobIds, Vector<int>& dbJobIds, Vector<int>& jobStates) {
    static const char* const fn =
        "MhManager::return_codes cmMhManager::loadJobs(Vector<string>&, Vector<int>&, Vector<int>&)";
    rm_job_list* list = nullptr;
    if (mhbridge::getJobs(0xfff, &list) != 0) {
        dprintfx(D_ALWAYS, "MH: ERROR in %s: Unable to read job list data from database (rm_get_jobs)\n", fn);
        if (list) mhbridge::freeJobList(list);
        return ERROR;
    }
    // Cleared only once the list is in hand, so a failed getJobs() leaves the former map standing.
    jobsByPartition.clear();
    int count = 0;
    int rc = mhbridge::getData(list, RM_JobListSize, &count);
    for (int i = 0; rc == 0 && i < count; ++i) {
        rm_job* job = nullptr;
        char* jobId = nullptr;
        char* partition = nullptr;
        int dbId = 0, state = 0;
        // The list keeps its own place: the first job must be asked for once, and the rest one
        // after another.
        rc = mhbridge::getData(list, i == 0 ? RM_JobListFirstJob : RM_JobListNextJob, &job);
        if (rc == 0) {
            rc += mhbridge::getData(job, RM_JobID, &jobId);
            rc += mhbridge::getData(job, RM_JobPartitionID, &partition);
            rc += mhbridge::getData(job, RM_JobDBJobID, &dbId);
            rc += mhbridge::getData(job, RM_JobState, &state);
        }
        // Both strings go through take() before rc is tested, also when one of the reads above
        // failed.
        const string jobText = mhbridge::take(jobId), partitionText = mhbridge::take(partition);
        if (rc != 0) break;
        dprintfx(D_ALWAYS, "GN: MH: DBJobID=\"%d\" JobID=\"%s\" JobState=%d PT=\"%s\"\n", dbId, jobText.c_str(), state,
                 partitionText.c_str());
        // A negative place means the caller did not ask for this job; it still counts for
        // jobsByPartition.
        const int at = jobIds.locate(jobText, 0);
        if (at >= 0) {
            dbJobIds[at] = dbId;
            jobStates[at] = state;
        }
        // Idle and ended jobs hold no partition.
        if (!partitionText.empty() && state != RM_JOB_IDLE && state != RM_JOB_TERMINATED && state != RM_JOB_ERROR)
            jobsByPartition.insert(partitionText, jobText);
    }
    if (rc != 0) {
        dprintfx(D_ALWAYS, "MH: ERROR in %s: Unable to read job info from queried data (rm_get_data)\n", fn);
        mhbridge::freeJobList(list);
        return ERROR;
    }
    dprintfx(D_SCHED, "MH: loadJobs() retrieved %d jobs total.\n", count);
    mhbridge::freeJobList(list);
    return SUCCESS;
}

// The one place where the counts are changed, under the write lock. A state that valid() refuses
// is ignored, which keeps the index within job_counts.
void cmMhManager::countBy(int32_t state, int n, const char* caller) {
    gn_lock_write(job_count_lock, caller, "mh_job_count_lock");
    if (valid(state)) job_counts[state] += n;
    gn_lock_release(job_count_lock, caller, "mh_job_count_lock");
}

void cmMhManager::incrementMhJobCounts(int32_t state) {
    countBy(state, 1, "void cmMhManager::incrementMhJobCounts(int)");
}

void cmMhManager::decrementMhJobCounts(int32_t state) {
    countBy(state, -1, "void cmMhManager::decrementMhJobCounts(int)");
}

int cmMhManager::mhJobCount(int32_t state) {
    SemaphoreHold h(job_count_lock, false);
    return valid(state) ? job_counts[state] : 0;
}

// Both totals are read under one hold of the lock, so they belong to the same moment. Terminated
// jobs are left out of all, and a job waiting to be vacated still counts as running.
void cmMhManager::getMhJobCounts(int& all, int& running) {
    READ_LOCK(job_count_lock, "mh_job_count_lock");
    all = 0;
    for (int s = 0; s <= Step::RESUME_PENDING; ++s)
        if (s != Step::TERMINATED) all += job_counts[s];
    running = job_counts[Step::RUNNING] + job_counts[Step::VACATE_PENDING];
    RELEASE_LOCK(job_count_lock, "mh_job_count_lock");
}
