// The backfill scheduler's checks before a step held for a preemption starts, and the end of a
// step's examination in the pass.

#include <cstdint>

#include "cm/backfill/FitMachines.h"
#include "cm/backfill/Hard.h"
#include "cm/model/cmMachine.h"
#include "cm/model/cmStep.h"
#include "cm/sched/Accumulator.h"
#include "cm/sched/Machine_Allocation.h"
#include "config/GnCluster.h"
#include "config/GnConfig.h"
#include "job/CpuUsage.h"
#include "job/GnAdapter.h"
#include "job/GnSwitchAdapter.h"
#include "job/Node.h"
#include "job/NodeMachineUsage.h"
#include "job/RSetReq.h"
#include "job/StepScheduleResult.h"
#include "job/StepVars.h"
#include "job/VirtualSpaces.h"
#include "log/dprintf.h"

// Decides whether a step that already has machines can start now, and closes a step's examination
// by moving its schedule result over. One check walks the machines recorded in the step and looks
// at a flag on each; the other works on the accumulator kept in accForJobStart, walking nodes and
// run lists side by side and testing affinity and adapters under the machines' locks. CPU usages
// found in an allocation can then be lent to a usage record. The checks report by return value,
// while the final transfer changes the step under its promoted lock.
bool Hard::verify_assigned_resources(cmStep* step) {
    // The main cluster of a scale-across set starts what the local clusters placed.
    if (GnCluster* cluster = GnConfig::this_cluster; cluster && cluster->isScaleAcrossMain()) return true;
    dprintfx(D_TRACE, "verify_assigned_resources: Entered\n");
    cmMachine* gone = nullptr;
    // The callback returns nothing, so it cannot end the walk; testing gone first keeps the first
    // offending machine for the message. A step with no machines leaves gone null and passes.
    for_each_node_machine(step, [&](Node*, cmMachine* m, NodeMachineUsage*) {
        if (!gone && !(m->cm_flags & cmMachine::ON_SERVERPATH)) gone = m;
    });
    if (gone) {
        dprintfx(D_SCHED, "BF PR: verify_assigned_resources: machine %s is not on server path\n", gone->name().c_str());
        // The traced number names the exit taken, not the result: 1 goes with false here, 2 with
        // true below.
        dprintfx(D_TRACE, "verify_assigned_resources: Exiting(%d)\n", 1);
        return false;
    }
    dprintfx(D_TRACE, "verify_assigned_resources: Exiting(%d)\n", 2);
    return true;
}

// Returns 0 when the step fits, -1 when the fit cannot be checked at all, -2 when the affinity
// check fails and -3 when no adapter is free.
int Hard::completeUsageDataForJobStart(cmStep* step) {
    static const char* const fn = "int Hard::completeUsageDataForJobStart(cmStep*)";
    dprintfx(D_TRACE, "completeUsageDataForJobStart: Entered.\n");
    dprintfx(D_FULLDEBUG, "complete usage data for step %s\n", step->id().c_str());
    // The cast yields null both when no accumulator is kept and when the object is of another
    // type; either way the answer is -1.
    Accumulator* acc = dynamic_cast<Accumulator*>(step->accForJobStart);
    if (!acc) {
        dprintfx(D_TRACE, "completeUsageDataForJobStart: Exiting(%d).\n", -1);
        return -1;
    }
    string why;
    // This comes before the virtual space range is changed and the machines are locked, so the
    // early return has nothing to undo.
    if (!FitMachines::matches(step, acc, false, why)) {
        dprintfx(D_ALWAYS, "BF PR: ERROR in %s: the job-start fit of step %s cannot be checked: %s.\n", fn,
                 step->id().c_str(), why.c_str());
        dprintfx(D_TRACE, "completeUsageDataForJobStart: Exiting(%d).\n", -1);
        return -1;
    }

    // Every check covers the step's whole run from now.
    VirtualSpaces& vs = virtual_spaces();
    // Constructed before first and last are overwritten, since it has to see the range as the
    // caller left it.
    VirtualSpaceRange kept(vs);
    vs.first = 0;
    vs.last = computeLastInterferingVirtualSpace(step);
    GnSwitchAdapter::_use_fabric_global = acc->fabric;

    FitMachines machines(step, acc);
    machines.lock(fn);

    const McmReq& mcm = step->rset_req.mcmReq();
    // A preference for either memory or adapters is enough to excuse a failed affinity check
    // below.
    const bool preferenceOnly = mcm.memoryAffinity == MCM_MEM_PREF || mcm.adapterAffinity == MCM_SNI_PREF;
    const bool checkAdapters = step->adapterReqCount() > 0 && mcm.adapterAffinity != MCM_SNI_REQ;
    // Nothing sets this back to 0, so a failure on one node outlasts successful checks on later
    // nodes.
    int result = 0;
    int n = 0;
    UiList<Node>::cursor_t nc = nullptr;
    // n advances with the node cursor because runlist[n] holds the allocations of the n-th node;
    // skipping a node without counting it would pair nodes with the wrong machines.
    for (Node* node = step->nodes().next(nc); node; node = step->nodes().next(nc), n++) {
        UiLink<Machine_Allocation>* ac = nullptr;
        while (Machine_Allocation* a = acc->runlist[n].next(ac)) {
            const char* mname = a->machine->name().c_str();
            dprintfx(D_SCHED, "completeUsageDataForJobStart is looking at mach %s\n", mname);
            const bool noAffinity = a->machine->get_rset_support_type() == RSET_NONE &&
                                    step->rset_req.rsetType() == RSET_NONE && !step->rset_req.hasTaskAffinity();
            // CPU usages found before stay: the allocation is not checked again.
            if (!noAffinity && a->cpu_usages.empty()) {
                int tasks = 0;
                const int rc = check_rset_usage(node, a, GnAdapter::NOW, tasks);
                // The task count decides, not rc, which is only logged: tasks == 0 fails whatever
                // rc says, and tasks == 1 passes.
                if (tasks == 0) {
                    if (preferenceOnly) {
                        dprintfx(D_SCHED | D_ERROR,
                                 "AFNT : RSET check fails on machine %s for step %s, rc = %d, still returning success "
                                 "since affinity is requested as preference.\n",
                                 mname, step->id().c_str(), rc);
                    } else {
                        dprintfx(D_SCHED | D_ERROR, "AFNT : RSET check fails on machine %s for step %s, rc = %d.\n",
                                 mname, step->id().c_str(), rc);
                        result = -2;
                        break;
                    }
                }
            }
            // Also reached when a failed affinity check was excused as a preference, so such a
            // machine can still be refused here.
            if (checkAdapters && check_adapter_usage(step, node, a, GnAdapter::NOW, 2) <= 0) {
                dprintfx(D_SCHED, "Machine %s does not have free adapter to run the job step %s.\n", mname,
                         step->id().c_str());
                result = -3;
                break;
            }
        }
    }

    // The failures above leave by break, not return, so the locks are released on every path that
    // took them.
    machines.release(fn);
    dprintfx(D_TRACE, "completeUsageDataForJobStart: Exiting(%d).\n", result);
    return result;
}

void Hard::virtual_assign_cpus_adps(NodeMachineUsage* usage, Machine_Allocation* allocation, int tasks, int offset) {
    // With either pointer null nothing is assigned, and the caller is not told.
    if (!usage || !allocation) return;
    // The container only lends the allocation's usages; the record takes its own references.
    const CpuUsageList lent(allocation->cpu_usages.begin(), allocation->cpu_usages.end());
    usage->assignAffinityUsages(lent, tasks, offset);
}

void Hard::do_dispatching_post_schedule_step(cmStep* step) {
    static const char* const fn = "void Hard::do_dispatching_post_schedule_step(cmStep*)";
    dprintfx(D_COMMAND, "do_dispatching_post_schedule_step: Entered\n");
    StepVars* vars = step->stepVars();
    if (vars && vars->isSet(StepVars::SCALE_ACROSS)) post_schedule_scale_across_step(step);
    // The caller must already hold the step's lock; it is promoted only around the transfer, then
    // demoted so that the caller can go on holding it.
    step->promoteLock(fn, __LINE__);
    StepScheduleResult::transferScheduleResult(step);
    step->demoteLock(fn, __LINE__);
    dprintfx(D_COMMAND, "do_dispatching_post_schedule_step: Exiting(%d)\n", 1);
}
