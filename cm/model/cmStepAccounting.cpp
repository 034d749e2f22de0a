// cmStep: the accounting of a step on its machines. increment_count charges a starting or
// running step that a job-queue daemon hands over already placed, and chargeTasks charges the
// machine that cm::assign_step gives a step the central manager places itself; decrement_count
// gives back everything when the step stops holding its machines; preempt_used_resources gives
// back what a preempted step no longer uses while it keeps its machines for a later resume.
//
// Charges and give-backs are paired so that every counter returns to where it was:
//  - the per-machine counts (run class, tasks, steps, exclusive use) and the class, user and
//    group task totals that a charge raised are given back once: by preempt_used_resources when
//    the step is preempted, else by decrement_count. `preempted_resources_released` records the
//    first, in either scheduling mode, and decrement_count then leaves those counts alone;
//  - the CPU, core and module usages likewise: preempt_used_resources hands them back, and a
//    later decrement_count does not hand them back again;
//  - a step charged again after it was preempted (its resume) takes its tasks off the run
//    classes' preempted tasks, as does its release while still preempted;
//  - adapter windows are released only while `windows_held` says that they are held, so a
//    charge that takes them marks them held, and a charge of a step that still holds them
//    (preempted steps keep them with preemption-support 3) does not take them again.
//
// The machines are locked one at a time, for writing, around each machine's share of the work.

#include <climits>
#include <ctime>

#include "cm/model/ClassRec.h"
#include "cm/model/PreemptWindows.h"
#include "cm/model/GroupRec.h"
#include "cm/model/RunClassRec.h"
#include "cm/model/ScaleAcrossStepData.h"
#include "cm/model/UserRec.h"
#include "cm/model/cmShared.h"
#include "cm/model/cmCpuManager.h"
#include "cm/model/cmMachine.h"
#include "cm/model/cmMcmManager.h"
#include "cm/model/cmMhPartition.h"
#include "cm/model/cmPCoreManager.h"
#include "cm/model/cmStep.h"
#include "config/GnCluster.h"
#include "config/GnConfig.h"
#include "job/CpuUsage.h"
#include "job/GnAdapter.h"
#include "job/GnMachine.h"
#include "job/GnNetworkUsage.h"
#include "job/GnResource.h"
#include "job/GnResourceList.h"
#include "job/GnSwitchAdapter.h"
#include "job/Job.h"
#include "job/Node.h"
#include "job/NodeMachineUsage.h"
#include "job/StepVars.h"
#include "log/dprintf.h"
#include "log/gnexcept.h"
#include "util/cstr.h"

namespace {

// The running scheduler decides: a reconfiguration that changes the type keeps it.
bool backfillMode() { return cmShared::thecm && cmShared::thecm->backfillRunning(); }

int preemptionSupport() { return GnConfig::this_cluster ? GnConfig::this_cluster->preemption_support : 0; }

// The tasks a node runs on one machine.
int tasksOn(Node* node, NodeMachineUsage* usage) { return node->initiatorCount(0) * (usage ? usage->count() : 0); }

[[noreturn]] void noRunClass(cmStep* step, cmMachine* m) {
    GN_EXCEPT("Server run class record not found for class %s on machine %s, for step %s",
              step->class_rec ? step->class_rec->className() : "", m->name().c_str(), step->id().c_str());
}

// The machine's run class of the step's class, looked up with a path of its own; null when the
// machine has none.
RunClassRec* findRunClass(cmStep* step, cmMachine* m) {
    if (!step->class_rec) return nullptr;
    BTreePath<RunClassRec, char> path(&m->runClasses());
    return static_cast<RunClassRec*>(path.locate_value(path.list, step->class_rec->name));
}

// The same for a step charged on the machine, which always has one.
RunClassRec* runClassOf(cmStep* step, cmMachine* m) {
    RunClassRec* rc = findRunClass(step, m);
    if (!rc) noRunClass(step, m);
    return rc;
}

// Takes the step out of the machine's assigned-step tree and rebuilds the machine's step list.
void leaveAssignedSteps(cmStep* step, cmMachine* m) {
    BTreePath<cmStep, cmStep> path(&m->assignedSteps());
    if (!path.locate_value(path.list, step)) return;
    path.delete_element(path.list);
    m->set_step_list(nullptr);
    for (cmStep* s = static_cast<cmStep*>(path.locate_first(path.list)); s;
         s = static_cast<cmStep*>(path.locate_next(path.list)))
        m->append_step(s->id());
}

bool onList(UiList<Step>& list, cmStep* step) {
    UiList<Step>::cursor_t c = nullptr;
    for (Step* s = list.next(c); s; s = list.next(c))
        if (s == step) return true;
    return false;
}

// Takes the step off one of the machine's recovery lists, releasing the list's reference.
void takeOffList(UiList<Step>& list, cmStep* step, const char* line) {
    UiList<Step>::cursor_t c = nullptr;
    if (!list.delete_elem(step, c)) return;
    dprintfx(D_FULLDEBUG, line, step->id().c_str());
    step->rel_ref(nullptr);
}

// Every adapter of the machine that takes the usage.
template <class F>
void forEachUsageAdapter(cmMachine* m, GnNetworkUsage* u, F fn) {
    forEachChosenAdapter(m->adapterList(), *u, fn);
}

// Consumes the staged requirement of every resource of a list on the step's behalf.
void consumeStaged(GnResourceList& list, cmStep* step) {
    UiLink<GnResource>* c = nullptr;
    for (GnResource* r = list.getFirstResource(c); r; r = list.getNextResource(c)) {
        unsigned long long req = r->getAmountRequirement();
        if (req != 0) r->consume(req, step->id());
    }
}

// The machine's managers as the central manager makes them; none when the machine has none.
cmCpuManager* cpuManagerOf(cmMachine* m) { return dynamic_cast<cmCpuManager*>(m->cpuManager()); }
cmMcmManager* mcmManagerOf(cmMachine* m) { return dynamic_cast<cmMcmManager*>(m->mcmManager()); }
cmPCoreManager* pcoreManagerOf(cmMachine* m) { return dynamic_cast<cmPCoreManager*>(m->pcoreManager()); }

// Hard and soft end times: dispatch plus delays plus limit, held at 2147483647.
int32_t endTime(int32_t dispatch, int64_t delays, int32_t limit) {
    int64_t e = static_cast<int64_t>(dispatch) + delays + limit;
    return e > INT32_MAX ? INT32_MAX : static_cast<int32_t>(e);
}

}  // namespace

bool cmStep::releasedAtPreemption() const {
    return preempted_resources_released || (backfillMode() && previous_state == PREEMPTED);
}

bool cmStep::isDataStagingStep() {
    StepVars* v = stepVars();
    return v && (v->flags & (StepVars::DSTG_INBOUND | StepVars::DSTG_OUTBOUND));
}

void cmStep::recoverUsageOnMachine(cmMachine* m, bool windows) {
    UiList<Node>::cursor_t nc = nullptr;
    for (Node* node = nodes().next(nc); node; node = nodes().next(nc)) {
        NodeMachineUsage* usage = nullptr;
        bool found = false;
        Node::machine_cursor_t mc = nullptr;
        for (auto* a = node->machines()._list.next(mc); a && a->object; a = node->machines()._list.next(mc))
            if (a->object == m) {
                usage = a->attribute;
                found = true;
                break;
            }
        if (!found) continue;
        if (usage) {
            // A copy: a manager may change the usage's list while it takes the CPUs off.
            CpuUsageList cpus = usage->cpuUsages();
            for (size_t i = 0; i < cpus.size(); i++) {
                if (cmCpuManager* cpu = cpuManagerOf(m)) cpu->decreaseRealResources(cpus[i]);
                if (cmMcmManager* mcm = mcmManagerOf(m)) mcm->decreaseRealResources(cpus[i]);
                if (cmPCoreManager* pc = pcoreManagerOf(m)) pc->decreaseRealResources(cpus[i], pcore_req);
            }
        }
        int instances = tasksOn(node, usage);
        if (!(state_code == PREEMPTED && preemptionSupport() != 3)) {
            UiList<GnNetworkUsage>::cursor_t uc = nullptr;
            for (GnNetworkUsage* u = networkUsages._list.next(uc); u; u = networkUsages._list.next(uc))
                forEachUsageAdapter(m, u, [&](GnAdapter* a) { a->chargeUsage(*u, instances); });
            // The release gives back windows only of a step that holds them.
            windows_held = true;
        }
        if (windows) recoveryStepWindowResourcesOnMachine(m);
    }
}

void cmStep::increment_count() {
    static const char* const fn = "void cmStep::increment_count()";
    dprintfx(D_ALWAYS, "BF PR: increment_count(%s)\n", id().c_str());

    // The machine array follows the step's machine list.
    refreshMachineList();
    int n = 0;
    machine_list_t::cursor_t mc = nullptr;
    for (GnMachine* m = getFirstMachine(mc); m; m = getNextMachine(mc)) n++;
    delete[] run_mach;
    run_mach = new cmMachine*[n > 0 ? n : 1]();
    run_mach_capacity = n > 0 ? n : 1;
    run_mach_count = 0;
    mc = nullptr;
    for (GnMachine* m = getFirstMachine(mc); m; m = getNextMachine(mc)) run_mach[run_mach_count++] = static_cast<cmMachine*>(m);
    first_machine = run_mach_count > 0 ? run_mach[0] : nullptr;

    // A step charged again after its counts were given back at preemption (its resume).
    bool resumed = preempted_resources_released;

    if (backfillMode()) {
        if (job_type == TORUS_JOB) mh_resources_held = true;
        cmShared::thecm->stageTermination(this, true);
        if (state_code == PREEMPTED) {
            preempt_used_resources();
        } else if (state_code != PREEMPT_PENDING) {
            // The running-step queue counts the step once more as soon as this returns.
            if (class_rec) class_rec->steps_running.decreaseReal(1);
            if (user_rec) user_rec->steps_running.decreaseReal(1);
            if (group_rec) group_rec->steps_running.decreaseReal(1);
            if (schedd_machine) schedd_machine->steps_scheduled.decreaseReal(1);
            mplID(0);
        }
    } else {
        // The consumables of a step that enters the queues already placed are what the tracker
        // stages for it. A resumed step keeps the consumables of its first charge: the default
        // cycle's assignment charged them (useResources), or this charge did for a step handed
        // over placed; charging them again would count them twice.
        if (!resumed) {
            if (cmShared::thecm) cmShared::thecm->stageTermination(this, false);
            if (GnConfig::this_cluster) consumeStaged(GnConfig::this_cluster->resourceList(), this);
        }

        bool held_windows = windows_held;
        // Every state that a queue takes in with machines is charged, as its release gives
        // back; a Preempted step then gives back at once what it does not use while preempted.
        bool counts = state_code == RUNNING || state_code == PENDING || state_code == RESUME_PENDING ||
                      state_code == STARTING || state_code == VACATE_PENDING || state_code == PREEMPTED ||
                      state_code == PREEMPT_PENDING;
        dprintfx(D_ALWAYS, "BF PR: node_count = %d\n", nodeCount());
        for_each_node_machine(this, [&](Node* node, cmMachine* m, NodeMachineUsage* usage) {
            m->writeLockMachine(fn);
            dprintfx(D_ALWAYS, "BF PR: increment_count(%s) machine=%s\n", id().c_str(), m->name().c_str());
            RunClassRec* rc = class_rec ? m->get_runclass(class_rec) : nullptr;
            if (!rc) noRunClass(this, m);
            int tasks = tasksOn(node, usage);
            if (counts) {
                if (usesMachinesExclusively()) m->exclusive_use.setReal(1);
                dprintfx(D_SCHED, "Increment_count:step %s initiator count is %d, on machine %s, exclusive use is %d\n",
                         id().c_str(), tasks, m->name().c_str(), m->exclusive_use.getReal());
                chargeTasks(m, rc, tasks, fn);
                if (resumed) rc->preempted_tasks -= tasks;
            }
            if (!resumed) consumeStaged(m->resourceList(), this);
            if (m->cm_flags & cmMachine::STARTD_REPORTED) {
                dprintfx(D_ALWAYS, "startd already updated, decreasing resources.\n");
                if (usage) {
                    const CpuUsageList& cpus = usage->cpuUsages();
                    for (size_t i = 0; i < cpus.size(); i++) {
                        if (cmCpuManager* cpu = cpuManagerOf(m)) cpu->decreaseRealResources(cpus[i]);
                        if (cmMcmManager* mcm = mcmManagerOf(m)) mcm->decreaseRealResources(cpus[i]);
                        if (cmPCoreManager* pc = pcoreManagerOf(m)) pc->decreaseRealResources(cpus[i], pcore_req);
                    }
                }
                if (!held_windows && !(state_code == PREEMPTED && preemptionSupport() != 3)) {
                    dprintfx(D_SCHED, "Increment_count:step %s uses adapters, adapterReqCount is %d  \n", id().c_str(),
                             adapterReqCount());
                    UiList<GnNetworkUsage>::cursor_t uc = nullptr;
                    for (GnNetworkUsage* u = networkUsages._list.next(uc); u; u = networkUsages._list.next(uc)) {
                        forEachUsageAdapter(m, u, [&](GnAdapter* a) { a->chargeUsage(*u, tasks); });
                    }
                    // The release gives back windows only of a step that holds them.
                    windows_held = true;
                }
            } else {
                dprintfx(D_FULLDEBUG, "Adding step %s to unaccounted_recovery_steps_list.\n", id().c_str());
                get_ref(nullptr);
                m->unaccounted_recovery_steps_list.insert_last(this);
            }
            dprintfx(D_SCHED | D_CONSUMABLE, "CONS %s: Resources decreased on machine %s for step %s\n", fn,
                     m->name().c_str(), id().c_str());
            m->releaseMachine(fn);
        });
        if (resumed && counts) preempted_resources_released = false;
        if (state_code == PREEMPTED) preempt_used_resources();
    }

    // Wall-clock end times from the dispatch time.
    int64_t delays = static_cast<int64_t>(delay_totals[0]) + delay_totals[1];
    dprintfx(D_SCHED, "step %s reconstructed dispatch time is %d\n", id().c_str(), dispatch_time);
    StepVars* vars = stepVars();
    int32_t hard = vars ? i64toi32(vars->wall_clock_limit().hard()) : -1;
    dprintfx(D_SCHED, "Step %s hard limit is %d\n", id().c_str(), hard);
    if (hard != -1) {
        expected_end_time = endTime(dispatch_time, delays, hard);
        dprintfx(D_SCHED, "step %s reconstructed end time is %d\n", id().c_str(), expected_end_time);
    }
    int32_t soft = vars ? i64toi32(vars->wall_clock_limit().soft()) : -1;
    dprintfx(D_SCHED, "Step %s soft limit is %d\n", id().c_str(), soft);
    if (soft != -1) {
        soft_limit_end_time = endTime(dispatch_time, delays, soft);
        dprintfx(D_SCHED, "step %s reconstructed soft limit is %d\n", id().c_str(), soft_limit_end_time);
        if (soft_limit_end_time <= time(nullptr)) soft_limit_reached = 1;
    }
    if (cmShared::thecm) cmShared::thecm->manageWallclockQueue(this);
}

void cmStep::leavePreemptedTasks() {
    static const char* const fn = "void cmStep::leavePreemptedTasks()";
    for_each_node_machine(this, [&](Node* node, cmMachine* m, NodeMachineUsage* usage) {
        m->writeLockMachine(fn);
        if (RunClassRec* rc = findRunClass(this, m)) rc->preempted_tasks -= tasksOn(node, usage);
        m->releaseMachine(fn);
    });
}

void cmStep::chargeTasks(cmMachine* m, RunClassRec* rc, int tasks, const char* fn) {
    if (group_rec) group_rec->cur_total_tasks.increaseReal(tasks);
    if (class_rec) class_rec->cur_total_tasks.increaseReal(tasks);
    if (user_rec) user_rec->cur_total_tasks.increaseReal(tasks);
    dprintfx(D_SCHED, "%s: after increment, cur_total_tasks for class=%d user=%d group=%d\n", fn,
             class_rec ? class_rec->cur_total_tasks.getReal() : 0, user_rec ? user_rec->cur_total_tasks.getReal() : 0,
             group_rec ? group_rec->cur_total_tasks.getReal() : 0);
    rc->count.increaseReal(tasks);
    if (isDataStagingStep()) m->dstg_tasks_running.increaseReal(tasks);
    else m->tasks_running.increaseReal(tasks);
    m->steps_running.increaseReal(1);
}

void cmStep::decrement_count() {
    static const char* const fn = "void cmStep::decrement_count()";
    bool backfill = backfillMode();
    if (backfill && !(cm_flags & REAL_RESOURCES)) {
        dprintfx(D_STEP, "%s: Step %s does not consume real resources. No action taken.\n", fn, id().c_str());
        return;
    }
    dprintfx(D_STEP, "%s: Step %s consumes real resources. Proceeding to decrement counts.\n", fn, id().c_str());
    cm_flags &= ~REAL_RESOURCES;
    // Counts and CPU usages given back at preemption are not charged any more.
    bool released = releasedAtPreemption();

    // A scale-across step on the main cluster holds the first machine of its first node there
    // and is counted by its record's totals; every other step, there too, machine by machine.
    if (GnConfig::this_cluster && GnConfig::this_cluster->isScaleAcrossMain() && _scale_across_step_data) {
        UiList<Node>::cursor_t nc = nullptr;
        Node* node = nodes().next(nc);
        GN_ASSERT_TEXT(node != nullptr, "node!=__null");
        Node::machine_cursor_t mc = nullptr;
        auto* first = node->machines()._list.next(mc);
        if (!first || !first->object) GN_EXCEPT("Invalid machine objects\n");
        cmMachine* m = static_cast<cmMachine*>(first->object);
        m->writeLockMachine(fn);
        BTreePath<cmStep, cmStep> assigned(&m->assignedSteps());
        if (assigned.locate_value(assigned.list, this)) {
            leaveAssignedSteps(this, m);
            GnConfig::this_cluster->releaseResources(node, m, 0);
            m->resourceList().scrubResourceList();
        }
        m->releaseMachine(fn);
        int n = getScaleAcross()._assigned_task_count;
        if (backfill && !released) {
            if (user_rec) user_rec->cur_total_tasks.decreaseReal(n);
            if (group_rec) group_rec->cur_total_tasks.decreaseReal(n);
            if (uclass) uclass->cur_total_tasks.decreaseReal(n);
            if (class_rec) class_rec->cur_total_tasks.decreaseReal(n);
            dprintfx(D_SCHED, "%s: after decrement, cur_total_tasks for class=%d user=%d class-user=%d group=%d\n", fn,
                     class_rec ? class_rec->cur_total_tasks.getReal() : 0,
                     user_rec ? user_rec->cur_total_tasks.getReal() : 0,
                     uclass ? uclass->cur_total_tasks.getReal() : 0,
                     group_rec ? group_rec->cur_total_tasks.getReal() : 0);
            if (class_rec) {
                class_rec->avail_initiators.increaseReal(n);
                dprintfx(D_SCHED, "SA: %s: after decrement, numInitAvail for class=%d\n", fn,
                         class_rec->avail_initiators.getReal());
            }
        }
    } else {
        for_each_node_machine(this, [&](Node* node, cmMachine* m, NodeMachineUsage* usage) {
            m->writeLockMachine(fn);
            leaveAssignedSteps(this, m);
            int tasks = tasksOn(node, usage);
            if (!released) {
                RunClassRec* rc = runClassOf(this, m);
                rc->count.decreaseReal(tasks);
                if (rc->class_rec->isDataStage()) m->dstg_tasks_running.decreaseReal(tasks);
                else m->tasks_running.decreaseReal(tasks);
                m->steps_running.decreaseReal(1);
                dprintfx(D_SCHED,
                         "%s: after decrement on machine %s, runclass_rec->count=%d tasks_running=%d steps_running=%d\n",
                         fn, m->name().c_str(), rc->count.getReal(), m->tasks_running.getReal(),
                         m->steps_running.getReal());
                if (usesMachinesExclusively()) m->exclusive_use.setReal(0);
            } else {
                // The preempted tasks leave the machine with the step.
                if (RunClassRec* rc = findRunClass(this, m)) rc->preempted_tasks -= tasks;
            }
            dprintfx(D_SCHED, "%s: machine %s: exclusive use is %d\n", fn, m->name().c_str(), m->exclusive_use.getReal());

            if (onList(m->unaccounted_recovery_steps_list, this)) {
                // Never charged with CPU usages and windows on this machine.
                takeOffList(m->preemption_recovery_steps_list, this, "Removing step %s from preemption_recovery_steps_list.\n");
                takeOffList(m->unaccounted_recovery_steps_list, this,
                            "Removing step %s from unaccounted_recovery_steps_list.\n");
            } else {
                if (!released && usage) {
                    const CpuUsageList& cpus = usage->cpuUsages();
                    for (size_t i = 0; i < cpus.size(); i++) {
                        if (cmCpuManager* cpu = cpuManagerOf(m)) cpu->increaseRealResources(cpus[i]);
                        if (cmPCoreManager* pc = pcoreManagerOf(m)) pc->increaseRealResources(cpus[i], pcore_req);
                        if (cmMcmManager* mcm = mcmManagerOf(m)) mcm->increaseRealResources(cpus[i]);
                    }
                }
                releaseNetwork(m, tasks, false);
            }

            // Outside backfill mode the charge raised the class, user and group totals itself.
            if (!released) {
                if (group_rec) group_rec->cur_total_tasks.decreaseReal(tasks);
                if (class_rec) class_rec->cur_total_tasks.decreaseReal(tasks);
                if (user_rec) user_rec->cur_total_tasks.decreaseReal(tasks);
                if (backfill && uclass) uclass->cur_total_tasks.decreaseReal(tasks);
                dprintfx(D_SCHED, "%s: after decrement, cur_total_tasks for class=%d user=%d class-user=%d group=%d\n",
                         fn, class_rec ? class_rec->cur_total_tasks.getReal() : 0,
                         user_rec ? user_rec->cur_total_tasks.getReal() : 0,
                         uclass ? uclass->cur_total_tasks.getReal() : 0,
                         group_rec ? group_rec->cur_total_tasks.getReal() : 0);
            }

            if (GnConfig::this_cluster) GnConfig::this_cluster->releaseResources(node, m, 0);
            dprintfx(D_SCHED | D_CONSUMABLE, "CONS %s: called releaseResources for step %s (STATE: %s) mpl: %d\n",
                     fn, id().c_str(), stateName(), mplID());
            m->resourceList().scrubResourceList();
            m->releaseMachine(fn);
        });
    }

    // Hand the preempted steps of this step on to its own preemptor.
    if (release_windows) {
        cmStep* p = nullptr;
        if (!preemptingStepId.empty() && cmShared::thecm) {
            string key(preemptingStepId);
            p = cmShared::thecm->global_steppath.find_r(&key);
        }
        string newPreemptor;
        bool listed = false;
        if (p) {
            int at = p->preemptedStepIds.locate(id(), 0);
            if (at >= 0) {
                p->preemptedStepIds.fast_remove(at);
                newPreemptor = preemptingStepId;
                listed = true;
            }
        }
        for (int i = 0; i < preemptedStepIds.size(); i++) {
            string key(preemptedStepIds[i]);
            cmStep* q = cmShared::thecm ? cmShared::thecm->global_steppath.find_r(&key) : nullptr;
            if (q) {
                q->preemptingStepId = newPreemptor;
                q->rel_ref(fn);
            }
        }
        if (listed && preemptedStepIds.size() > 0) {
            for (int i = 0; i < preemptedStepIds.size(); i++) p->preemptedStepIds.insert(preemptedStepIds[i]);
            preemptedStepIds.clear();
        }
        if (p) {
            if (p->preemptedStepIds.size() == 0) p->takes_over_windows = false;
            p->rel_ref(fn);
        }
    }
    takes_over_windows = false;
    release_windows = true;

    if (backfill && !released && uclass) uclass->steps_running.decreaseReal(1);
    if (GnConfig::this_cluster) GnConfig::this_cluster->resourceList().scrubResourceList();

    for (int i = 0; i < run_mach_count; i++) run_mach[i] = nullptr;
    preempted_resources_released = false;
    windows_held = false;

    if (job_type == TORUS_JOB) {
        if (mh_partition) {
            mh_partition->_step = nullptr;
            mhPartition(nullptr);
        }
        dprintfx(D_SCHED, "cmStep::decrement_count: step %s in %s: mhStepSize=%d is to be reset to 0\n", id().c_str(),
                 stateName(), mhStepSize());
        resetMhStepData();
        mh_resources_held = false;
    }

    networkUsages.clearList();
    dprintfx(D_SCHED, "cmStep::decrement_count: step %s clear network usage.\n", id().c_str());
}

void cmStep::preempt_used_resources() {
    static const char* const fn = "void cmStep::preempt_used_resources()";
    if (GnConfig::this_cluster) GnConfig::this_cluster->releaseResources(this, 2);
    dprintfx(D_SCHED, "CONS %s: Release preemptable resources on %s\n", fn, id().c_str());
    bool exclusive = usesMachinesExclusively();
    bool keep_windows = preemptionSupport() == 3;
    int total = 0;
    for_each_node_machine(this, [&](Node* node, cmMachine* m, NodeMachineUsage* usage) {
        m->writeLockMachine(fn);
        RunClassRec* rc = runClassOf(this, m);
        int tasks = tasksOn(node, usage);
        total += tasks;
        rc->count.decreaseReal(tasks);
        rc->preempted_tasks += tasks;
        // The tasks leave the counter they were charged on, as the release chooses it.
        if (rc->class_rec->isDataStage()) m->dstg_tasks_running.decreaseReal(tasks);
        else m->tasks_running.decreaseReal(tasks);
        if (exclusive) m->exclusive_use.setReal(0);
        m->steps_running.decreaseReal(1);
        dprintfx(D_SCHED, "%s: after decrement on machine %s: tasks_running=%d steps_running=%d runclass_rec->count=%d\n",
                 fn, m->name().c_str(), m->tasks_running.getReal(), m->steps_running.getReal(), rc->count.getReal());
        if (onList(m->unaccounted_recovery_steps_list, this)) {
            takeOffList(m->preemption_recovery_steps_list, this, "Removing step %s to preemption_recovery_steps_list.\n");
            takeOffList(m->unaccounted_recovery_steps_list, this, "Removing step %s to unaccounted_recovery_steps_list.\n");
        } else {
            if (usage) {
                const CpuUsageList& cpus = usage->cpuUsages();
                for (size_t i = 0; i < cpus.size(); i++) {
                    if (cmCpuManager* cpu = cpuManagerOf(m)) cpu->increaseRealResources(cpus[i]);
                    if (cmMcmManager* mcm = mcmManagerOf(m)) mcm->increaseRealResources(cpus[i]);
                    if (cmPCoreManager* pc = pcoreManagerOf(m)) pc->increaseRealResources(cpus[i], pcore_req);
                }
            }
            if (!keep_windows && windows_held) {
                UiList<GnNetworkUsage>::cursor_t uc = nullptr;
                for (GnNetworkUsage* u = networkUsages._list.next(uc); u; u = networkUsages._list.next(uc)) {
                    forEachUsageAdapter(m, u, [&](GnAdapter* a) { a->releaseUsage(*u, tasks); });
                }
            }
        }
        leaveAssignedSteps(this, m);
        m->releaseMachine(fn);
    });

    // A record's share: one running step (backfill mode) and the step's tasks.
    bool backfill = backfillMode();
    auto giveBackRecord = [&](ResourceAmount<int>* steps, ResourceAmount<int>* tasks) {
        if (backfill && steps) steps->decreaseReal(1);
        if (tasks) tasks->decreaseReal(total);
    };
    if (backfill && schedd_machine) schedd_machine->steps_scheduled.decreaseReal(1);
    giveBackRecord(user_rec ? &user_rec->steps_running : nullptr, user_rec ? &user_rec->cur_total_tasks : nullptr);
    giveBackRecord(group_rec ? &group_rec->steps_running : nullptr, group_rec ? &group_rec->cur_total_tasks : nullptr);
    // Outside backfill mode the charge raised the class, user and group totals only.
    if (backfill && uclass) giveBackRecord(&uclass->steps_running, &uclass->cur_total_tasks);
    giveBackRecord(class_rec ? &class_rec->steps_running : nullptr, class_rec ? &class_rec->cur_total_tasks : nullptr);
    preempted_resources_released = true;
    if (!keep_windows) windows_held = false;
}

int cmStep::halvexAddPxrPxdAdapterInfo() {
    static const char* const fn = "int cmStep::halvexAddPxrPxdAdapterInfo()";
    StepVars* vars = stepVars();
    if (!vars || vars->ckpt_setting == StepVars::CKPT_NOT_CHECKPOINTABLE || job_type != PARALLEL ||
        !vars->isSet(StepVars::HALVEX))
        return 0;

    string host, item1, item2;
    Job* j = job();
    if (j && j->mode == 1) {
        // An interactive job: the PXD host is the machine it was submitted from.
        host = j->submitHost;
        Machine* found = Machine::find_machine(host.c_str(), 1);
        if (!found) {
            dprintfx(D_ALWAYS, "Cannot find machine %s.\n", host.c_str());
            return -1;
        }
        int rc = getPrimaryAdapterInfo(dynamic_cast<GnMachine*>(found), item1, item2);
        found->rel_ref(fn);
        if (rc != 0) return -1;
    } else {
        UiList<Node>::cursor_t nc = nullptr;
        Node* node = nodes().next(nc);
        if (!node) return -1;
        Node::machine_cursor_t mc = nullptr;
        auto* first = node->machines()._list.next(mc);
        if (!first || !first->object) return -1;
        host = first->object->name();
        if (getPrimaryAdapterInfo(first->object, item1, item2) != 0) return -1;
    }
    pxd_host = host;
    pxd_adapter_name = item1;
    pxd_adapter_address = item2;
    string physnet;
    if (!item1.empty() && !item2.empty()) EvaluateAdapterPhysnet(item1, item2, physnet);
    else if (GnConfig::this_cluster) physnet = GnConfig::this_cluster->default_physnet;
    physical_network = physnet;

    UiList<Node>::cursor_t nc = nullptr;
    for (Node* node = nodes().next(nc); node; node = nodes().next(nc)) {
        Node::machine_cursor_t mc = nullptr;
        int count = node->machineCount();
        for (int i = 0; i < count; i++) {
            auto* a = node->machines()._list.next(mc);
            if (!a || !a->object || !a->attribute) return -1;
            string n1, n2;
            if (getPrimaryAdapterInfo(a->object, n1, n2) != 0) return -1;
            a->attribute->primary_adapter_name = n1;
            a->attribute->primary_adapter_address = n2;
        }
    }
    return 0;
}
