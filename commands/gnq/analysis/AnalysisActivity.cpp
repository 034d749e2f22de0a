/*
 * Counts active job steps per machine and per user, group or class, all from
 * global_active_jobsteps, which has to be filled first. AddActiveJobStepsInfoToMachines walks each
 * step down to its task instances and reports each one to UpdateClusterMachines, which updates
 * four lists on the machine's record. The ActiveJobStepsOf functions read the table directly and
 * do not depend on that walk. Nothing here resets the machine counts, so a second walk adds to the
 * first.
 */
#include "commands/gnq/analysis/AnalysisActivity.h"

namespace {

constexpr int kParallel = 1;
constexpr int kMasterTask = 1;

// The entries of the table whose step is known and for which `belongs` holds.
template <class F>
int countActive(const char* key, F belongs) {
    if (!key) return 0;
    int n = 0;
    for (int i = 0; i < global_active_jobsteps.size(); ++i) {
        GNQ_ACTIVE_JOBSTEP* a = global_active_jobsteps[i];
        // The step is tested before belongs runs because the group and class tests read through
        // it.
        if (a && a->step && belongs(*a)) ++n;
    }
    return n;
}

}  // namespace

int AddActiveJobStepsInfoToMachines() {
    for (int i = 0; i < global_active_jobsteps.size(); ++i) {
        GNQ_ACTIVE_JOBSTEP* entry = global_active_jobsteps[i];
        GNQ_STEP* step = entry ? entry->step : nullptr;
        if (!step || !step->nodes) continue;
        for (int n = 0; n < step->node_count; ++n) {
            GNQ_NODE* node = step->nodes[n];
            if (!node || !node->tasks) continue;
            for (int t = 0; t < node->task_count; ++t) {
                GNQ_TASK* task = node->tasks[t];
                if (!task) continue;
                // A parallel step's master task runs no work of its own.
                if (step->job_type == kParallel && task->task_type == kMasterTask) continue;
                // One report per instance, not per step: a step with three instances on one
                // machine adds 3 to each of that machine's four counts.
                for (int k = 0; task->insts && k < task->inst_count; ++k) {
                    GNQ_TASK_INST* inst = task->insts[k];
                    if (!inst) continue;
                    const char* name = inst->mach && inst->mach->name ? inst->mach->name : "unknown";
                    UpdateClusterMachines(name, step, entry->step_id, step->class_name, step->group_name,
                                          entry->owner);
                }
            }
        }
    }
    return 0;
}

void UpdateClusterMachines(const char* machine_name, GNQ_STEP* step, const char* step_id, const char* class_name,
                           const char* group_name, const char* owner) {
    // Instances on a machine without a record, including the name "unknown" if it has none, are
    // left out of the counts.
    GNQ_MACH_INFO* record = find_gnq_mach_info(machine_name, &cluster_all_machines);
    if (!record) return;
    UpdateActiveJobStepVector(record->active_jobsteps, step_id, step);
    UpdateActiveRecordVector(record->active_classes, class_name);
    UpdateActiveRecordVector(record->active_groups, group_name);
    UpdateActiveRecordVector(record->active_users, owner);
}

void UpdateActiveJobStepVector(SimpleVector<GNQ_MACH_ACTIVE_JOBSTEP*>* list, const char* step_id, GNQ_STEP* step) {
    if (!list || !step_id || !step) return;
    if (GNQ_MACH_ACTIVE_JOBSTEP* found = find_gnq_mach_active_jobstep(step_id, list)) {
        found->count++;
        return;
    }
    auto* r = AnalysisBlock<GNQ_MACH_ACTIVE_JOBSTEP>();
    r->step_id = AnalysisText(step_id);
    r->count = 1;
    // The record keeps the caller's pointer, so the step must live as long as the machine's list
    // is read.
    r->step = step;
    list->insert(r);
}

void UpdateActiveRecordVector(SimpleVector<GNQ_MACH_ACTIVE_RECORD*>* list, const char* name) {
    if (!list) return;
    if (GNQ_MACH_ACTIVE_RECORD* found = find_gnq_mach_active_record(name, list)) {
        found->count++;
        return;
    }
    auto* r = AnalysisBlock<GNQ_MACH_ACTIVE_RECORD>();
    r->name = AnalysisText(name);
    r->count = 1;
    list->insert(r);
}

// Counts table entries, so a step spread over many machines still adds 1.
int ActiveJobStepsOfUser(const char* user) {
    return countActive(user, [&](const GNQ_ACTIVE_JOBSTEP& a) { return SameText(a.owner, user); });
}

int ActiveJobStepsOfGroup(const char* group) {
    return countActive(group, [&](const GNQ_ACTIVE_JOBSTEP& a) { return SameText(a.step->group_name, group); });
}

int ActiveJobStepsOfClass(const char* class_name) {
    return countActive(class_name, [&](const GNQ_ACTIVE_JOBSTEP& a) { return SameText(a.step->class_name, class_name); });
}
