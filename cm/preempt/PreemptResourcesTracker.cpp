/*
 * Keeps the counts of machines, adapters, users, groups, classes and floating resources that a
 * step takes or gives back, both as real amounts and as amounts projected over the current range
 * of virtual spaces. Work goes in three stages: clear the staged requirements on the records a
 * step touches, add the step's needs to them, then apply them to the real or projected amounts.
 * The requirements live on the shared records themselves, so one staging must be applied before
 * another begins on the same records. The entry points near the end combine these stages; the
 * WithLocking forms also take the locks, machines before the torus machine, and release them in
 * reverse.
 */
#include "cm/preempt/PreemptResourcesTracker.h"

#include <algorithm>
#include <array>
#include <memory>
#include <string>
#include <vector>

#include "cm/model/ClassRec.h"
#include "cm/model/GroupRec.h"
#include "cm/model/PreemptWindows.h"
#include "cm/model/ReservationAllocation.h"
#include "cm/model/RunClassRec.h"
#include "cm/model/ScaleAcrossStepData.h"
#include "cm/model/TopDog.h"
#include "cm/model/UserRec.h"
#include "cm/model/cmCpuManager.h"
#include "cm/model/cmJob.h"
#include "cm/model/cmMachine.h"
#include "cm/model/cmMcmManager.h"
#include "cm/model/cmPCoreManager.h"
#include "cm/model/cmReservation.h"
#include "cm/model/cmShared.h"
#include "cm/model/cmStep.h"
#include "cm/preempt/JobStartPreemptCollection.h"
#include "cm/preempt/ResourceWalks.h"
#include "cm/preempt/StepResources.h"
#include "config/GnCluster.h"
#include "config/GnConfig.h"
#include "job/CpuUsage.h"
#include "job/GnAdapter.h"
#include "job/GnNetworkUsage.h"
#include "job/GnResource.h"
#include "job/GnResourceList.h"
#include "job/Job.h"
#include "job/Node.h"
#include "job/NodeMachineUsage.h"
#include "job/StepVars.h"
#include "job/Task.h"
#include "job/VirtualSpaces.h"
#include "log/dprintf.h"
#include "thread/Semaphore.h"
#include "torus/MhPartition.h"

namespace {

typedef PreemptResourcesTracker Tracker;
// Names of the machines and adapter keys ("machine:adapter") already handled in one call.
typedef Hashtable<string, bool, hashfunction<string>, std::equal_to<string> > VisitedSet;

// The same for the projected amounts, which a top-dog search applies for every running step it
// passes: most calls see a handful of keys (one user, one class, a step's few machines), so the
// first ones are kept in place and only a call with more makes a table.
class VisitedKeys {
public:
    // True the first time the key is met.
    bool firstVisit(const string& key) {
        // The in-place keys are searched even after a table exists, because they are not moved
        // into it. With ten distinct keys, the first eight stay in the array and the ninth and
        // tenth go to the table, so a repeat of the second key is still found here.
        for (size_t i = 0; i < used; i++)
            if (few[i] == key) return false;
        if (more) {
            if (more->find(key)) return false;
            more->insert(key, true);
            return true;
        }
        if (used < few.size()) {
            few[used++] = key;
            return true;
        }
        // Reached by the first distinct key that finds the array full, which is the ninth. From
        // then on the table is tested before the array has a chance to take anything, so each key
        // is stored in one place.
        more = std::make_unique<VisitedSet>(19);
        more->insert(key, true);
        return true;
    }

private:
    std::array<string, 8> few;
    size_t used = 0;
    std::unique_ptr<VisitedSet> more;
};

const char* const kMachineLock = "cm_machine";

// ----- machines and locks

// The machines of the step, each once, in node order and then in the order of each node's list.
std::vector<cmMachine*> machinesOf(cmStep* step) {
    // A step can name one machine from several nodes. Callers lock and unlock from this list, so a
    // repeated entry would lock the same machine twice in one call.
    std::vector<cmMachine*> out;
    if (!step) return out;
    for_each_node_machine(step, [&](Node*, cmMachine* m, NodeMachineUsage*) {
        if (std::find(out.begin(), out.end(), m) == out.end()) out.push_back(m);
    });
    return out;
}

void lockMachine(cmMachine* m, const char* fn) { gn_lock_write(m->contextSemaphore(), fn, kMachineLock); }
void unlockMachine(cmMachine* m, const char* fn) { gn_lock_release(m->contextSemaphore(), fn, kMachineLock); }

// The steps whose machines a lock of `step` takes: its whole coscheduled set (every member, the
// finished ones included) or the step alone.
std::vector<cmStep*> lockedSteps(cmStep* step, bool coscheduled) {
    // The calls qualified with Job:: bypass any override in the job's own class, which is how
    // finished members stay in this list. The staging and application walks use the unqualified
    // calls and meet the unfinished members.
    std::vector<cmStep*> out;
    StepVars* vars = step->stepVars();
    Job* job = step->job();
    if (coscheduled && vars && vars->isSet(StepVars::COSCHEDULE) && job) {
        UiLink<JobStep>* c = nullptr;
        for (JobStep* s = job->Job::getFirstCoscheduleStep(c); s; s = job->Job::getNextCoscheduleStep(c))
            if (cmStep* member = dynamic_cast<cmStep*>(s)) out.push_back(member);
    }
    // This also covers a coscheduled step without a job and a set with no usable member, so the
    // result holds at least the step itself.
    if (out.empty()) out.push_back(step);
    return out;
}

// ----- what a step touches

GnCluster* localCluster() { return GnConfig::this_cluster; }

bool scaleAcrossMain() {
    GnCluster* c = localCluster();
    return c && c->isScaleAcrossMain();
}

// The step is a scale-across step of the main cluster: it runs on the local clusters' machines
// and is counted by its record's totals. The main cluster's other steps run on its own
// machines and are counted there.
bool acrossFromMain(cmStep* step) { return step->_scale_across_step_data && scaleAcrossMain(); }

bool adaptersReleasedAtPreemption() {
    GnCluster* c = localCluster();
    return c && c->isAdptPmpt();
}

// The torus machine's staging, when torus support is configured and the step has a partition.
TorusRequirements* torusOf(cmStep* step) {
    // A null result means there is nothing to do for the torus, and callers skip that part of the
    // accounting. All conditions are needed: support configured, a partition on the step and an
    // existing shared object to ask for the machine.
    GnCluster* c = localCluster();
    if (!c || !c->torus_support || !step->mh_partition || !cmShared::thecm) return nullptr;
    return cmShared::thecm->torusRequirements();
}

// The torus machine when torus support is configured, for the operations not bound to a step.
TorusRequirements* torusMachine() {
    GnCluster* c = localCluster();
    if (!c || !c->torus_support || !cmShared::thecm) return nullptr;
    return cmShared::thecm->torusRequirements();
}

bool exclusiveUse(cmStep* step) {
    return step->usesMachinesExclusively();
}

bool dataStagingClass(cmStep* step) { return step->class_rec && step->class_rec->isDataStage(); }

// The machine's run class of the step's class, without making one.
RunClassRec* runClassOf(cmStep* step, cmMachine* m) {
    // A machine with no run class for the step's class gives null, and the caller then leaves the
    // per-class task count alone.
    if (!step->class_rec) return nullptr;
    BTreePath<RunClassRec, char> path(&m->runClasses());
    return static_cast<RunClassRec*>(path.locate_value(path.list, step->class_rec->name));
}

// fn(usage, adapter, key) for every adapter that one of the step's network usages takes on the
// machine; key is the machine's name, ":" and the adapter's name.
template <class F>
void forEachStepAdapter(cmStep* step, cmMachine* m, F fn) {
    // The walk covers the usages of the whole step, not those of one node, and an adapter chosen
    // by two usages is reported twice. Adding needs wants both reports, since each usage takes its
    // own share; clearing and applying must act once per adapter, which is what the key is for.
    UiList<GnNetworkUsage>::cursor_t uc = nullptr;
    for (GnNetworkUsage* u = step->networkUsages._list.next(uc); u; u = step->networkUsages._list.next(uc)) {
        forEachChosenAdapter(m->adapterList(), *u, [&](GnAdapter* a) {
            string key = m->name();
            key += ":";
            key += a->adapterName();
            fn(*u, a, key);
        });
    }
}

// The running-step and task counters of the step's records, in the order user, group,
// class-user, class: fn(steps_running, cur_total_tasks, is the class-user record).
template <class F>
void forEachRecord(cmStep* step, F fn) {
    // A record link that is not set is passed over, so a step with no group still has its user and
    // class counted. The flag is true for the class-user record alone, whose running-step count is
    // staged by a different rule.
    if (UserRec* u = step->user_rec) fn(u->steps_running, u->cur_total_tasks, false);
    if (GroupRec* g = step->group_rec) fn(g->steps_running, g->cur_total_tasks, false);
    if (AuxClassRec* cu = step->uclass) fn(cu->steps_running, cu->cur_total_tasks, true);
    if (ClassRec* c = step->class_rec) fn(c->steps_running, c->cur_total_tasks, false);
}

cmCpuManager* cpuManagerOf(cmMachine* m) { return dynamic_cast<cmCpuManager*>(m->cpuManager()); }
cmMcmManager* mcmManagerOf(cmMachine* m) { return dynamic_cast<cmMcmManager*>(m->mcmManager()); }
cmPCoreManager* pcoreManagerOf(cmMachine* m) { return dynamic_cast<cmPCoreManager*>(m->pcoreManager()); }

// A step whose record links are not all set is logged once, with the links it lacks.
void noteMissingLinks(cmStep* step) {
    std::string missing;
    // Collects the absent links into one phrase: a step lacking its user and class records gives
    // "user, class".
    auto lacks = [&](bool absent, const char* what) {
        if (!absent) return;
        if (!missing.empty()) missing += ", ";
        missing += what;
    };
    lacks(!step->user_rec, "user");
    lacks(!step->group_rec, "group");
    lacks(!step->class_rec, "class");
    lacks(!step->uclass, "class-user");
    lacks(!step->schedd_machine, "job-queue machine");
    if (missing.empty()) return;
    // The flag is swapped in one operation, so of several callers that find links missing, one
    // writes the line. The flag is set only when something is missing, and nothing here clears it
    // again.
    if (step->missing_links_logged.exchange(true)) return;
    dprintfx(D_ALWAYS, "BF PR: step %s has no %s record link; its resources are staged without it.\n",
             step->id().c_str(), missing.c_str());
}

// ----- consumables

// A StepResources walk with a signed count: its magnitude, raising for a count above 0.
struct ConsumableStaging {
    // Holds the settings of the walk between calls. The method decides whether all resources are
    // covered (TERMINATE and ASSIGN_STEP) or the narrower selection used for a suspended step, and
    // the machine may be null when only cluster resources are walked.
    StepResources f;
    ConsumableStaging(Tracker::_backfill_preempt_method how, cmMachine* m) {
        f.allResources = how == Tracker::TERMINATE || how == Tracker::ASSIGN_STEP;
        f._machine = m;
        f._cluster = localCluster();
    }
    void walk(ResourceReqList& reqs, int scope, int count) {
        // The sign is split off here: a count of -4 becomes a count of 4 with increase false, and
        // 4 becomes 4 with increase true. A count of 0 is walked as a decrease by nothing.
        f.scope = scope;
        f.count = count < 0 ? -count : count;
        f.increase = count > 0;
        reqs.traverse(f);
    }
    // The node's own requirements once for the machine, its tasks' requirements per task.
    void node(Node* node, int sign, int tasks) {
        // The node's own requirements are counted once with the sign alone, while each task entry
        // is multiplied by the tasks on the machine. Lowering for 4 tasks therefore passes -1 for
        // the node and -4 for every task entry.
        walk(node->resource_reqs, StepResources::SCOPE_MACHINE, sign);
        UiLink<Task>* tc = nullptr;
        for (Task* t = node->tasks().next(tc); t; t = node->tasks().next(tc))
            walk(t->resource_reqs, StepResources::SCOPE_MACHINE_THEN_CLUSTER, sign * tasks);
    }
};

// The floating resources of a scale-across main: the first node's task requirements, `count`
// times.
void stageFloatingAcross(cmStep* step, Tracker::_backfill_preempt_method how, int count) {
    UiList<Node>::cursor_t nc = nullptr;
    // The count already covers the tasks of the whole step, so walking further nodes as well would
    // charge the same tasks again. With 12 assigned tasks, each task entry of the first node is
    // walked once with a count of 12. A step without nodes stages nothing.
    Node* first = step->nodes().next(nc);
    if (!first) return;
    ConsumableStaging c(how, nullptr);
    UiLink<Task>* tc = nullptr;
    for (Task* t = first->tasks().next(tc); t; t = first->tasks().next(tc))
        c.walk(t->resource_reqs, StepResources::SCOPE_CLUSTER, count);
}

// Every consumable of the list with a staged requirement is consumed by the step.
void consumeStaged(GnResourceList& list, cmStep* step) {
    // The consumption is entered under the step's id, so the resource knows which step holds the
    // amount. Resources with no staged requirement are skipped and get no entry for the step.
    forEachResource(list, [&](GnResource* r) {
        unsigned long long req = r->amount().getBoundedAmountRequirement();
        if (req != 0) r->consume(req, step->id());
    });
}

// ----- per machine

// The processor managers' share of one node-machine usage, raised or lowered.
void stageManagers(cmStep* step, cmMachine* m, NodeMachineUsage* usage, bool increase) {
    // Without a usage record there are no processors to account for. Otherwise each processor
    // usage goes to whichever of the three managers the machine has, and the raising and lowering
    // branches must name the same managers so that one undoes the other.
    if (!usage) return;
    const CpuUsageList& cpus = usage->cpuUsages();
    for (size_t i = 0; i < cpus.size(); i++) {
        cmMcmManager* mcm = mcmManagerOf(m);
        cmPCoreManager* pc = pcoreManagerOf(m);
        cmCpuManager* cpu = cpuManagerOf(m);
        if (increase) {
            if (mcm) mcm->increaseRequirementsOnResources(cpus[i]);
            if (pc) pc->increaseRequirementsOnResources(cpus[i], step->pcore_req);
            if (cpu) cpu->increaseRequirementsOnResources(cpus[i]);
        } else {
            if (mcm) mcm->decreaseRequirementsOnResources(cpus[i]);
            if (pc) pc->decreaseRequirementsOnResources(cpus[i], step->pcore_req);
            if (cpu) cpu->decreaseRequirementsOnResources(cpus[i]);
        }
    }
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Names and marks

const char* PreemptResourcesTracker::toString(_backfill_preempt_method how) {
    // Methods also arrive as casts from plain numbers, such as a record's stored method, so a
    // value outside the four named ones can reach this switch. It is then logged as UNDEFINED.
    switch (how) {
    case SUSPEND: return "SUSPEND";
    case TERMINATE: return "TERMINATE";
    case ASSIGN_STEP: return "ASSIGN_STEP";
    case ASSIGN_SUSPENDED_STEP: return "ASSIGN_SUSPENDED_STEP";
    }
    return "UNDEFINED";
}

// ---------------------------------------------------------------------------------------------
// Machine locks

void PreemptResourcesTracker::lockMachinesOf(cmStep* step, MachineTable* table, bool coscheduled) {
    // Write locks every machine of the step, or of its coscheduled set, once. The table remembers
    // what has been locked and is what the matching unlock walks.
    static const char* const fn =
        "static void PreemptResourcesTracker::lockMachinesOf(cmStep*, PreemptResourcesTracker::MachineTable*, bool)";
    // Members of a coscheduled set can share machines, and only the table can tell that another
    // member has already locked one. A coscheduled call without a table therefore locks nothing.
    if (!step || (coscheduled && !table)) return;
    for (cmStep* s : lockedSteps(step, coscheduled)) {
        for (cmMachine* m : machinesOf(s)) {
            // The name is tested before locking and entered after it, so a machine shared by two
            // members is locked for the first and skipped for the second. Names left in the table
            // from an earlier use would make their machines be skipped too.
            if (table && table->find(m->name())) continue;
            lockMachine(m, fn);
            if (table) table->insert(m->name(), m);
        }
    }
}

void PreemptResourcesTracker::lockMachinesOf(SimpleVector<cmMachine*>& machines) {
    static const char* const fn = "static void PreemptResourcesTracker::lockMachinesOf(SimpleVector<cmMachine*>&)";
    // Repeated entries are not filtered out here: the list should name each machine once, and the
    // same list must be given to the matching unlock.
    for (int i = 0; i < machines.size(); i++) lockMachine(machines[i], fn);
}

void PreemptResourcesTracker::unlockMachinesOf(cmStep* step) {
    static const char* const fn = "static void PreemptResourcesTracker::unlockMachinesOf(cmStep*)";
    // The machines are collected again from the step, so its nodes and machine lists must not
    // change between the lock and this call. It pairs with a lock of the step alone, not of its
    // coscheduled set.
    for (cmMachine* m : machinesOf(step)) unlockMachine(m, fn);
}

void PreemptResourcesTracker::unlockMachinesOf(MachineTable* table) {
    static const char* const fn =
        "static void PreemptResourcesTracker::unlockMachinesOf(PreemptResourcesTracker::MachineTable*)";
    // Entries stay in the table after the release. A table used for another round of locking has
    // to be emptied first, or its machines would be taken as locked already.
    if (!table) return;
    for (auto it = table->begin(); it != table->end(); ++it) unlockMachine(*it, fn);
}

void PreemptResourcesTracker::unlockMachinesOf(SimpleVector<cmMachine*>& machines) {
    static const char* const fn = "static void PreemptResourcesTracker::unlockMachinesOf(SimpleVector<cmMachine*>&)";
    for (int i = 0; i < machines.size(); i++) unlockMachine(machines[i], fn);
}

TorusRequirements* PreemptResourcesTracker::enabledTorusMachine() { return torusMachine(); }

// ---------------------------------------------------------------------------------------------
// Staging

void PreemptResourcesTracker::initializeRequirementsOnResources(cmStep* step, _backfill_preempt_method) {
    dprintfx(D_TRACE, "initializeRequirementsOnResources: Entered\n");
    if (!step) return;
    noteMissingLinks(step);
    VisitedKeys adapters;

    forEachRecord(step, [](ResourceAmount<int>& steps, ResourceAmount<int>& tasks, bool) {
        steps.resetRequirement();
        tasks.resetRequirement();
    });
    // These two class amounts are cleared apart from the running counters, because the shared
    // record walk passes on only the step and task counts.
    if (ClassRec* c = step->class_rec) {
        c->avail_initiators.resetRequirement();
        c->avail_machines.resetRequirement();
    }
    if (step->schedd_machine) step->schedd_machine->steps_scheduled.resetRequirement();

    // A scale-across step of the main cluster runs on machines of the local clusters, so no
    // machine here is staged for it or needs clearing.
    if (!acrossFromMain(step)) {
        for_each_node_machine(step, [&](Node*, cmMachine* m, NodeMachineUsage*) {
            m->steps_running.resetRequirement();
            m->tasks_running.resetRequirement();
            m->dstg_tasks_running.resetRequirement();
            m->exclusive_use.resetRequirement();
            // Every run class and every resource of the machine is cleared, not just those the
            // step uses, because applying covers the machine as a whole. A machine named by two
            // nodes is cleared twice, which does no harm as long as nothing is added in between.
            forEachRunClass(m, [](RunClassRec* rc) { rc->count.resetRequirement(); });
            forEachStepAdapter(step, m, [&](const GnNetworkUsage&, GnAdapter* a, const string& key) {
                if (!adapters.firstVisit(key)) return;
                a->initializeRequirementsOnResources();
            });
            forEachResource(m->resourceList(), [](GnResource* r) { r->amount().resetRequirement(); });
            if (cmCpuManager* cpu = cpuManagerOf(m)) cpu->initializeRequirementsOnResources();
            if (cmMcmManager* mcm = mcmManagerOf(m)) mcm->initializeRequirementsOnResources();
            if (cmPCoreManager* pc = pcoreManagerOf(m)) pc->initializeRequirementsOnResources();
        });
    }
    if (GnCluster* c = localCluster())
        forEachResource(c->resourceList(), [](GnResource* r) { r->amount().resetRequirement(); });
    if (step->top_dog) step->top_dog->usage.resetRequirement();
    if (TorusRequirements* torus = torusOf(step)) torus->initializeRequirementsOnResources(step->mh_partition);
    dprintfx(D_TRACE, "initializeRequirementsOnResources: Exiting\n");
}

// Adds the needs of one step to the staged requirements, without clearing them first. Calling it
// for several steps after a common clear therefore accumulates their needs, which is how a
// coscheduled set is staged as one.
void PreemptResourcesTracker::increaseRequirementsOnResourcesBy(cmStep* step, _backfill_preempt_method how) {
    dprintfx(D_TRACE, "increaseRequirementsOnResourcesBy: Entered\n");
    if (!step) return;
    noteMissingLinks(step);
    // A started or resumed step is already counted as running in its records by the queues.
    const int stepAmount = how == SUSPEND || how == TERMINATE ? 1 : 0;
    // Adapters are staged when the cluster releases them at preemption, or for TERMINATE in any
    // case. A suspended step on a cluster that does not release them keeps its adapters, so they
    // are left out.
    const bool adapters = adaptersReleasedAtPreemption() || how == TERMINATE;
    const bool exclusive = exclusiveUse(step);
    const bool dstgClass = dataStagingClass(step);
    const bool across = acrossFromMain(step);
    int total = 0;

    if (across) {
        // The record's total stands in for the sum that the machine walk would make, and the same
        // number is used for the floating resources, the record task counts and the class's
        // initiators.
        total = step->getScaleAcross()._assigned_task_count;
        stageFloatingAcross(step, how, total);
    } else {
        StepVars* vars = step->stepVars();
        const bool dstgStep = vars && (vars->isSet(StepVars::DSTG_INBOUND) || vars->isSet(StepVars::DSTG_OUTBOUND));
        for_each_node_machine(step, [&](Node* node, cmMachine* m, NodeMachineUsage* usage) {
            // Tasks are added up per node and machine pair. A step with 4 tasks on one node and 2
            // on another, both on the same machine, stages 6 tasks there and leaves a total of 6
            // for the user, group and class records.
            const int tasks = tasksOn(node, usage);
            total += tasks;
            m->steps_running.increaseRequirement(1);
            // The tasks of a step go to one of the two machine counters: 4 tasks of a data staging
            // class add 0 to the ordinary count and 4 to the staging count, and the reverse holds
            // for other classes.
            m->tasks_running.increaseRequirement(dstgClass ? 0 : tasks);
            m->dstg_tasks_running.increaseRequirement(dstgClass ? tasks : 0);
            // One step's exclusive use of a machine counts once, however many nodes name it.
            if (exclusive && m->exclusive_use.getAmountRequirement() <= 0) m->exclusive_use.increaseRequirement(1);
            // The run class counts the tasks of ordinary classes. For a data staging class it
            // counts them only when the step is itself marked as inbound or outbound staging;
            // otherwise it adds 0.
            if (RunClassRec* rc = runClassOf(step, m)) rc->count.increaseRequirement(!dstgClass || dstgStep ? tasks : 0);
            if (adapters)
                forEachStepAdapter(step, m, [&](const GnNetworkUsage& u, GnAdapter* a, const string&) {
                    a->increaseRequirementsOnResources(u, tasks);
                });
            stageManagers(step, m, usage, true);
            ConsumableStaging(how, m).node(node, 1, tasks);
        });
    }

    // The class-user record counts every started step here: the queues do not count it.
    forEachRecord(step, [&](ResourceAmount<int>& steps, ResourceAmount<int>& tasks, bool classUser) {
        steps.increaseRequirement(classUser ? 1 : stepAmount);
        tasks.increaseRequirement(total);
    });
    // Initiators of the class are staged only for a scale-across step. For other steps the class's
    // share is held by the run class counts of their machines.
    if (across && step->class_rec) step->class_rec->avail_initiators.increaseRequirement(total);
    // The job-queue machine follows the same rule as the running counts: for the two assign
    // methods nothing is staged. The application to real amounts tests the same two methods.
    if ((how == SUSPEND || how == TERMINATE) && step->schedd_machine)
        step->schedd_machine->steps_scheduled.increaseRequirement(1);
    if (step->top_dog) step->top_dog->usage.increaseRequirement(1);
    if (TorusRequirements* torus = torusOf(step)) torus->increaseRequirementsOnResourcesBy(step->mh_partition);
    dprintfx(D_TRACE, "increaseRequirementsOnResourcesBy: Exiting\n");
}

// Takes the needs of one step out of the staged requirements. It neither clears nor applies
// anything, so it is meant to follow an increase: the extra forms use it to subtract what direct
// victims free from what their preemptor needs.
void PreemptResourcesTracker::decreaseRequirementsOnResourcesBy(cmStep* step, _backfill_preempt_method how) {
    dprintfx(D_TRACE, "decreaseRequirementsOnResourcesBy: Entered\n");
    if (!step) return;
    noteMissingLinks(step);
    const bool adapters = adaptersReleasedAtPreemption() || how == TERMINATE || how == ASSIGN_STEP;
    const int exclusive = exclusiveUse(step) ? 1 : 0;
    const bool dstgClass = dataStagingClass(step);
    const bool across = acrossFromMain(step);
    int total = 0;

    if (across) {
        total = step->getScaleAcross()._assigned_task_count;
        stageFloatingAcross(step, how, -total);
    } else {
        for_each_node_machine(step, [&](Node* node, cmMachine* m, NodeMachineUsage* usage) {
            const int tasks = tasksOn(node, usage);
            total += tasks;
            // The machine lowers its own step, task and exclusive-use requirements from these
            // arguments. Tasks are split between the ordinary and the staging count just as the
            // increase splits them.
            m->decreaseRequirementsOnResources(CM_EXECUTION_MACHINE, step, dstgClass ? 0 : tasks, exclusive, step,
                                               dstgClass ? tasks : 0);
            if (adapters)
                forEachStepAdapter(step, m, [&](const GnNetworkUsage& u, GnAdapter* a, const string&) {
                    a->decreaseRequirementsOnResources(u, tasks);
                });
            stageManagers(step, m, usage, false);
            // The sign of -1 turns the same walk that raised the consumables into one that lowers
            // them, so nodes and tasks are counted alike in both directions.
            ConsumableStaging(how, m).node(node, -1, tasks);
        });
    }

    forEachRecord(step, [&](ResourceAmount<int>& steps, ResourceAmount<int>& tasks, bool) {
        steps.decreaseRequirement(1);
        tasks.decreaseRequirement(total);
    });
    if (across && step->class_rec) step->class_rec->avail_initiators.decreaseRequirement(total);
    if (step->schedd_machine)
        step->schedd_machine->decreaseRequirementsOnResources(CM_SCHEDD_MACHINE, step, 0, 0, nullptr, 0);
    if (TorusRequirements* torus = torusOf(step)) torus->decreaseRequirementsOnResourcesBy(step->mh_partition);
    dprintfx(D_TRACE, "decreaseRequirementsOnResourcesBy: Exiting\n");
}

// ---------------------------------------------------------------------------------------------
// Real amounts

void PreemptResourcesTracker::decreaseRealResourcesBy(cmStep* step, _backfill_preempt_method how) {
    // Clears, stages and applies in one call. It takes no locks; the caller must hold the locks of
    // the step's machines, as stageTermination does.
    if (!step) return;
    dprintfx(D_SCHED, "BF PR: VR -R..V%d(%s by %s)\n", virtual_spaces().last, step->id().c_str(), toString(how));
    initializeRequirementsOnResources(step, how);
    increaseRequirementsOnResourcesBy(step, how);
    decreaseRealResourcesByRequirements(step, how);
}

// Moves what is staged into the real amounts. The requirements must already be staged for the same
// step and method, since only the amounts found on the records are used, and the step is marked at
// the end as holding real resources.
void PreemptResourcesTracker::decreaseRealResourcesByRequirements(cmStep* step, _backfill_preempt_method how) {
    dprintfx(D_TRACE, "decreaseRealResourcesByRequirements: Entered\n");
    if (!step) return;
    VisitedSet visited(19);
    const bool across = acrossFromMain(step);
    // A resumed step whose adapter resources stayed with it at its preemption takes none again.
    const bool adapters = !((how == SUSPEND || how == ASSIGN_SUSPENDED_STEP) && step->windows_held);
    // Whether an adapter took a staged use of the step: only then does the step hold windows
    // that its release gives back (without adapter preemption a start stages none).
    bool took = false;

    for_each_node_machine(step, [&](Node*, cmMachine* m, NodeMachineUsage*) {
        // The staged requirement of a machine already sums all nodes that name it, so applying it
        // once per node would take it twice: 4 and 2 tasks are staged as 6 and must be taken as 6,
        // not 12. The early return loses no adapter, because the first visit covers the adapters
        // of the whole step.
        if (visited.find(m->name())) return;
        visited.insert(m->name(), true);
        // The mark is set before the scale-across return, so machines of such a step are marked as
        // assigned even though none of their amounts change here.
        if (how == ASSIGN_STEP) m->cm_flags |= cmMachine::ASSIGNED;
        if (across) return;
        m->decreaseRealResourcesByRequirements(CM_EXECUTION_MACHINE);
        consumeStaged(m->resourceList(), step);
        if (!(m->cm_flags & cmMachine::STARTD_REPORTED)) {
            // The machine's first execution-daemon report accounts its processors and adapters.
            dprintfx(D_FULLDEBUG, "Adding step %s to unaccounted_recovery_steps_list.\n", step->id().c_str());
            // The list keeps the step after this call returns, so a reference is taken for it
            // before the insertion.
            step->get_ref(nullptr);
            m->unaccounted_recovery_steps_list.insert_last(step);
            return;
        }
        if (cmMcmManager* mcm = mcmManagerOf(m)) mcm->decreaseRealResourcesByRequirements();
        if (cmPCoreManager* pc = pcoreManagerOf(m)) pc->decreaseRealResourcesByRequirements();
        if (cmCpuManager* cpu = cpuManagerOf(m)) cpu->decreaseRealResourcesByRequirements();
        if (adapters)
            forEachStepAdapter(step, m, [&](const GnNetworkUsage&, GnAdapter* a, const string& key) {
                if (visited.find(key)) return;
                // This looks at the staged use, not at whether the step names an adapter. A step
                // whose adapters were named but had nothing staged does not become a holder of
                // windows.
                if (a->useCount.getAmountRequirement() > 0 || a->exclusiveUse.getAmountRequirement() > 0) took = true;
                a->decreaseRealResourcesByRequirements();
                visited.insert(key, true);
            });
    });
    // The mark is only ever set here, never cleared. Later calls with SUSPEND or
    // ASSIGN_SUSPENDED_STEP read it to leave the step's adapters out.
    if (took) step->windows_held = true;

    forEachRecord(step, [](ResourceAmount<int>& steps, ResourceAmount<int>& tasks, bool) {
        steps.decreaseRealResourcesByRequirements();
        tasks.decreaseRealResourcesByRequirements();
    });
    if (across && step->class_rec) step->class_rec->avail_initiators.decreaseRealResourcesByRequirements();
    if ((how == SUSPEND || how == TERMINATE) && step->schedd_machine)
        step->schedd_machine->decreaseRealResourcesByRequirements(CM_SCHEDD_MACHINE);
    // Floating resources are consumed once for the step, after the machine walk, because their
    // requirement already holds the tasks of all machines.
    if (GnCluster* c = localCluster()) consumeStaged(c->resourceList(), step);
    if (TorusRequirements* torus = torusOf(step)) torus->decreaseRealResourcesByRequirements(step, step->mh_partition);
    // Set last, when all the amounts above have been taken.
    step->cm_flags |= cmStep::REAL_RESOURCES;
    dprintfx(D_TRACE, "decreaseRealResourcesByRequirements: Exiting\n");
}

// ---------------------------------------------------------------------------------------------
// Projected amounts

namespace {

// One application of staged requirements to the current range, in one direction: `occupy` for
// a decrease (the step takes the resources), else an increase (it gives them back).
class VirtualApplication {
public:
    VirtualApplication(Tracker::_backfill_preempt_method how, int count, bool occupy)
        : _how(how), _count(count), _occupy(occupy) {}

    // The step, or with `coschedule` every unfinished member of its coscheduled set. Both
    // directions walk the set alike, so that a decrease and an increase over one staging leave
    // every amount as it was (a finished member was staged by neither).
    void walk(cmStep* step, bool coschedule) {
        // The sets of visited keys live as long as this object, so a machine or user shared by
        // several members is changed once for the whole walk. That fits the staging, which has
        // already summed the members' needs on the shared record.
        StepVars* vars = step->stepVars();
        cmJob* job = dynamic_cast<cmJob*>(step->job());
        if (coschedule && vars && vars->isSet(StepVars::COSCHEDULE)) {
            if (!job) return;
            UiLink<JobStep>* c = nullptr;
            for (JobStep* s = job->getFirstCoscheduleStep(c); s; s = job->getNextCoscheduleStep(c))
                if (cmStep* member = dynamic_cast<cmStep*>(s)) apply(member);
            return;
        }
        apply(step);
    }

    void floating() {
        // Called once per application and not per member: the cluster's resources hold one
        // requirement for all members together, and a call per member would apply it several
        // times.
        if (GnCluster* c = localCluster()) forEachResource(c->resourceList(), [&](GnResource* r) { amount(r->amount()); });
    }

private:
    template <class A>
    void amount(A& a) {
        // Counters, adapters and processor managers offer the same pair of calls, so one template
        // serves them all and the direction is chosen in a single place.
        if (_occupy) a.decreaseVirtualResourcesByRequirements();
        else a.increaseVirtualResourcesByRequirements();
    }
    static bool firstVisit(VisitedKeys& set, const string& key) { return set.firstVisit(key); }

    void machine(cmMachine* m) {
        if (_occupy) {
            m->decreaseVirtualResourcesByRequirements(CM_EXECUTION_MACHINE);
            // The count of projected preemptions moves against the occupation: a step that gives
            // its resources back adds to it, and taking them again removes the same number. With a
            // count of 0 only the resources change.
            m->virtuallyPreemptedStepCount -= _count;
        } else {
            m->increaseVirtualResourcesByRequirements(CM_EXECUTION_MACHINE);
            m->virtuallyPreemptedStepCount += _count;
        }
        forEachResource(m->resourceList(), [&](GnResource* r) { amount(r->amount()); });
        if (cmMcmManager* mcm = mcmManagerOf(m)) amount(*mcm);
        if (cmPCoreManager* pc = pcoreManagerOf(m)) amount(*pc);
        if (cmCpuManager* cpu = cpuManagerOf(m)) amount(*cpu);
    }

    void apply(cmStep* step) {
        noteMissingLinks(step);
        const bool across = acrossFromMain(step);
        if (!across) {
            // Beyond the count, this is the one place where the method matters to the application.
            // The condition equals the one used when the needs were added, so adapters are applied
            // exactly when they were staged.
            const bool adapters = adaptersReleasedAtPreemption() || _how == Tracker::TERMINATE;
            for_each_node_machine(step, [&](Node*, cmMachine* m, NodeMachineUsage*) {
                // The adapters are examined even if the machine was met before, because another
                // coscheduled member can use a different adapter on the same machine. The adapter
                // key has its own entry in the set, so each adapter is still applied once.
                if (firstVisit(machines, m->name())) machine(m);
                if (!adapters) return;
                forEachStepAdapter(step, m, [&](const GnNetworkUsage&, GnAdapter* a, const string& key) {
                    if (firstVisit(machines, key)) amount(*a);
                });
            });
        }
        if (UserRec* u = step->user_rec) {
            if (firstVisit(users, string(u->name))) records(u->steps_running, u->cur_total_tasks);
        }
        if (GroupRec* g = step->group_rec) {
            if (firstVisit(groups, string(g->name))) records(g->steps_running, g->cur_total_tasks);
        }
        if (AuxClassRec* cu = step->uclass) {
            // A class-user record belongs to a pair, so both names make up the key. The owner
            // alone would merge one user's records in two classes, and the second would be left
            // unchanged.
            string key(cu->className());
            key += ":";
            key += cu->ownerName();
            if (firstVisit(classUsers, key)) records(cu->steps_running, cu->cur_total_tasks);
        }
        if (ClassRec* c = step->class_rec) {
            if (firstVisit(classes, string(c->name))) {
                records(c->steps_running, c->cur_total_tasks);
                // Matches the staging, which adds initiators to the class only for a scale-across
                // step.
                if (across) amount(c->avail_initiators);
            }
        }
        if (cmMachine* q = step->schedd_machine) {
            if (firstVisit(scheddMachines, q->name())) {
                if (_occupy) q->decreaseVirtualResourcesByRequirements(CM_SCHEDD_MACHINE);
                else q->increaseVirtualResourcesByRequirements(CM_SCHEDD_MACHINE);
            }
        }
        if (step->top_dog) amount(step->top_dog->usage);
        if (TorusRequirements* torus = torusOf(step)) {
            if (_occupy) torus->decreaseVirtualResourcesByRequirements(step->mh_partition);
            else torus->increaseVirtualResourcesByRequirements(step->mh_partition);
        }
    }
    void records(ResourceAmount<int>& steps, ResourceAmount<int>& tasks) {
        amount(steps);
        amount(tasks);
    }

    const Tracker::_backfill_preempt_method _how;
    const int _count;
    const bool _occupy;
    // Execution machines and their adapters ("machine:adapter"), users, groups, class-users
    // ("class:user"), classes and job-queue machines already applied in this call.
    VisitedKeys machines, users, groups, classUsers, classes, scheddMachines;
};

void applyVirtual(const char* name, cmStep* step, Tracker::_backfill_preempt_method how, int count, bool coschedule,
                  bool occupy) {
    // A fresh application object is made for each call, so nothing counts as visited from an
    // earlier one. With a null step the floating resources are still applied with whatever is
    // staged on them.
    dprintfx(D_TRACE, "%s: Entered\n", name);
    VirtualApplication application(how, count, occupy);
    if (step) application.walk(step, coschedule);
    application.floating();
    dprintfx(D_TRACE, "%s: Exiting\n", name);
}

}  // namespace

void PreemptResourcesTracker::decreaseVirtualResourcesByRequirements(cmStep* step, _backfill_preempt_method how,
                                                                     int count, bool coschedule) {
    // Takes the staged requirements out of the projected amounts. Nothing is cleared or staged
    // here, so the caller must have staged the same step or set with the same method before; the
    // increase below is its exact counterpart.
    applyVirtual("decreaseVirtualResourcesByRequirements", step, how, count, coschedule, true);
}

void PreemptResourcesTracker::increaseVirtualResourcesByRequirements(cmStep* step, _backfill_preempt_method how,
                                                                     int count, bool coschedule) {
    applyVirtual("increaseVirtualResourcesByRequirements", step, how, count, coschedule, false);
}

void PreemptResourcesTracker::initializeVirtualResourcesFromVirtualSpace(const int& i) {
    // A single space is handled as a list of one, so both forms copy the same set of records.
    initializeVirtualResourcesFromVirtualSpaces(std::vector<int>{i});
}

// Starts the projected amounts again from the given virtual spaces, for every user, group, class
// and machine, the cluster, the torus machine and the top dogs. A counter that is projected
// elsewhere but not copied here would keep its old projection, so a new one has to be added to
// this walk.
void PreemptResourcesTracker::initializeVirtualResourcesFromVirtualSpaces(const std::vector<int>& spaces) {
    static const char* const fn =
        "static void PreemptResourcesTracker::initializeVirtualResourcesFromVirtualSpace(const int&)";
    dprintfx(D_TRACE, "initializeVirtualResourcesFromVirtualSpace: Entered\n");
    // The slots of the copies, once for all the counters.
    const VirtualSpaces::SpaceCopies slots = virtual_spaces().copiesInto(spaces);
    // Plain counters take all spaces in one call through the slots worked out above, while
    // adapters and processor managers are given the space numbers one at a time.
    auto copy = [&slots](auto& amount) { amount.resetVirtual(slots); };
    // The records that copy a space by its number, space by space in order.
    auto each = [&spaces](auto* record) {
        for (int space : spaces) record->initializeVirtualResources(space);
    };

    // Users with their class-user records, then groups; their group-class records take no
    // projected change anywhere and are not copied.
    forEachRecordIn(cmShared::userpath, fn, "userpath", [&](UserRec* u) {
        copy(u->steps_running);
        copy(u->cur_total_tasks);
        // This list holds the position of the inner walk over one user's class records, separate
        // from the walk over the users that surrounds it.
        SimpleVector<BT_Path::PList> own(0, 5);
        for (AuxClassRec* cu = static_cast<AuxClassRec*>(u->uclass_path.locate_first(own)); cu;
             cu = static_cast<AuxClassRec*>(u->uclass_path.locate_next(own))) {
            copy(cu->steps_running);
            copy(cu->cur_total_tasks);
        }
    });
    forEachRecordIn(cmShared::grouppath, fn, "grouppath", [&](GroupRec* g) {
        copy(g->steps_running);
        copy(g->cur_total_tasks);
    });

    cmShared* thecm = cmShared::thecm;
    if (thecm) {
        {
            // The inner block ends the hold on the class path before the machines are walked, so
            // the class lock and a machine lock are not held together here.
            LockedScope hold(thecm->classpath.lock, fn, "classpath", LockedScope::Read);
            SimpleVector<BT_Path::PList> own(0, 5);
            for (ClassRec* c = static_cast<ClassRec*>(thecm->classpath.path.locate_first(own)); c;
                 c = static_cast<ClassRec*>(thecm->classpath.path.locate_next(own))) {
                copy(c->steps_running);
                copy(c->avail_initiators);
                copy(c->avail_machines);
                copy(c->cur_total_tasks);
            }
        }
        SimpleVector<BT_Path::PList> own(0, 5);
        for (cmMachine* m = static_cast<cmMachine*>(thecm->serverpath.path.locate_first(own)); m;
             m = static_cast<cmMachine*>(thecm->serverpath.path.locate_next(own))) {
            // Each machine is write locked only while its own amounts are copied and is released
            // before the next one, so one machine lock at a time is taken by this walk.
            m->writeLockMachine(fn);
            copy(m->steps_running);
            copy(m->tasks_running);
            copy(m->dstg_tasks_running);
            copy(m->exclusive_use);
            copy(m->steps_scheduled);
            copy(m->reservation_use);
            forEachRunClass(m, [&](RunClassRec* rc) { copy(rc->count); });
            forEachResource(m->resourceList(), [&](GnResource* r) { copy(r->amount()); });
            UiList<GnAdapter>::cursor_t ac = nullptr;
            for (GnAdapter* a = m->adapterList().next(ac); a; a = m->adapterList().next(ac)) each(a);
            if (cmCpuManager* cpu = cpuManagerOf(m)) each(cpu);
            if (cmMcmManager* mcm = mcmManagerOf(m)) each(mcm);
            if (cmPCoreManager* pc = pcoreManagerOf(m)) each(pc);
            m->releaseMachine(fn);
        }
        // The count of free machines is a shared counter outside the machine records and is null
        // when there is none to copy.
        if (ResourceAmount<int>* free = thecm->freeMachines()) copy(*free);
    }
    if (GnCluster* c = localCluster()) forEachResource(c->resourceList(), [&](GnResource* r) { copy(r->amount()); });
    if (TorusRequirements* torus = torusMachine())
        for (int space : spaces) torus->initializeVirtualResourcesFromVirtualSpace(space);
    if (thecm) {
        SimpleVector<ResourceAllocation*>& allocations = thecm->resource_allocations;
        // Allocations that have no top dog give null and are passed over; for the others the usage
        // counter is copied like any other.
        for (int k = 0; k < allocations.size(); k++)
            if (TopDog* td = allocationTopDog(allocations[k])) copy(td->usage);
    }
    dprintfx(D_TRACE, "initializeVirtualResourcesFromVirtualSpace: Exiting\n");
}

// ---------------------------------------------------------------------------------------------

void PreemptResourcesTracker::stageTermination(cmStep* step, bool real) {
    // With real set, the step's needs are cleared, staged and taken from the real amounts. Without
    // it they are only cleared and staged, and the requirements remain on the records after the
    // machines are unlocked, ready for a later application.
    lockMachinesOf(step, nullptr, false);
    if (real) {
        decreaseRealResourcesBy(step, TERMINATE);
    } else {
        initializeRequirementsOnResources(step, TERMINATE);
        increaseRequirementsOnResourcesBy(step, TERMINATE);
    }
    unlockMachinesOf(step);
}

// ---------------------------------------------------------------------------------------------
// Entry points

namespace {

// Clears and stages the step for the method: with `wholeSet` (and the step's coschedule flag)
// every unfinished member of its coscheduled set, all clears before all additions so that what
// members share accumulates; otherwise the step alone. The set is walked as the application
// walks it, so that a decrease and an increase over one range stage the same members.
void stageForApplication(cmStep* step, Tracker::_backfill_preempt_method how, bool wholeSet) {
    // Two passes are needed because a clear wipes what other members have added. If two members
    // place 4 and 2 tasks on one machine, clearing and adding member by member would leave 2
    // staged, while clearing both first leaves 6.
    StepVars* vars = step->stepVars();
    cmJob* job = dynamic_cast<cmJob*>(step->job());
    if (wholeSet && vars && vars->isSet(StepVars::COSCHEDULE) && job) {
        UiLink<JobStep>* c = nullptr;
        for (JobStep* s = job->getFirstCoscheduleStep(c); s; s = job->getNextCoscheduleStep(c))
            if (cmStep* member = dynamic_cast<cmStep*>(s)) Tracker::initializeRequirementsOnResources(member, how);
        c = nullptr;
        for (JobStep* s = job->getFirstCoscheduleStep(c); s; s = job->getNextCoscheduleStep(c))
            if (cmStep* member = dynamic_cast<cmStep*>(s)) Tracker::increaseRequirementsOnResourcesBy(member, how);
        return;
    }
    Tracker::initializeRequirementsOnResources(step, how);
    Tracker::increaseRequirementsOnResourcesBy(step, how);
}

// Stages and applies in one go for both directions, so the increase undoes a decrease made with
// the same step, method and range. The caller holds the locks.
void stepForm(cmStep* step, Tracker::_backfill_preempt_method how, bool coschedule, bool occupy) {
    if (!step) return;
    VirtualSpaces& vs = virtual_spaces();
    dprintfx(D_SCHED, occupy ? "BF PR: VR -V%d..%d(%s by %s)\n" : "BF PR: VR +V%d..%d(%s by %s)\n", vs.first, vs.last,
             step->id().c_str(), Tracker::toString(how));
    // An empty range has no projected amounts to change. The line is still logged, but the
    // requirements on the records are left untouched.
    if (vs.first > vs.last) return;
    stageForApplication(step, how, coschedule);
    // A step charged from V0 on counts as preempted on its machines in V0 only.
    const int count = vs.first == 0 ? 1 : 0;
    if (occupy) Tracker::decreaseVirtualResourcesByRequirements(step, how, count, coschedule);
    else Tracker::increaseVirtualResourcesByRequirements(step, how, count, coschedule);
}

// Charges or frees a preemptor together with its direct victims as one net amount. The need of the
// preemptor's set is staged first and the victims' shares are then subtracted: if the preemptor
// brings 8 tasks to a class and a direct victim of that class frees 6, the class is left with 2
// staged.
void extraForm(StartingCMStepContainer* c, Tracker::_backfill_preempt_method how, bool occupy) {
    if (!c || !c->step) return;
    VirtualSpaces& vs = virtual_spaces();
    dprintfx(D_SCHED, occupy ? "BF PR: VR -eV%d..%d(%s by %s)\n" : "BF PR: VR +eV%d..%d(%s by %s)\n", vs.first,
             vs.last, c->step->id().c_str(), Tracker::toString(how));
    if (vs.first > vs.last) return;
    stageForApplication(c->step, how, true);
    // What the direct victims free is the preemptor's already; indirect victims free theirs
    // for other preemptors.
    for (PreemptPendingCMStepContainer::pending_t v : c->directDependencies)
        Tracker::decreaseRequirementsOnResourcesBy((*v)->step,
                                                   static_cast<Tracker::_backfill_preempt_method>((*v)->getPreemptMethod()));
    // Only records reached from the preemptor's set are applied. A victim's class or machine that
    // the preemptor does not share may be left with a lowered requirement, which is why each
    // staging starts with a clear. The count of 0 leaves the number of projected preemptions on
    // the machines as it was.
    if (occupy) Tracker::decreaseVirtualResourcesByRequirements(c->step, how, 0, true);
    else Tracker::increaseVirtualResourcesByRequirements(c->step, how, 0, true);
}

void machineListForm(SimpleVector<cmMachine*>& machines, bool occupy) {
    VirtualSpaces& vs = virtual_spaces();
    if (vs.first > vs.last) return;
    for (int i = 0; i < machines.size(); i++) {
        cmMachine* m = machines[i];
        // The reset and the single increase leave a requirement of 1 whatever was staged before,
        // so a reservation counts once on a machine for each entry in the list. Only the reserved
        // use is staged, and the reserved machine type is named to match.
        m->reservation_use.resetRequirement();
        if (m->reservation_use.getAmountRequirement() < 1) m->reservation_use.increaseRequirement(1);
        if (occupy) m->decreaseVirtualResourcesByRequirements(CM_RESERVED_MACHINE);
        else m->increaseVirtualResourcesByRequirements(CM_RESERVED_MACHINE);
    }
}

void lockTorus(TorusRequirements* torus, const char* fn) {
    // A null torus machine means there is nothing to lock. The caller fetches the pointer once and
    // passes the same one to the unlock, so both calls agree.
    if (torus) gn_lock_write(torus->lock, fn, "mh_machine.lock");
}
void unlockTorus(TorusRequirements* torus, const char* fn) {
    if (torus) gn_lock_release(torus->lock, fn, "mh_machine.lock");
}

// The reservation's machines from "resnodespath", in key order.
void reservedMachines(cmReservation* r, SimpleVector<cmMachine*>& out) {
    // The path is locked only while the machines are copied out. Callers then lock the machines
    // from the copy, so the path's lock is not held while they wait for them.
    SemaphoreHold hold(r->resnodespath.lock, false);
    SimpleVector<BT_Path::PList> own(0, 5);
    for (void* e = r->resnodespath.path.locate_first(own); e; e = r->resnodespath.path.locate_next(own))
        out.insert(static_cast<cmMachine*>(e));
}

// Gives null when the reservation has no partition of this type, and the callers then account for
// its machines one by one.
MhPartition* reservedPartition(cmReservation* r) { return dynamic_cast<MhPartition*>(r->mh_partition); }

void lockedStepForm(cmStep* step, Tracker::_backfill_preempt_method how, bool occupy, const char* fn) {
    // The locks are taken in the order step, machines, torus machine and released in reverse; a
    // new path through this code should keep that order. The step is charged alone, without its
    // coscheduled set, because only its own machines are locked.
    Step::readLock(step, fn, __LINE__);
    if (step) {
        Tracker::lockMachinesOf(step, nullptr, false);
        TorusRequirements* torus = torusMachine();
        lockTorus(torus, fn);
        if (occupy) Tracker::decreaseVirtualResourcesBy(step, how, false);
        else Tracker::increaseVirtualResourcesBy(step, how, false);
        unlockTorus(torus, fn);
        Tracker::unlockMachinesOf(step);
    }
    Step::unLock(step, fn, __LINE__);
}

void lockedExtraForm(StartingCMStepContainer* c, Tracker::_backfill_preempt_method how, cmStep* locked, bool occupy,
                     const char* fn) {
    if (!c) return;
    // The same locked step is passed to all four lock and unlock calls, so that what is skipped or
    // taken at the start is treated alike at the end.
    c->lock_step(locked);
    c->lock_p_steps(locked);
    // A record without its preemptor or one of its victims cannot be charged: only its lock
    // lines are written.
    bool whole = c->step != nullptr;
    // One victim without a step is enough to skip the charge, because the net amount would be
    // wrong without its share. A record with no direct victims needs only its preemptor.
    for (PreemptPendingCMStepContainer::pending_t v : c->directDependencies) whole = whole && (*v)->step;
    if (whole) {
        Tracker::lockMachinesOf(c->step, nullptr, false);
        TorusRequirements* torus = torusMachine();
        lockTorus(torus, fn);
        if (occupy) Tracker::decreaseVirtualResourcesByExtra(c, how);
        else Tracker::increaseVirtualResourcesByExtra(c, how);
        unlockTorus(torus, fn);
        Tracker::unlockMachinesOf(c->step);
    }
    c->unlock_p_steps(locked);
    c->unlock_step(locked);
}

// The machines or the partition of a reservation or occurrence over the range, under the
// machines' locks and the torus machine's.
void reservationForm(SimpleVector<cmMachine*>& machines, MhPartition* partition, bool occupy, const char* fn) {
    // The machines are locked even when a partition is accounted for instead of them. The machine
    // list may be empty, in which case only the torus machine is locked.
    Tracker::lockMachinesOf(machines);
    TorusRequirements* torus = torusMachine();
    lockTorus(torus, fn);
    if (partition) {
        // Torus resource accounting: the reserved partition's components.
        if (torus) {
            // When a partition is given but there is no torus machine, nothing is charged: the
            // machines are not used as a substitute.
            if (occupy) torus->decreaseVirtualResourcesByReservedPartition(partition);
            else torus->increaseVirtualResourcesByReservedPartition(partition);
        }
    } else if (occupy) {
        Tracker::decreaseVirtualResourcesBy(machines);
    } else {
        Tracker::increaseVirtualResourcesBy(machines);
    }
    unlockTorus(torus, fn);
    Tracker::unlockMachinesOf(machines);
}

void realReservationForm(cmReservation* r, bool occupy, const char* fn) {
    VirtualSpaces& vs = virtual_spaces();
    // Only the end of the range is tested, since real amounts do not depend on where the
    // projection starts. With a last space of -1 the call returns without logging or locking.
    if (!r || vs.last < 0) return;
    SimpleVector<cmMachine*> machines(0, 5);
    reservedMachines(r, machines);
    dprintfx(D_SCHED, occupy ? "BF PR: VR -R..V%d(%s)\n" : "BF PR: VR +R..V%d(%s)\n", vs.last, r->id.c_str());
    Tracker::lockMachinesOf(machines);
    TorusRequirements* torus = torusMachine();
    lockTorus(torus, fn);
    if (MhPartition* partition = reservedPartition(r)) {
        // Torus resource accounting: the reserved partition's components.
        if (torus) {
            if (occupy) torus->decreaseRealResourcesByReservedPartition(partition);
            else torus->increaseRealResourcesByReservedPartition(partition);
        }
    } else {
        for (int i = 0; i < machines.size(); i++) {
            // Here the reserved use alone is changed, directly on the counter and not through the
            // machine. As in the projected form, the requirement is reset and set to 1, so a
            // leftover staging is not added.
            ResourceAmount<int>& reserved = machines[i]->reservation_use;
            reserved.resetRequirement();
            if (reserved.getAmountRequirement() < 1) reserved.increaseRequirement(1);
            if (occupy) reserved.decreaseRealResourcesByRequirements();
            else reserved.increaseRealResourcesByRequirements();
        }
    }
    unlockTorus(torus, fn);
    Tracker::unlockMachinesOf(machines);
}

void occurrenceForm(ReservationAllocation* a, bool occupy, const char* fn) {
    if (!a) return;
    VirtualSpaces& vs = virtual_spaces();
    // An occurrence without its reservation is still accounted for; only the id in the log line is
    // left empty.
    dprintfx(D_SCHED, occupy ? "BF PR: VR -V%d..%d(%s)\n" : "BF PR: VR +V%d..%d(%s)\n", vs.first, vs.last,
             a->reservation ? a->reservation->id.c_str() : "");
    // An occurrence carries its own machines and partition, so nothing is read from the
    // reservation's path as it is for a whole reservation.
    reservationForm(a->machines, a->partition, occupy, fn);
}

}  // namespace

// Expects the caller to hold the locks of all machines involved. With coschedule set, those are
// the machines of every member and not just the step's own.
void PreemptResourcesTracker::decreaseVirtualResourcesBy(cmStep* step, _backfill_preempt_method how, bool coschedule) {
    stepForm(step, how, coschedule, true);
}

void PreemptResourcesTracker::increaseVirtualResourcesBy(cmStep* step, _backfill_preempt_method how, bool coschedule) {
    stepForm(step, how, coschedule, false);
}

// Locks the step and its machines itself, so it must not be called with those locks already held;
// the form without locking serves that case.
void PreemptResourcesTracker::decreaseVirtualResourcesWithLockingBy(cmStep* step, _backfill_preempt_method how) {
    lockedStepForm(step, how, true,
                   "static void PreemptResourcesTracker::decreaseVirtualResourcesWithLockingBy(cmStep*, "
                   "PreemptResourcesTracker::_backfill_preempt_method)");
}

void PreemptResourcesTracker::increaseVirtualResourcesWithLockingBy(cmStep* step, _backfill_preempt_method how) {
    lockedStepForm(step, how, false,
                   "static void PreemptResourcesTracker::increaseVirtualResourcesWithLockingBy(cmStep*, "
                   "PreemptResourcesTracker::_backfill_preempt_method)");
}

// Takes the method from the caller in place of the one stored in the record, and expects the locks
// to be held.
void PreemptResourcesTracker::decreaseVirtualResourcesByExtra(StartingCMStepContainer* c, _backfill_preempt_method how) {
    extraForm(c, how, true);
}

void PreemptResourcesTracker::increaseVirtualResourcesByExtra(StartingCMStepContainer* c, _backfill_preempt_method how) {
    extraForm(c, how, false);
}

void PreemptResourcesTracker::decreaseVirtualResourcesByExtra(StartingCMStepContainer* c) {
    // The record is tested here because its stored method is read before the shared form can make
    // its own null test.
    if (c) extraForm(c, static_cast<_backfill_preempt_method>(c->method), true);
}

void PreemptResourcesTracker::increaseVirtualResourcesByExtra(StartingCMStepContainer* c) {
    if (c) extraForm(c, static_cast<_backfill_preempt_method>(c->method), false);
}

void PreemptResourcesTracker::decreaseVirtualResourcesWithLockingByExtra(StartingCMStepContainer* c,
                                                                        _backfill_preempt_method how, cmStep* locked) {
    lockedExtraForm(c, how, locked, true,
                    "static void PreemptResourcesTracker::decreaseVirtualResourcesWithLockingByExtra("
                    "StartingCMStepContainer*, PreemptResourcesTracker::_backfill_preempt_method, cmStep*)");
}

void PreemptResourcesTracker::increaseVirtualResourcesWithLockingByExtra(StartingCMStepContainer* c,
                                                                        _backfill_preempt_method how, cmStep* locked) {
    lockedExtraForm(c, how, locked, false,
                    "static void PreemptResourcesTracker::increaseVirtualResourcesWithLockingByExtra("
                    "StartingCMStepContainer*, PreemptResourcesTracker::_backfill_preempt_method, cmStep*)");
}

void PreemptResourcesTracker::decreaseVirtualResourcesWithLockingByExtra(StartingCMStepContainer* c, cmStep* locked) {
    if (c) decreaseVirtualResourcesWithLockingByExtra(c, static_cast<_backfill_preempt_method>(c->method), locked);
}

// Must run while the record still has its direct victims. The start path calls it before cutting
// those links; after that, the preemptor's whole need would be given back in place of the net
// amount.
void PreemptResourcesTracker::increaseVirtualResourcesWithLockingByExtra(StartingCMStepContainer* c, cmStep* locked) {
    if (c) increaseVirtualResourcesWithLockingByExtra(c, static_cast<_backfill_preempt_method>(c->method), locked);
}

// The caller holds the locks of the listed machines. An empty list or an empty range changes
// nothing.
void PreemptResourcesTracker::decreaseVirtualResourcesBy(SimpleVector<cmMachine*>& machines) {
    machineListForm(machines, true);
}

void PreemptResourcesTracker::increaseVirtualResourcesBy(SimpleVector<cmMachine*>& machines) {
    machineListForm(machines, false);
}

void PreemptResourcesTracker::decreaseVirtualResourcesWithLockingBy(cmReservation* r) {
    if (!r) return;
    VirtualSpaces& vs = virtual_spaces();
    // The reservation's whole machine list is charged over the current range, from a copy made
    // under the path's lock. When it has a partition, the partition's components are charged and
    // the machines' reserved use stays as it is.
    dprintfx(D_SCHED, "BF PR: VR -V%d..%d(%s)\n", vs.first, vs.last, r->id.c_str());
    SimpleVector<cmMachine*> machines(0, 5);
    reservedMachines(r, machines);
    reservationForm(machines, reservedPartition(r), true,
                    "static void PreemptResourcesTracker::decreaseVirtualResourcesWithLockingBy(cmReservation*)");
}

void PreemptResourcesTracker::decreaseRealResourcesWithLockingBy(cmReservation* r) {
    realReservationForm(r, true, "static void PreemptResourcesTracker::decreaseRealResourcesWithLockingBy(cmReservation*)");
}

// Gives back exactly what the decrease above takes, one reserved use per machine or the
// partition's components, so the two must be called in pairs over an unchanged set of machines.
void PreemptResourcesTracker::increaseRealResourcesWithLockingBy(cmReservation* r) {
    realReservationForm(r, false, "static void PreemptResourcesTracker::increaseRealResourcesWithLockingBy(cmReservation*)");
}

void PreemptResourcesTracker::decreaseVirtualResourcesWithLockingBy(ReservationAllocation* a) {
    occurrenceForm(a, true,
                   "static void PreemptResourcesTracker::decreaseVirtualResourcesWithLockingBy(ReservationAllocation*)");
}

// Reverses the decrease for the same occurrence as long as the range, the machines and the
// partition are the same at both calls.
void PreemptResourcesTracker::increaseVirtualResourcesWithLockingBy(ReservationAllocation* a) {
    occurrenceForm(a, false,
                   "static void PreemptResourcesTracker::increaseVirtualResourcesWithLockingBy(ReservationAllocation*)");
}
