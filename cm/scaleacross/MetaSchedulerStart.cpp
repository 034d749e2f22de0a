// The main cluster hands a scale-across step's shares to the local clusters: an assignment per
// chosen cluster and, for a start now, the start order, the step's main node and its start
// through the preemption coordinator.
//
// Runs on the dispatch thread inside the backfill pass with the step's promotable read lock held.
// The step's _scale_across_lock is held for writing while the arrival states and the run
// clusters change and the transactions are queued; the inbound transaction takes the same lock
// before it records what the clusters report.

#include <algorithm>
#include <vector>

#include "cm/backfill/Hard.h"
#include "cm/model/ScaleAcrossStepData.h"
#include "cm/model/cmMachine.h"
#include "cm/model/cmShared.h"
#include "cm/model/cmStep.h"
#include "cm/preempt/JobStartPreemptCollection.h"
#include "cm/sched/Accumulator.h"
#include "cm/sched/Machine_Allocation.h"
#include "cm/scaleacross/MetaData.h"
#include "cm/scaleacross/MetaResourceAllocation.h"
#include "cm/scaleacross/MetaScheduler.h"
#include "cm/scaleacross/MetaTransaction.h"
#include "config/GnMCluster.h"
#include "job/VirtualSpaces.h"
#include "log/dprintf.h"
#include "thread/Semaphore.h"
#include "trans/GnNetProcess.h"

namespace {

const char kStartFn[] = "void MetaScheduler::assign_and_start_step_main(cmStep*, ContextList<MetaResourceAllocation>&, int)";
const char kMainNodeFn[] = "void MetaScheduler::assign_step_main_node(cmStep*)";
const char kAdjust[] = "adjust accForJobStart";

// The entry of the arrival states whose cluster is named `name`, or null.
StepCluster* arrivalOf(ScaleAcrossClusterStates& states, const string& name) {
    for (StepCluster* e : states.clusters)
        if (e->cluster && e->cluster->name() == name) return e;
    return nullptr;
}

}  // namespace

void MetaScheduler::logAllocation(const char* fn, MetaResourceAllocation* share) {
    string text, indent("\t>>");
    share->format(text, indent);
    dprintfx(D_FULLDEBUG | D_SCHED, "%s:\nResource Allocation is\n%s\n", fn, text.c_str());
}

bool MetaScheduler::assign_and_start_step_main(cmStep* step, ContextList<MetaResourceAllocation>& allocations,
                                               int start_time_delta) {
    const bool now = start_time_delta == 0;
    ScaleAcrossStepData& data = step->getScaleAcross();
    ScaleAcrossClusterStates& arrivals = data._arrival_states;
    const string& id = step->id();

    // Every share goes out, or none: a step sent with part of its split would run on part of
    // the nodes it asked for, and one sent with none would start on no cluster at all.
    std::vector<MetaResourceAllocation*> shares;
    std::vector<GnMCluster*> targets;
    bool complete = true;
    // A start now stamps the dispatch and takes a job key, which queries read under the step's
    // read lock: the pass's promotable hold is promoted for it. The promotion comes before the
    // arrival states' lock, in the order an encoding of the step takes the two.
    if (now) step->promoteLock(kStartFn, __LINE__);
    gn_lock_write(step->_scale_across_lock, kStartFn, "_scale_across_lock");
    UiLink<MetaResourceAllocation>* cursor = nullptr;
    while (MetaResourceAllocation* a = allocations._list.next(cursor)) {
        StepCluster* entry = arrivalOf(arrivals, a->_cluster_name);
        if (!entry) {
            dprintfx(D_ALWAYS, "SA: MetaScheduler::assign_step_main() ERROR: can not locate cluster %s in step_clusters\n",
                     a->_cluster_name.c_str());
            complete = false;
            continue;
        }
        shares.push_back(a);
        targets.push_back(entry->cluster);
    }
    if (!complete || shares.empty()) {
        gn_lock_release(step->_scale_across_lock, kStartFn, "_scale_across_lock");
        if (now) step->demoteLock(kStartFn, __LINE__);
        if (shares.empty() && complete)
            dprintfx(D_ALWAYS, "SA: MetaScheduler::assign_step_main() ERROR: no cluster holds a share of step %s\n",
                     id.c_str());
        dprintfx(D_ALWAYS, "SA: MetaScheduler::assign_step_main() step %s is not assigned: nothing is sent.\n",
                 id.c_str());
        return false;
    }

    if (now) step->dispatched(virtual_spaces().timeOf(0));
    auto* start = new MetaOrderStartStep;
    start->_dispatch_time = step->dispatch_time;
    auto* startWrapper = new MetaOrderForScheduling;
    startWrapper->setMetaData(start);
    startWrapper->_step_id = id;
    startWrapper->get_ref(kStartFn);

    // state() logs each change (a new entry from NOT_FOUND).
    if (now)
        for (StepCluster* e : arrivals.clusters) arrivals.state(e->cluster, ScaleAcross::NOT_SENT);

    int nodes = 0, tasks = 0;
    for (size_t i = 0; i < shares.size(); i++) {
        MetaResourceAllocation* a = shares[i];
        GnMCluster* cluster = targets[i];
        const int n = a->getNodeCount(), t = a->computeTotalTasks();
        nodes += n;
        tasks += t;
        a->_start_time_delta = start_time_delta;

        auto* assign = new MetaOrderAssignResources;
        assign->setMetaResourceAllocation(a);
        auto* assignWrapper = new MetaOrderForScheduling;
        assignWrapper->setMetaData(assign);
        assignWrapper->_step_id = id;
        auto* transaction = new MetaOutboundTransaction;
        UiLink<MetaData>* at = nullptr;
        transaction->_meta_data_list.insert_last(assignWrapper, at);
        if (now) {
            data._run_clusters.push_back(a->_cluster_name);
            arrivals.state(cluster, ScaleAcross::RECEIVED);
            transaction->_meta_data_list.insert_last(startWrapper, at);
        }
        cluster->queueCM(transaction);
        dprintfx(D_FULLDEBUG,
                 "SA: MetaScheduler::assign_step_main() queue MetaOrderAssignResources to cluster %s, tasks/nodes "
                 "[%d/%d], start_time_delta %d\n",
                 a->_cluster_name.c_str(), t, n, start_time_delta);
        logAllocation(kStartFn, a);
    }
    gn_lock_release(step->_scale_across_lock, kStartFn, "_scale_across_lock");
    if (now) step->demoteLock(kStartFn, __LINE__);
    startWrapper->rel_ref(kStartFn);

    if (now) assign_step_main_node(step);
    data._assigned_node_count = nodes;
    data._assigned_task_count = tasks;
    if (now) JobStartPreemptCollection::theInstance()->addStartingCMStep(step);
    return true;
}

void MetaScheduler::assign_step_main_node(cmStep* step) {
    GnNetProcess* process = GnNetProcess::theGnNetProcess;
    cmMachine* self = process ? dynamic_cast<cmMachine*>(process->localMachine()) : nullptr;
    // The main node is node 0's one machine, also for a step whose node list is empty.
    auto* acc = new Accumulator(std::max(1, step->nodes().count));
    acc->get_ref(kMainNodeFn);
    auto* main = new Machine_Allocation;
    main->machine = self;
    main->get_ref(kMainNodeFn);
    acc->runlist[0].insert_first(main);

    if (Hard* hard = dynamic_cast<Hard*>(cmShared::thecm->scheduler)) hard->virtual_assign_single_step(step, acc);
    if (step->accForJobStart != acc) {
        acc->get_ref(kAdjust);
        if (step->accForJobStart) step->accForJobStart->rel_ref(kAdjust);
        step->accForJobStart = acc;
    }
    step->promoteLock(kMainNodeFn, __LINE__);
    step->refreshMachineList();
    step->demoteLock(kMainNodeFn, __LINE__);
    acc->rel_ref(kMainNodeFn);
}
