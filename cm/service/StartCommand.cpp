// StartCommand: the start routines of the external scheduler's start request (see
// StartCommand.h). The handler holds "Update Queues" and the step's lock for writing around
// every routine here; each machine is locked for writing, one at a time, around what is read
// or changed of it: the adapter tests change the switch adapters' network selection, and the
// charges change the machine's counters, which the queries read under the same lock.

#include "cm/service/StartCommand.h"

#include <utility>
#include <vector>

#include "cm/model/ClassRec.h"
#include "cm/model/PreemptWindows.h"
#include "cm/model/RunClassRec.h"
#include "cm/model/cmMachine.h"
#include "cm/model/cmShared.h"
#include "cm/model/cmStep.h"
#include "cm/protocol/StepOrders.h"
#include "cm/sched/Machine_Allocation.h"
#include "cm/sched/Scheduler.h"
#include "config/GnCluster.h"
#include "config/GnConfig.h"
#include "job/AdapterReq.h"
#include "job/GnAdapter.h"
#include "job/GnNetworkUsage.h"
#include "job/GnSwitchAdapter.h"
#include "job/Node.h"
#include "job/NodeMachineUsage.h"
#include "job/StepVars.h"
#include "job/Task.h"
#include "log/dprintf.h"
#include "log/gnexcept.h"
#include "model/TypeCodes.h"

namespace {

const char* const kVerifyFn =
    "int StartCommand::verifyNetworkUsage(cmStep*, Vector<cmMachine*>*, Vector<GnNetworkUsage*>&, uint64_t&)";
const char* const kStartFn = "int StartCommand::start_step_ext2(cmStep*, Vector<cmMachine*>*, Vector<GnNetworkUsage*>&)";
const char* const kReassignFn = "int StartCommand::reassign_step(cmStep*)";
const char* const kDecrementFn = "void StartCommand::decrement_preempted_initiators(cmStep*)";

// The accepted machines by node instance: entry i is the first task's machine of an instance;
// each node takes instances while it has fewer than its maximum and entries remain, and i
// advances by the node's tasks per instance across the nodes. visit(node, i) answers whether
// the walk goes on; the result is false when a visit stopped it.
template <class F>
bool forEachInstance(cmStep* step, Vector<cmMachine*>* accepted, F visit) {
    const int m = accepted ? accepted->size() : 0;
    int i = 0;
    UiLink<Node>* nc = nullptr;
    for (Node* node = step->nodes().next(nc); node && i < m; node = step->nodes().next(nc)) {
        const int tasks = node->initiatorCount(0);
        for (int placed = 0; placed < node->maxInstances() && i < m; placed++) {
            if (!visit(node, i)) return false;
            i += tasks;
        }
    }
    return true;
}

// The scheduler's adapter test of the node on m at service time 0, through an allocation made
// for this one test. The caller holds m's lock.
int adapterTest(cmStep* step, Node* node, cmMachine* m, int mpl, const char* fn) {
    Machine_Allocation* allocation = new Machine_Allocation;
    allocation->machine = m;
    allocation->get_ref(fn);
    Scheduler* scheduler = cmShared::thecm ? cmShared::thecm->scheduler : nullptr;
    int rc = scheduler ? scheduler->check_adapter_usage(step, node, allocation, GnAdapter::NOW, mpl) : 0;
    allocation->rel_ref(fn);
    return rc;
}

// The machine's run class of the step's class, looked up and never made; a step is charged
// only where its class runs, so a missing record stops the process.
RunClassRec* chargedRunClass(cmStep* step, cmMachine* m) {
    RunClassRec* rc = nullptr;
    if (step->class_rec) {
        BTreePath<RunClassRec, char> path(&m->runClasses());
        rc = static_cast<RunClassRec*>(path.locate_value(path.list, step->class_rec->name));
    }
    if (!rc) GN_EXCEPT("Server run class record not found for step %s", step->id().c_str());
    return rc;
}

// Charges m with c tasks of the step; the caller holds m's write lock. `counters`: the
// machine's steps and tasks, the run class's count and the step's records' task totals, as the
// core's assignment charges them and the step's release gives them back, and the exclusive use
// of a step that does not share its machines. Then the class's free initiators, and its
// machines with a free initiator when the class or the machine is full.
RunClassRec* chargeMachine(cmStep* step, cmMachine* m, int c, bool counters, const char* fn) {
    RunClassRec* rc = chargedRunClass(step, m);
    if (counters) {
        step->chargeTasks(m, rc, c, fn);
        if (step->node_usage == Step::NOT_SHARED_STEP) m->exclusive_use.setReal(1);
    }
    ClassRec* cls = step->class_rec;
    cls->avail_initiators.decreaseReal(c);
    if (rc->count.getReal() >= rc->max || m->tasks_running.getReal() >= m->max_starters)
        cls->avail_machines.decreaseReal(1);
    return rc;
}

// Books the windows of each of the step's network usages for c tasks on the adapters of m that
// take it. True when an adapter took a usage.
bool assignWindows(cmStep* step, cmMachine* m, int c) {
    bool took = false;
    UiList<GnNetworkUsage>::cursor_t uc = nullptr;
    for (GnNetworkUsage* u = step->networkUsages._list.next(uc); u; u = step->networkUsages._list.next(uc)) {
        forEachChosenAdapter(m->adapterList(), *u, [&](GnAdapter* a) {
            a->chargeUsage(*u, c);
            took = true;
        });
    }
    return took;
}

// The tasks of a node's machine: the node's tasks per instance times its instances there.
int tasksOn(Node* node, NodeMachineUsage* usage) { return node->initiatorCount(0) * (usage ? usage->count() : 0); }

bool blocked(cmStep* step) {
    const StepVars* v = step->stepVars();
    return v && v->blocking != StepVars::BLOCKING_NONE;
}

// Whether every machine of every node passes the adapter test; each machine write-locked
// around its test.
bool adaptersServe(cmStep* step, const char* fn) {
    bool ok = true;
    for_each_node_machine(step, [&](Node* node, cmMachine* m, NodeMachineUsage*) {
        if (!ok) return;
        m->writeLockMachine(fn);
        ok = adapterTest(step, node, m, 0, fn) > 0;
        m->releaseMachine(fn);
    });
    return ok;
}

}  // namespace

StartCommand::~StartCommand() = default;

// ---------------------------------------------------------------------------------------------
// The network side

int StartCommand::verifyNetworkUsage(cmStep* step, Vector<cmMachine*>* accepted, Vector<GnNetworkUsage*>& usages,
                                     unsigned long long& networkId) {
    const char* const fn = kVerifyFn;
    Vector<unsigned long long> ids(0, 5);
    if (GnConfig::this_cluster) GnConfig::this_cluster->get_networkid_list_copy(ids);
    const int statements = step->adapterReqCount();
    const int given = usages.size();
    const bool parallel = step->job_type == Step::PARALLEL;

    if (given > 0) {
        if (statements >= 1) {
            if (given != statements) {
                dprintfx(D_ADAPTER | D_FULLDEBUG, "rc = %d, Input network usages are not sufficient. has %d, requires %d\n",
                         -45, given, statements);
                return -45;
            }
            for (int k = 0; k < given; k++) {
                const GnNetworkUsage* u = usages[k];
                if (u->networkType == 0 && u->networkId != 0 && !ids.find(u->networkId)) {
                    dprintfx(D_ADAPTER | D_FULLDEBUG, "rc = %d. Do not find required fabric %llu in this cluster.\n", -47,
                             static_cast<unsigned long long>(u->networkId));
                    return -47;
                }
            }
            return 0;
        }
        if (!parallel) return 0;
        if (given != 1) {
            dprintfx(D_ADAPTER | D_FULLDEBUG,
                     "rc = %d, Input network usages are not sufficient: has %d, requires 1 for implicit parallel IP.\n",
                     -45, given);
            return -45;
        }
        if (usages[0]->ipMode != 1) {
            dprintfx(D_ADAPTER | D_FULLDEBUG, "rc = %d, Input network usages for implicit parallel IP are not correct.\n",
                     -46);
            return -46;
        }
        return 0;
    }

    if (statements == 0 && !parallel) return 0;

    // User-space statements are judged at level Average while a network is searched.
    std::vector<AdapterReq::_service_class> levels;
    bool changed = false;
    UiLink<AdapterReq>* rc = nullptr;
    for (AdapterReq* r = step->adapterReqs().next(rc); r; r = step->adapterReqs().next(rc)) {
        dprintfx(D_FULLDEBUG, "Service Class = %s\n", AdapterReq::levelName(r->commLevel()));
        levels.push_back(r->commLevel());
        if (r->isUserSpace() && r->commLevel() != AdapterReq::AVERAGE) {
            r->commLevel(AdapterReq::AVERAGE);
            changed = true;
        }
    }
    if (changed) dprintfx(D_FULLDEBUG, "One or more network statements was changed to AVERAGE\n");

    // "sn_all" tries the cluster's first network only; a cluster that lists none tries nothing.
    rc = nullptr;
    const AdapterReq* first = step->adapterReqs().next(rc);
    int candidates = ids.size();
    if (first && first->name == "sn_all" && candidates > 1) candidates = 1;

    int result = 0;
    if (candidates > 0) {
        result = -12;
        for (int k = 0; k < candidates && result != 0; k++) {
            const unsigned long long candidate = ids[k];
            bool passes = forEachInstance(step, accepted, [&](Node* node, int i) {
                cmMachine* m = (*accepted)[i];
                m->writeLockMachine(fn);
                // The adapter test judges the switch adapters for the candidate; each is given
                // back its own network id after the test.
                std::vector<std::pair<GnSwitchAdapter*, uint64_t>> own;
                UiLink<GnAdapter>* ac = nullptr;
                for (GnAdapter* a = m->adapterList().next(ac); a; a = m->adapterList().next(ac)) {
                    if (!a->isType(GN_ADAPTER_67)) continue;
                    if (auto* sw = dynamic_cast<GnSwitchAdapter*>(a)) {
                        own.emplace_back(sw, sw->networkId());
                        sw->networkId(candidate);
                    }
                }
                int served = adapterTest(step, node, m, step->mplID(), fn);
                for (auto& [sw, id] : own) sw->networkId(id);
                m->releaseMachine(fn);
                return served > 0;
            });
            if (passes) {
                dprintfx(D_ADAPTER | D_FULLDEBUG, "%s: network %llu could satisfy.\n", fn, candidate);
                networkId = candidate;
                result = 0;
            }
        }
    }

    if (changed) {
        dprintfx(D_FULLDEBUG,
                 "COMM_LEVEL of network statements in %s was forced to AVERAGE because external scheduler is active\n",
                 step->id().c_str());
        size_t k = 0;
        rc = nullptr;
        for (AdapterReq* r = step->adapterReqs().next(rc); r && k < levels.size(); r = step->adapterReqs().next(rc))
            r->commLevel(levels[k++]);
    }
    return result;
}

// ---------------------------------------------------------------------------------------------
// The start

int StartCommand::start_step_ext2(cmStep* step, Vector<cmMachine*>* accepted, Vector<GnNetworkUsage*>& usages) {
    const char* const fn = kStartFn;
    const char* id = step->id().c_str();
    dprintfx(D_FULLDEBUG, "%s: %s\n", fn, id);

    if (step->state_code == Step::PREEMPTED) {
        int rc = reassign_step(step);
        if (rc != 0) return rc;
        ResumeJobOutboundTransaction* order = new ResumeJobOutboundTransaction(step->id());
        if (step->schedd_machine) {
            step->schedd_machine->queueToSchedd(order);
        } else {
            dprintfx(D_ALWAYS, "%s: step %s has no job-queue machine; its resume order is not sent.\n", fn, id);
            order->get_ref(fn);
            order->rel_ref(fn);
        }
        return 0;
    }

    if (step->nodeCount() == 0) return 0;

    unsigned long long networkId = 0;
    int rc = verifyNetworkUsage(step, accepted, usages, networkId);
    if (rc != 0) return rc;

    // Usages built here are held for the caller as the ones it brought are, and it gives back
    // one reference on each; the step's list holds its own.
    const bool built = usages.size() == 0;
    if (built) cmStep::buildNetworkUsage(step, usages, networkId);
    UiList<GnNetworkUsage>::cursor_t uc = nullptr;
    for (int k = 0; k < usages.size(); k++) {
        step->networkUsages.insert_last(usages[k], uc);
        if (built) usages[k]->get_ref(fn);
    }

    const bool windows = !step->windows_held;
    bool took = false;
    const bool exclusive = step->node_usage == Step::NOT_SHARED_STEP;
    forEachInstance(step, accepted, [&](Node* node, int i) {
        cmMachine* m = (*accepted)[i];
        const int tasks = node->initiatorCount(0);
        m->writeLockMachine(fn);
        Node::machine_cursor_t mc = nullptr;
        NodeMachineUsage* usage = node->addMachine(m, mc);
        usage->count(usage->count() + 1);
        if (step->run_mach) {
            if (step->run_mach_count == 0) step->first_machine = m;
            step->run_mach[step->run_mach_count++] = m;
        }
        dprintfx(D_SCHED | D_FULLDEBUG | D_ERROR, "mach_list[%d] = %s added to node\n", i, m->name().c_str());
        RunClassRec* run = chargeMachine(step, m, tasks, true, fn);
        m->cm_flags |= cmMachine::ASSIGNED;
        dprintfx(D_FULLDEBUG, "(%d) %s (%s)\n", i, m->name().c_str(), exclusive ? "NOT SHARED" : "SHARED");
        if (windows && assignWindows(step, m, tasks)) took = true;
        dprintfx(D_SCHED | D_FULLDEBUG,
                 "Runclass count %d, machine steps running %d, machine tasks running %d, runclass nodes available %d, "
                 "runclass initiators available %d\n",
                 run->count.getReal(), m->steps_running.getReal(), m->tasks_running.getReal(),
                 step->class_rec->avail_machines.getReal(), step->class_rec->avail_initiators.getReal());
        m->releaseMachine(fn);
        return true;
    });
    if (windows) step->windows_held = took;

    step->refreshMachineList();
    if (accepted && accepted->size() > 0) step->first_machine = (*accepted)[0];
    cmShared::thecm->start_step(step);
    dprintfx(D_FULLDEBUG, "Started step %s\n", id);
    return 0;
}

// ---------------------------------------------------------------------------------------------
// The reassignment of a preempted step

int StartCommand::reassign_step(cmStep* step) {
    const char* const fn = kReassignFn;
    const char* id = step->id().c_str();
    cmShared& c = *cmShared::thecm;

    if (!c.dequeue_systempreempted(step)) {
        dprintfx(D_ALWAYS,
                 " could not find step %s on system preempted steps queue. Request to restart step will be ignored\n", id);
        return -5;
    }

    // The adapters are tested before anything else changes: a refused step stays Preempted on
    // the system-preempted queue with its counts.
    if (step->adapterReqCount() == 0) {
        dprintfx(D_ALWAYS, "%s: No adapter resources need to be assigned. \n", fn);
    } else if (!adaptersServe(step, fn)) {
        c.enqueue_step_system_preempted(step);
        return -12;
    }

    decrement_preempted_initiators(step);
    step->preemptingStepId = "";
    // A step whose counts were given back at its preemption is charged again by the queues as
    // it enters them Resume Pending; its counters are then not charged a second time here.
    const bool chargedByQueues = step->preempted_resources_released && !cmStep::backfillRuns();
    step->changeState(Step::RESUME_PENDING);
    c.enqueue_step(step);
    step->mplID(0);

    const bool windows = !step->windows_held;
    bool took = false;
    const bool isBlocked = blocked(step);
    GnCluster* cluster = GnConfig::this_cluster;
    UiLink<Node>* nc = nullptr;
    for (Node* node = step->nodes().next(nc); node; node = step->nodes().next(nc)) {
        const int perInstance = node->initiatorCount(0);
        int position = 0;
        Node::machine_cursor_t mc = nullptr;
        for (auto* a = node->machines()._list.next(mc); a && a->object; a = node->machines()._list.next(mc), position++) {
            cmMachine* m = static_cast<cmMachine*>(a->object);
            NodeMachineUsage* usage = a->attribute;
            const int instances = usage ? usage->count() : 0;
            const int tasks = isBlocked ? instances : perInstance;
            m->writeLockMachine(fn);
            if (windows && assignWindows(step, m, tasks)) took = true;
            if (cluster) {
                UiLink<Task>* tc = nullptr;
                for (Task* t = node->tasks().next(tc); t; t = node->tasks().next(tc)) {
                    cluster->mustUseResources(t, perInstance * instances, nullptr, 0);
                    cluster->mustUseResources(t, perInstance * instances, m, 0);
                }
            }
            dprintfx(D_SCHED | D_FULLDEBUG, "Machine %s reassigned to step %s as machine %d with %d processors\n",
                     m->name().c_str(), id, position, tasks);
            RunClassRec* run = chargeMachine(step, m, tasks, !chargedByQueues, fn);
            dprintfx(D_SCHED | D_FULLDEBUG,
                     "runclass_rec->count %d, cm_machine->steps_running %d, cm_machine->tasks_running %d,\n",
                     run->count.getReal(), m->steps_running.getReal(), m->tasks_running.getReal());
            m->releaseMachine(fn);
        }
    }
    if (windows) step->windows_held = took;
    return 0;
}

void StartCommand::decrement_preempted_initiators(cmStep* step) {
    const char* const fn = kDecrementFn;
    const bool dstg = step->isDataStagingStep();
    for_each_node_machine(step, [&](Node* node, cmMachine* m, NodeMachineUsage* usage) {
        m->writeLockMachine(fn);
        const int amount = tasksOn(node, usage);
        if (dstg) {
            int& count = m->preempt_starters[2];
            count -= amount;
            dprintfx(D_FULLDEBUG,
                     "decrement_preempted_initiators: dstg_preempted_initiators decremented to %d on machine %s\n", count,
                     m->name().c_str());
        } else {
            int& count = m->preempt_starters[0];
            count -= amount;
            dprintfx(D_FULLDEBUG, "decrement_preempted_initiators: preempted_initiators decremented to %d on machine %s\n",
                     count, m->name().c_str());
        }
        m->releaseMachine(fn);
    });
}
