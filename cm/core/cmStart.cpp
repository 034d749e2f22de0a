// Task assignment and the start of a step: cm::assign_step gives a machine that chose a step to
// it, cm::check_adapter_usage tests a machine's adapters for a step, cm::start_step makes a step
// with all its machines Pending and sends its start order, and the load adjustment raises the
// projected load of the machines that received work and re-sorts them in "serverpath".

#include <climits>
#include <ctime>

#include "cm/sched/AdapterService.h"
#include "cm/model/ClassRec.h"
#include "cm/protocol/JobStartCommand.h"
#include "cm/sched/Machine_Allocation.h"
#include "cm/model/RunClassRec.h"
#include "cm/model/ScaleAcrossStepData.h"
#include "cm/sched/Scheduler.h"
#include "cm/core/cm.h"
#include "cm/model/cmMachine.h"
#include "cm/model/cmStep.h"
#include "config/GnCluster.h"
#include "config/GnConfig.h"
#include "config/GnMCluster.h"
#include "job/AdapterReq.h"
#include "job/GnAdapter_Allocation.h"
#include "job/GnSwitchAdapter.h"
#include "job/Node.h"
#include "job/NodeMachineUsage.h"
#include "job/StepVars.h"
#include "log/GnError.h"
#include "log/dprintf.h"
#include "log/gnexcept.h"
#include "thread/Clock.h"
#include "util/cstr.h"

namespace {

// A step without StepVars counts as an ordinary one; the null test must come before the flag is
// read.
bool scaleAcrossStep(cmStep* s) { return s->stepVars() && s->stepVars()->isSet(StepVars::SCALE_ACROSS); }

// Scale-across scheduling is configured here and this cluster is its main cluster.
bool scaleAcrossMain() {
    // With no cluster configured the answer is false, so callers take the ordinary path.
    GnCluster* c = GnConfig::this_cluster;
    return c && c->scale_across && c->isScaleAcrossMain();
}

// A null cursor starts at the head of the list, and the result is null for a step without nodes,
// so callers must test it.
Node* firstNode(cmStep* s) {
    UiLink<Node>* c = nullptr;
    return s->nodes().next(c);
}

// The end of a limit counted from `now`: 2147483647 when the sum overflows.
int32_t endAfter(int32_t now, int32_t limit) {
    // The sum is made in 64 bits, since in 32 bits it could overflow before the test. With now =
    // 2000000000 and limit = 200000000 it is 2200000000, which is cut to 2147483647. Callers keep
    // the value -1, which means no limit, away from here.
    int64_t end = static_cast<int64_t>(now) + limit;
    return end > INT32_MAX ? INT32_MAX : static_cast<int32_t>(end);
}

// The lines of the machine-list category around a re-sort of "serverpath".
void listServerpath(BTreeManager<cmMachine, cmMachine>& serverpath, const char* heading) {
    // Tested before the scan, so the tree is not walked just to print lines that would be dropped.
    if (!dprintf_flag_is_set(D_MACHREF)) return;
    dprintfx(D_MACHREF, "%s", heading);
    serverpath.do_scan(nullptr, nullptr, nullptr);
}

void showQueues(cm& c, cmStep* step, const char* heading) {
    if (!dprintf_flag_is_set(D_LIMITS)) return;
    dprintfx(D_LIMITS, "\n");
    dprintfx(D_LIMITS, "%s", heading);
    c.show_queues(step);
    dprintfx(D_LIMITS, "\n");
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Assignment

int cm::assign_step(Machine_Allocation* allocation, cmStep* step, Vector<cmMachine*>* machines) {
    // Records one more machine for the step, then decides which machines the caller may raise the
    // load of, by adding them to `machines`. Returns 0 while the step may still take more, and 1
    // once it has its maximum or when one of the early returns skips the queue handling. The step
    // must already have its `run_mach` array, with room for another entry.
    static const char* const fn = "int cm::assign_step(Machine_Allocation*, cmStep*, Vector<cmMachine*>*)";
    const bool sa_main = scaleAcrossMain();
    if (!allocation) GN_EXCEPT("%s: no machine allocation for step %s.", fn, step->id().c_str());
    cmMachine* machine = allocation->machine;
    Node* node = firstNode(step);
    if (!node || !machine || !step->run_mach) GN_EXCEPT("%s: step %s cannot take a machine.", fn, step->id().c_str());

    // The node runs one instance more on the machine.
    Node::machine_cursor_t link = nullptr;
    // The count is raised rather than set, so a usage that already stands at 1 becomes 2 instead
    // of losing an instance.
    NodeMachineUsage* usage = node->addMachine(machine, link);
    usage->count(usage->count() + 1);
    machine->cm_flags |= cmMachine::ASSIGNED;
    // Must be tested before the count goes up below; only the first assignment finds it at 0.
    if (step->run_mach_count == 0) step->first_machine = machine;
    step->run_mach[step->run_mach_count++] = machine;
    const int n = step->run_mach_count;
    dprintfx(D_FULLDEBUG | D_SCHED, "Machine %s assigned to step %s as processor %d.\n", machine->name().c_str(),
             step->id().c_str(), n);

    // On the main scale-across cluster no class is charged here and no adapter is looked at; only
    // the assignment above is recorded.
    if (!sa_main) {
        // Steps with no class record fall back on the class name in their StepVars.
        const char* cls = step->class_rec ? step->class_rec->className() : step->stepVars()->class_name.c_str();
        BTreePath<RunClassRec, char> runclasses(&machine->runClasses());
        RunClassRec* rc = static_cast<RunClassRec*>(runclasses.locate_value(runclasses.list, const_cast<char*>(cls)));
        if (!rc)
            GN_EXCEPT("Server run class record not found for class %s on machine %s, for step %s", cls,
                      machine->name().c_str(), step->id().c_str());
        Vector<unsigned long long> ids(0, 5);
        if (GnConfig::this_cluster) GnConfig::this_cluster->get_networkid_list_copy(ids);
        // Stays 0 when there is no cluster or its list of networks is empty.
        const unsigned long long network_id = ids.size() > 0 ? ids[0] : 0;
        // The machine's share of the step, charged as the step's release gives it back.
        step->chargeTasks(machine, rc, node->initiatorCount(0), fn);

        if (step->adapterReqCount() > 0) {
            UiLink<GnAdapter>* ac = nullptr;
            for (GnAdapter* a = machine->adapterList().next(ac); a; a = machine->adapterList().next(ac)) {
                if (!a->isCurrent()) continue;
                GnAdapter_Allocation* record = allocation->getAdapterAllocation(*a);
                // The number of requirements this adapter satisfied in the allocation, used as a
                // budget for the loop below. With held = 2 and three matching requirements, the
                // first two are taken and the loop ends before the third. An adapter without a
                // record has 0 and is passed over.
                int held = record ? record->satisfiedReqs() : 0;
                UiLink<AdapterReq>* rc_link = nullptr;
                for (AdapterReq* r = step->adapterReqs().next(rc_link); r && held > 0;
                     r = step->adapterReqs().next(rc_link)) {
                    // Requirements that are not marked or do not match are skipped without using
                    // up the budget.
                    if (!r->satisfiedMark || !a->matchesRequirement(*r)) continue;
                    --held;
                    if (a->isType(GN_ADAPTER_93))
                        if (GnSwitchAdapter* sw = dynamic_cast<GnSwitchAdapter*>(a)) sw->networkId(network_id);
                    dprintfx(D_SCHED,
                             "Step %s has adapter req't; adding adapter, Not Shared %d, US %d, protocol %s, tasks %d\n",
                             step->id().c_str(), r->usage == 2 ? 1 : 0, r->mode == 1 ? 1 : 0, r->protocol.c_str(), 1);
                }
            }
        }
    }

    // The assignment and its charges are already made by now; what is skipped is the use of
    // cluster resources and the queue handling.
    if (api_scheduler_in_use) return 1;
    if (!machines) {
        dprintfx(D_ALWAYS, "Start command in progress when internal scheduler enabled.\n");
        return 1;
    }
    if (!sa_main) {
        if (GnConfig::this_cluster) GnConfig::this_cluster->useResources(node, 1, machine, 0);
        dprintfx(D_FULLDEBUG | D_CONSUMABLE, "CONS %s: called useResources on machine %s for step %s (STATE: %s) mpl: %d.\n",
                 fn, machine->name().c_str(), step->id().c_str(), step->stateName(), step->mplID());
    }
    // Returns before either queue is touched, so such a step adds nothing to `machines` here.
    if (scaleAcrossStep(step)) {
        dprintfx(D_FULLDEBUG, "SA: %s, scale across step won't be in assignedqueue.\n", fn);
        return 1;
    }

    // The machines of a step below its minimum are not handed out: their load rises only once
    // the step has its minimum (or, with minimum = maximum, its maximum).
    const int min = node->minInstances();
    // Example with minimum 2 and maximum 4: the first machine puts the step in AssignedQueue; the
    // second moves it to the minimum queue and hands out both machines; the third is handed out
    // alone; the fourth takes the step off the minimum queue, is handed out and returns 1.
    const int max = node->maxInstances();
    const char* id = step->id().c_str();
    // A step that can have just one machine is complete at once and enters neither queue.
    if (max == 1) {
        machines->insert(machine);
        return 1;
    }
    // With minimum = maximum = 3, the first two machines were held back while the step waited in
    // AssignedQueue, so all three are handed out together now.
    if (n == max && min == max) {
        if (!AssignedQueue.dequeue(step)) GN_EXCEPT("Step %s not in assigned servers queue.", id);
        for (int i = 0; i < n; i++) machines->insert(step->run_mach[i]);
        return 1;
    }
    // Minimum and maximum differ here, so the step joined the minimum queue when it reached its
    // minimum. Its earlier machines were handed out already, and only the newest is added.
    if (n == max) {
        if (!dequeue_minimum(step)) GN_EXCEPT("Step %s not in minimum servers queue.", id);
        machines->insert(machine);
        return 1;
    }
    // With a minimum of 1 this is the step's first machine, so it was never put in AssignedQueue
    // and must not be looked for there.
    if (n == min) {
        if (min != 1 && !AssignedQueue.dequeue(step)) GN_EXCEPT("Step %s not in assigned servers queue.", id);
        if (!enqueue_minimum(step)) GN_EXCEPT("Step %s already in minimum servers queue.", id);
        for (int i = 0; i < n; i++) machines->insert(step->run_mach[i]);
        return 0;
    }
    // The minimum is not 1 at this point, so the step waits in AssignedQueue and its machine is
    // held back.
    if (n == 1) {
        if (!AssignedQueue.enqueue(step))
            dprintfx(D_ALWAYS, "ERROR %s %d: Step %s already in assigned servers queue.\n", __FILE__, __LINE__, id);
        return 0;
    }
    // Below the minimum nothing is added; the machine stays in `run_mach` until the minimum or
    // maximum case hands it out.
    if (n > min) machines->insert(machine);
    return 0;
}

// Returns the positive answer of AdapterService::ask unchanged, and 0 for any other answer. The
// errors gathered by the question are passed on with the refusal for that machine. The last
// argument is not used.
int cm::check_adapter_usage(cmStep* step, Node* node, Machine_Allocation* allocation, GnAdapter::_can_service_when when,
                            int) {
    if (!allocation) GN_EXCEPT("check_adapter_usage: no machine allocation for step %s.", step->id().c_str());
    GnError* errors = nullptr;
    int fewest = AdapterService::ask(step, node, *allocation, when, errors);
    if (fewest > 0) return fewest;
    dprintfx(D_SCHED, "%s: adapters on machine %s cannot service adapter requirements for step.\n", step->id().c_str(),
             allocation->machine->name().c_str());
    AdapterService::refuse(allocation->machine, errors);
    return 0;
}

// ---------------------------------------------------------------------------------------------
// The start

void cm::start_step(cmStep* step) {
    // The step leaves its queue before its state and times change and goes back in only after they
    // are set, so it is queued under its new values. The start order is built last, after the
    // machine list is refreshed.
    static const char* const fn = "void cm::start_step(cmStep*)";
    const char* id = step->id().c_str();
    dprintfx(D_LIMITS, "Starting step %s\n", id);
    showQueues(*this, step, "Queues before starting step\n");

    dequeue_step(step);
    step->changeState(Step::PENDING);

    time_t now = Clock::time();
    GnCluster* cluster = GnConfig::this_cluster;
    // An ordinary step is dispatched at the present time. A scale-across step on a local cluster
    // takes the requested start time instead, and on other clusters `dispatched` is not called
    // here.
    if (!scaleAcrossStep(step)) {
        step->dispatched(now);
    } else if (cluster && cluster->scale_across && cluster->isScaleAcrossLocal()) {
        char text[64];
        dprintfx(D_FULLDEBUG, "SA: start_and_end_time is \"%s\".\n", NLS_Time_r(text, now));
        int32_t requested = step->getScaleAcross().requested_start_time;
        dprintfx(D_FULLDEBUG, "SA: requested time is \"%s\".\n", requested ? NLS_Time_r(text, requested) : "UNKNOWN");
        step->dispatched(requested);
    }
    dprintfx(D_SCHED, "step %s dispatch time is %d\n", id, static_cast<int>(now));

    step->soft_limit_reached = 0;
    StepVars* vars = step->stepVars();
    // -1 stands for no limit and is also used when the step has no StepVars; the end time is then
    // left as it was. With now = 1700000000 and a limit of 3600 the end is 1700003600.
    int32_t hard = vars ? i64toi32(vars->wall_clock_limit().hard()) : -1;
    dprintfx(D_SCHED, "Step %s hard limit is %d\n", id, hard);
    if (hard != -1) {
        step->expected_end_time = endAfter(static_cast<int32_t>(now), hard);
        dprintfx(D_SCHED, "step %s end time is %d\n", id, step->expected_end_time);
    }
    time_t now2 = Clock::time();
    int32_t soft = vars ? i64toi32(vars->wall_clock_limit().soft()) : -1;
    dprintfx(D_SCHED, "Step %s soft limit is %d\n", id, soft);
    if (soft != -1) {
        step->soft_limit_end_time = endAfter(static_cast<int32_t>(now2), soft);
        dprintfx(D_SCHED, "step %s soft limit end time is %d\n", id, step->soft_limit_end_time);
    }

    // Set when there is no cluster or its scheduler type is not BACKFILL. Otherwise the old value
    // stays, as it is not cleared here.
    if (!cluster || cluster->scheduler_type != BACKFILL) step->started_by_default = 1;
    step->start_count++;
    // Comes after both end times are set, so the scheduler sees this start's values.
    if (scheduler) scheduler->manage_wallclockqueue(step);
    enqueue_step(step);
    showQueues(*this, step, "Queues after starting step\n");

    step->refreshMachineList();
    step->updateOldestGNVersion();

    // Ordinary steps are sent with 3, scale-across steps with 110 from the main cluster and 109
    // from any other.
    int command = 3;
    if (scaleAcrossStep(step)) command = scaleAcrossMain() ? 110 : 109;
    JobStartCommand* order = new JobStartCommand(command, step);

    // Held from the test of the step's scale-across data to the end of the copying, so the cluster
    // list is read under the lock.
    gn_lock_read(step->_scale_across_lock, fn, "_scale_across_lock");
    if (scaleAcrossStep(step) && !step->stepVars()->isSet(StepVars::SCALE_ACROSS_LOCAL_COPY) &&
        step->_scale_across_step_data) {
        // The clusters that took a share of the step, not every cluster that holds it.
        for (const string& name : step->getScaleAcross()._run_clusters) {
            dprintfx(D_SCHED, "SA: start_step() add cluster %s to run clusters\n", name.c_str());
            // Made only when there is a first name to add, so an empty list of run clusters
            // creates no vector.
            if (!order->run_clusters) order->run_clusters = new Vector<string>(0, 5);
            order->run_clusters->insert(name);
        }
    }
    gn_lock_release(step->_scale_across_lock, fn, "_scale_across_lock");

    order->setUpperRoute(3);
    order->setLowerRoute(2);
    if (step->schedd_machine) {
        step->schedd_machine->queueToSchedd(order);
    } else {
        dprintfx(D_ALWAYS, "%s: step %s has no job-queue machine; its start order is not sent.\n", fn, id);
        // The order went to no queue, so no one else will give it up. Taking a reference and
        // releasing it lets the reference count dispose of it.
        order->get_ref(nullptr);
        order->rel_ref(nullptr);
    }
}

// ---------------------------------------------------------------------------------------------
// Load adjustment

void cm::adjust_loadavg_machs(Vector<cmMachine*>* machines, Vector<int>* weights) {
    // Each machine must be on "serverpath" when its turn comes, or GN_EXCEPT is raised. `weights`
    // is matched to `machines` by index and must be at least as long; when it is null each machine
    // counts as 1.
    static const char* const fn = "void cm::adjust_loadavg_machs(Vector<cmMachine*>*, Vector<int>*)";
    if (dprintf_flag_is_set(D_MACHREF)) dprintfx(D_MACHREF, "\n");
    listServerpath(serverpath, "Server list order before update\n");
    for (int i = 0; i < machines->size(); i++) {
        cmMachine* m = (*machines)[i];
        const char* name = m->name().c_str();
        // Held from removal to reinsertion, so the flag and the tree change together under the
        // machine's lock.
        m->writeLockMachine(fn);
        // Out of the tree before its key changes, back in at its new place afterwards.
        if (!(m->cm_flags & cmMachine::ON_SERVERPATH) || serverpath.do_dequeue(m) != 1)
            GN_EXCEPT("Machine %s not found in server list.", name);
        m->cm_flags &= ~static_cast<uint32_t>(cmMachine::ON_SERVERPATH);
        m->adjust_loadavg(weights ? (*weights)[i] : 1);
        // A machine with this flag set is not put back: the flag is cleared and the machine stays
        // off the tree, with ON_SERVERPATH clear. If the same machine came again later in the
        // list, it would fail the test above.
        if (m->cm_flags & cmMachine::SERVERPATH_CHANGE) {
            m->cm_flags &= ~static_cast<uint32_t>(cmMachine::SERVERPATH_CHANGE);
        } else {
            if (serverpath.do_enqueue(m, nullptr) != 1) GN_EXCEPT("Machine %s already on server list.", name);
            m->cm_flags |= cmMachine::ON_SERVERPATH;
        }
        m->releaseMachine(fn);
    }
    listServerpath(serverpath, "Server list order after update\n");
    if (dprintf_flag_is_set(D_MACHREF)) dprintfx(D_MACHREF, "\n");
}

// Gathers the machines of all the step's nodes with a weight for each. A machine used by two nodes
// appears twice and is adjusted once per entry.
void cm::adjust_loadavg(cmStep* step) {
    Vector<cmMachine*> machines(0, 5);
    Vector<int> weights(0, 5);
    UiLink<Node>* nc = nullptr;
    while (Node* node = step->nodes().next(nc)) {
        Node::machine_cursor_t mc = nullptr;
        while (Node::MachineList::AttributedAssociation* a = node->machines()._list.next(mc)) {
            // Skipped before either insert, which keeps the two vectors in step.
            if (!a->object) continue;
            machines.insert(static_cast<cmMachine*>(a->object));
            // Initiators per instance times instances on that machine: 4 initiators and a count of
            // 2 give 8. Without a usage record the weight is 0, yet the machine is still taken out
            // and re-sorted.
            weights.insert(node->initiatorCount(0) * (a->attribute ? a->attribute->count() : 0));
        }
    }
    cm::thecm->adjust_loadavg_machs(&machines, &weights);
}
