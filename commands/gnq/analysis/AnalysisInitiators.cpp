/*
 * Works out how many more task instances each run class could start on each cluster machine. For
 * every record with a machine, a classes list and a run policy, the active counts are summed into
 * two pools, data staging and everything else. Each pool gives a number of free starters, and that
 * number caps the free initiators of the classes belonging to it.
 */
#include "commands/gnq/analysis/AnalysisInitiators.h"

#include <climits>
#include <cstring>

#include "config/GnCluster.h"
#include "config/GnConfig.h"
#include "job/GnMachine.h"
#include "job/GnRunclass.h"
#include "job/GnRunpolicy.h"
#include "util/cstr.h"

namespace {

const char* const kDataStage = "data_stage";

bool isDataStage(const char* name) { return name && stricmp(name, kDataStage) == 0; }

// Whether the machine can start work now: its execution daemon runs and its state is none of
// the unavailable ones ("Busy" among them when the cluster counts it so).
bool usable(GnMachine& m) {
    if (m.startd_runs_here() == 0) return false;
    const char* state = m.startd_state().c_str();
    for (const char* unavailable : {"Drain", "Down", "Suspend", "Flush"})
        if (std::strcmp(state, unavailable) == 0) return false;
    GnCluster* cluster = GnConfig::this_cluster;
    // "Busy" rules a machine out when the cluster sets busy_state_unavailable to 1; without a
    // cluster record it does not.
    if (cluster && cluster->busy_state_unavailable == 1 && std::strcmp(state, "Busy") == 0) return false;
    return true;
}

// A starter limit: a negative one sets none.
int limit(int v) { return v < 0 ? INT_MAX : v; }

// Callers subtract in long long, so more active tasks than the limit allows gives a negative value
// here and becomes 0.
int nonNegative(long long v) { return v < 0 ? 0 : static_cast<int>(v); }

}  // namespace

int ComputeConfigAvailableInitiators() {
    for (int i = 0; i < cluster_all_machines.size(); ++i) {
        GNQ_MACH_INFO* record = cluster_all_machines[i];
        if (!record || !record->machine || !record->classes) continue;
        GnMachine& m = *record->machine;
        GnRunpolicy* policy = m.runpolicy();
        if (!policy) continue;
        const bool up = usable(m);
        long long dstg_active = 0, other_active = 0;
        for (int k = 0; record->active_classes && k < record->active_classes->size(); ++k) {
            GNQ_MACH_ACTIVE_RECORD* a = (*record->active_classes)[k];
            if (!a) continue;
            (isDataStage(a->name) ? dstg_active : other_active) += a->count;
        }
        // With a limit of 4 and 3 active tasks outside data staging, 1 starter is free. An unset
        // limit becomes INT_MAX and in practice caps nothing.
        const int free_starters = nonNegative(limit(policy->get_max_tasks_per_machine()) - other_active);
        const int free_dstg_starters = nonNegative(limit(policy->get_dstg_max_tasks_per_machine()) - dstg_active);
        const SimpleVector<GnRunclass*>& runclasses = policy->runclasses();
        for (int k = 0; k < runclasses.size(); ++k) {
            GnRunclass* rc = runclasses[k];
            if (!rc) continue;
            auto* c = AnalysisBlock<GNQ_MACH_CLASS>();
            c->name = AnalysisText(rc->className.c_str());
            c->configured = rc->initiators;
            c->drained = rc->flags & GnRunclass::DRAINED;
            const bool data_stage = isDataStage(c->name);
            // A data_stage class is still computed on an unusable machine; other classes get 0
            // there.
            if (!up && !data_stage) {
                c->available = 0;
            } else {
                GNQ_MACH_ACTIVE_RECORD* a = find_gnq_mach_active_record(c->name, record->active_classes);
                const long long active = a ? a->count : 0;
                c->available = c->drained ? 0 : nonNegative(static_cast<long long>(c->configured) - active);
                // With 5 configured and 2 active, 3 initiators are free, but 1 free starter cuts
                // that to 1. The cap applies per class and is not shared out, so two classes may
                // both show the same free starter and their sum can exceed it.
                const int cap = data_stage ? free_dstg_starters : free_starters;
                if (c->available > cap) c->available = cap;
            }
            // Entries are appended without a look for existing ones, so a second run without
            // emptying the lists would duplicate every class.
            record->classes->insert(c);
        }
    }
    return 0;
}
