/*
 * Rebuilds the global analysis tables from two central manager queries, one for machines and one
 * for jobs, and derives the rest from their answers. Control enters at GatherAnalysisTables, which
 * releases the old tables and then runs the helpers in an order that matters, since later steps
 * read globals that earlier ones filled. Job records stay alive for as long as the active-step
 * entries point into them, and host list records are either the cluster's own or shallow copies of
 * them.
 */
#include "commands/gnq/analysis/AnalysisGather.h"

#include <cstdlib>

#include "api/ApiCodes.h"
#include "api/GnQueryJobs.h"
#include "api/GnQueryMachines.h"
#include "commands/gnq/QueueRoutes.h"
#include "commands/gnq/analysis/AnalysisActivity.h"
#include "commands/gnq/analysis/AnalysisAdapters.h"
#include "commands/gnq/analysis/AnalysisInitiators.h"
#include "commands/gnq/analysis/AnalysisReservations.h"
#include "commands/gnq/analysis/AnalysisResources.h"
#include "commands/gnq/analysis/AnalysisTables.h"
#include "commands/gnq/queue.h"
#include "config/GnCluster.h"
#include "config/GnConfig.h"
#include "job/GnMachine.h"
#include "job/Job.h"
#include "job/Step.h"
#include "trans/QueryParms.h"

namespace {

// Each object of the central manager's answer to a query of everything, handed to `take`. An
// answer that is a failure rather than "nothing" ends the command.
template <class Query, class Take>
void eachOfAll(Query& query, Take take) {
    query.setRequest(QueryParms::QUERY_ALL, nullptr, 0, 0);
    int count = 0, rc = 0;
    auto* object = query.getObjs(GN_CM, nullptr, &count, &rc);
    // A null object alone is no failure: with GN_API_NONE or a non-negative rc the loop below runs
    // zero times and the table stays empty.
    if (!object && rc < 0 && rc != GN_API_NONE) {
        PrintCmReceiveError();
        std::exit(1);
    }
    for (; object; object = query.nextObj()) take(object);
}

void gatherMachines() {
    GnQueryMachines query;
    eachOfAll(query, [](GnMachine* m) { cluster_all_machines.insert(NewMachInfo(m, cluster_all_machines.size())); });
}

// Whether some task instance of the step holds a machine.
bool holdsMachines(const GNQ_STEP* step) {
    // Null arrays and null entries at each level count as holding nothing, so a partly filled
    // record is skipped, not dereferenced.
    for (int n = 0; step->nodes && n < step->node_count; ++n) {
        const GNQ_NODE* node = step->nodes[n];
        for (int t = 0; node && node->tasks && t < node->task_count; ++t) {
            const GNQ_TASK* task = node->tasks[t];
            for (int i = 0; task && task->insts && i < task->inst_count; ++i)
                if (task->insts[i] && task->insts[i]->mach) return true;
        }
    }
    return false;
}

void gatherActiveSteps() {
    GnQueryJobs query;
    eachOfAll(query, [](Job* job) {
        GNQ_JOB* record = Create_GNQ_JOB(job);
        bool kept = false;
        // One qualifying step keeps the whole job record, because active->step points into it. A
        // job with three steps, one of them on a machine, gives one active entry and one kept
        // record.
        for (int s = 0; record->steps && s < record->step_count; ++s) {
            GNQ_STEP* step = record->steps[s];
            if (!step || !step->step || !holdsMachines(step)) continue;
            auto* active = AnalysisBlock<GNQ_ACTIVE_JOBSTEP>();
            active->step_id = AnalysisText(step->step->id().c_str());
            active->owner = AnalysisText(record->owner);
            active->step = step;
            global_active_jobsteps.insert(active);
            kept = true;
        }
        if (kept) {
            analysis_job_records.insert(record);
        } else {
            // No entry refers to this record, so its contents and then the struct itself are
            // released at once.
            Free_GNQ_JOB(record);
            delete record;
        }
    });
    // The records hold their own references on the jobs and steps.
    query.freeObjs();
}

void chooseHostList() {
    if (!Host_List) {
        // Here both names mean the same vector, so a change made through one shows in the other.
        hostlist_machines = &cluster_all_machines;
        return;
    }
    hostlist_machines = new SimpleVector<GNQ_MACH_INFO*>(0, 5);
    for (int i = 0; i < Host_List_len && Host_List[i]; ++i) {
        GNQ_MACH_INFO* known = find_gnq_mach_info(Host_List[i], &cluster_all_machines);
        // Unknown names and repeats are dropped silently: for hosts a, b, a with b unknown, the
        // list ends up with one record, at index 0.
        if (!known || find_gnq_mach_info(Host_List[i], hostlist_machines)) continue;
        auto* own = AnalysisBlock<GNQ_MACH_INFO>();
        *own = *known;
        // The struct copy brought along the cluster index, which must be replaced by the position
        // in this list.
        own->index = hostlist_machines->size();
        hostlist_machines->insert(own);
    }
}

}  // namespace

int GatherAnalysisTables() {
    FreeAnalysisTables();
    gatherMachines();
    gatherActiveSteps();
    // The machines' resources are those the cluster schedules by, which its record names.
    cluster_floating_resources = GetClusterFloatingResources();
    // Filled before chooseHostList too, since a copied record takes this field as it stands at
    // that moment.
    for (int i = 0; i < cluster_all_machines.size(); ++i)
        cluster_all_machines[i]->consumable_resources = GetMachineConsumableResources(cluster_all_machines[i]->machine);
    // Before the host list is chosen: its records share the cluster records' adapter lists.
    GatherAnalysisAdapters();
    chooseHostList();
    GetHostListConnectivityInfo();
    GnCluster* cluster = GnConfig::this_cluster;
    scheduler_is_backfill = cluster && cluster->scheduler_type == BACKFILL ? 1 : 0;
    AddActiveJobStepsInfoToMachines();
    // Must follow the activity counts, which it subtracts from the configured initiators. The host
    // list copies see the classes it adds because they share the list.
    ComputeConfigAvailableInitiators();
    TotalHostListConsumableResources();
    global_vec_gnqds_reservation = GetAdvanceReservationInfo();
    return 0;
}
