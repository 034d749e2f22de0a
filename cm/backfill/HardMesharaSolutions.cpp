// The choice between the candidate partitions of a torus search. With partition reuse off the
// first candidate that passes is taken. With it on, a candidate that overlaps no component of a
// reusable or departing partition is taken at once; any other is weighed by its reuse weight
// vector against the best one so far, and the search goes on.

#include "cm/backfill/Hard.h"
#include "cm/model/cmMhPartition.h"
#include "config/GnCluster.h"
#include "config/GnConfig.h"
#include "log/dprintf.h"

namespace {

const char* const kEvaluate =
    "bool Hard::evaluate_and_compare_meshara_solutions(cmMhPartition*&, cmMhPartition*&, const char*)";

// The search's reference on a candidate given up; null in its place.
void release(cmMhPartition*& p) {
    if (p) p->rel_ref(kEvaluate);
    p = nullptr;
}

// The candidate becomes the best; the best it replaces is given up.
void keep(cmMhPartition*& cur, cmMhPartition*& best) {
    if (best != cur) release(best);
    best = cur;
    cur = nullptr;
}

}  // namespace

bool Hard::evaluate_and_compare_meshara_solutions(cmMhPartition*& cur, cmMhPartition*& best, const char* caller) {
    const GnCluster* cluster = GnConfig::this_cluster;
    if (!cluster || !cluster->torus_partition_reuse) {
        dprintfx(D_FULLDEBUG, "MH: %s: solution found!\n", caller);
        keep(cur, best);
        return true;
    }
    if (cur->_reuse_weight_vector.empty()) {
        dprintfx(D_FULLDEBUG, "MH: %s: cur solution not interfering with reusable partitions! Will use it.\n", caller);
        keep(cur, best);
        return true;
    }
    const string mine = cur->reuse_weight_vector_string();
    if (!best) {
        dprintfx(D_FULLDEBUG, "MH: %s: cur reuse_weight_vector=%s; remembered cur.\n", caller, mine.c_str());
        keep(cur, best);
        return false;
    }
    const string theirs = best->reuse_weight_vector_string();
    if (!best->compare_reuse_weight_vector(cur)) {
        dprintfx(D_FULLDEBUG, "MH: %s: cur reuse_weight_vector %s not pref. to prev %s; ignore cur.\n", caller,
                 mine.c_str(), theirs.c_str());
        release(cur);
        return false;
    }
    dprintfx(D_FULLDEBUG, "MH: %s: cur reuse_weight_vector %s pref. to prev %s; remember cur.\n", caller, mine.c_str(),
             theirs.c_str());
    keep(cur, best);
    return false;
}
