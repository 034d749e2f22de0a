// StartCommand: the start routines of the external scheduler's start request (see
// StartCommand.h). The handler holds "Update Queues" and the step's lock for writing around
// every routine here; each machine is locked for writing, one at a time, around what is read
// or changed of it: the adapter tests change the switch adapters' network selection, and the
// charges change the machine's counters, which the queries read under the same lock.

#include "cm/service/StartCommand.h"

#include <strings.h>

#include <algorithm>
#include <new>
#include <set>
#include <string>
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
#include "config/Expr.h"
#include "config/ExprText.h"
#include "config/GnCluster.h"
#include "config/GnConfig.h"
#include "job/AdapterReq.h"
#include "job/GnAdapter.h"
#include "job/GnNetworkUsage.h"
#include "job/GnRunclass.h"
#include "job/GnRunpolicy.h"
#include "job/GnSwitchAdapter.h"
#include "job/Node.h"
#include "job/NodeMachineUsage.h"
#include "job/StepVars.h"
#include "job/Task.h"
#include "log/dprintf.h"
#include "log/gnexcept.h"
#include "model/TypeCodes.h"
#include "stream/GnStream.h"
#include "thread/Semaphore.h"
#include "trans/Machine.h"
#include "trans/StartParms.h"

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

// Gives every switch adapter of m the network to be judged for (0: none); the caller holds m's
// write lock.
void searchNetwork(cmMachine* m, uint64_t network) {
    UiLink<GnAdapter>* ac = nullptr;
    for (GnAdapter* a = m->adapterList().next(ac); a; a = m->adapterList().next(ac))
        if (a->isType(GN_ADAPTER_67))
            if (auto* sw = dynamic_cast<GnSwitchAdapter*>(a)) sw->searchedNetwork(network);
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
                // The adapter test judges each switch adapter for the candidate: one on another
                // network cannot serve the step there. The selection is taken back after the
                // test, so that no later fit is judged for a network of this search.
                searchNetwork(m, candidate);
                int served = adapterTest(step, node, m, step->mplID(), fn);
                searchNetwork(m, 0);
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

// ---------------------------------------------------------------------------------------------
// The request

namespace {

const char* const kCommandFn = "virtual void StartCommand::do_command()";
const char* const kCommandWhere = "StartCommand::do_command";
const char* const kCheckFn = "int StartCommand::check_mach(cmStep*, cmMachine*, Vector<cmMachine*>*)";
const char* const kVerifyUsageFn =
    "int StartCommand::verifyUsage(cmStep*, Vector<cmMachine*>*, Vector<string>&, Vector<string>&, Vector<string>&)";

// The request's machine check of one machine under its write lock.
int checkLocked(StartCommand& request, cmStep* step, cmMachine* m, Vector<cmMachine*>& accepted) {
    m->writeLockMachine(kCommandFn);
    const int rc = request.check_mach(step, m, &accepted);
    m->releaseMachine(kCommandFn);
    return rc;
}

// Whether an adapter requirement's network name needs a network id: "sn_single", or a name of
// more than three characters that begins with "ib" (both without regard to case).
bool needsNetworkId(const string& name) {
    if (name.equalsNoCase("sn_single")) return true;
    return name.length() > 3 && strncasecmp(name.c_str(), "ib", 2) == 0;
}

// The protocol kinds of the adapter-usage form; -1 for any other name.
int protocolKind(const string& p) {
    static const char* const kinds[] = {"MPI", "VEXC", "MPI_VEXC", "PVM"};
    for (int k = 0; k < 4; k++)
        if (p.equalsNoCase(kinds[k])) return k;
    return -1;
}

}  // namespace

void StartCommand::do_command() {
    const char* const fn = kCommandFn;
    dprintfx(D_FULLDEBUG, "Got Start command\n");
    dprintfx(D_COMMAND, "@@@ Start\n");
    auto* parms = new StartParms(0);
    parms->get_ref(fn);
    // A body that does not decode leaves the record empty: it names no step and is answered
    // like any other request.
    decodeRequest(parms);
    dprintfx(D_FULLDEBUG, "After route of StartParms\n");

    int result = 0;
    if (!initializeRequest(parms)) {
        dprintfx(D_ALWAYS, "Error found processing Start command\n");
        result = -6;
    } else if (!cmShared::thecm || !cmShared::thecm->apiSchedulerInUse()) {
        dprintfx(D_ALWAYS, "Internal scheduler on, can't start job.\n");
        result = -14;
    } else {
        // The requester is the connection's authenticated user, never a name the record
        // carries; a connection without one is nobody's and no administrator.
        user_name = stream ? stream->userName() : string();
        if (!isAdministrator()) {
            if (underVkSec())
                dprintfx(D_ALWAYS,
                         "VKSEC is enabled and %s is not an administrator, job start command rejected.\n",
                         user_name.c_str());
            else
                dprintfx(D_ALWAYS, "%s not an adminstrator, job start command rejected.\n", user_name.c_str());
            result = -7;
        } else {
            result = startRequested(*parms);
        }
    }
    if (!sendReply(result)) dprintfx(D_ALWAYS, "Error sending ack for Start command.\n");
    parms->rel_ref(fn);
}

int StartCommand::startRequested(StartParms& parms) {
    const char* const fn = kCommandFn;
    string stepId = parms.stepId;
    Vector<string> machines = parms.machines;
    dprintfx(D_FULLDEBUG, "Received Start Command for step %s\n", stepId.c_str());

    dprintfx(D_LOCK, "%s: Attempting to acquire read lock for global_steppath", fn);
    cmStep* step = cmShared::thecm->global_steppath.find_r(&stepId);
    dprintfx(D_LOCK, "%s: Acquired, and released read lock for global_steppath", fn);
    if (!step) {
        dprintfx(D_ALWAYS, "Step %s not found by Start command.\n", stepId.c_str());
        return -5;
    }

    lockUpdateQueues(kCommandWhere);
    step->writeLock(fn, __LINE__);

    int result = 0;
    const bool startable = (step->cm_flags & cmStep::QUEUED) &&
                           (step->state_code == Step::IDLE || step->state_code == Step::PREEMPTED);
    if (!startable) {
        dprintfx(D_ALWAYS, "Step %s is not in a valid state to be started.\n", stepId.c_str());
        result = -9;
    }
    UiLink<Node>* nc = nullptr;
    for (Node* node = step->nodes().next(nc); node; node = step->nodes().next(nc)) node->compactMachines();

    Vector<cmMachine*> accepted(0, 5);
    if (result == 0) result = checkMachines(step, machines, accepted);

    Vector<GnNetworkUsage*> usages(0, 5);
    if (result == 0) {
        if (parms.networkIds.size() > 0) {
            result = convertUsages(parms, usages);
        } else if (parms.devices.size() > 0) {
            result = verifyUsage(step, &accepted, parms.devices, parms.protocols, parms.subsystems);
            unsigned long long networkId = 0;
            if (result == 0) result = chooseNetworkId(step, accepted, parms, networkId);
            if (result == 0) {
                cmStep::buildNetworkUsage(step, usages, networkId);
                for (int k = 0; k < usages.size(); k++) usages[k]->get_ref(fn);
            }
        }
        if (result == 0) result = start_step_ext2(step, &accepted, usages);
    }
    for (int k = 0; k < usages.size(); k++) usages[k]->rel_ref(fn);
    usages.clear();

    step->unLock(fn, __LINE__);
    releaseUpdateQueues(kCommandWhere);
    step->rel_ref(fn);
    return result;
}

int StartCommand::checkMachines(cmStep* step, Vector<string>& names, Vector<cmMachine*>& accepted) {
    const char* const fn = kCommandFn;
    if (step->state_code == Step::PREEMPTED) {
        // A preempted step resumes where it ran: the names of the request play no part.
        Step::machine_list_t::cursor_t mc = nullptr;
        for (GnMachine* g = step->getFirstMachine(mc); g; g = step->getNextMachine(mc)) {
            cmMachine* m = dynamic_cast<cmMachine*>(g);
            if (!m) continue;
            const int rc = checkLocked(*this, step, m, accepted);
            if (rc != 0) return rc;
        }
        return 0;
    }
    for (int i = 0; i < names.size(); i++) {
        Machine* found = Machine::find_machine(names[i].c_str(), 1);
        cmMachine* m = dynamic_cast<cmMachine*>(found);
        if (!m) {
            if (found) found->rel_ref(fn);
            dprintfx(D_ALWAYS, "Cannot find machine %s.\n", names[i].c_str());
            return -10;
        }
        const int rc = checkLocked(*this, step, m, accepted);
        found->rel_ref(fn);
        if (rc != 0) return rc;
    }
    return 0;
}

int StartCommand::convertUsages(StartParms& p, Vector<GnNetworkUsage*>& usages) {
    const char* const fn = kCommandFn;
    const int count = p.networkIds.size();
    // Entry k of every list belongs to usage k: lists that do not agree describe no usages.
    if (p.networkTypes.size() != count || p.protocols.size() != count || p.subsystems.size() != count ||
        p.windowsPerInstance.size() != count || p.instancesPerTask.size() != count || p.exclusive.size() != count) {
        dprintfx(D_ALWAYS, "The network usage lists of the Start command do not agree in length with its %d network ids.\n",
                 count);
        return -22;
    }
    for (int k = 0; k < count; k++) {
        dprintfx(D_FULLDEBUG,
                 "NetworkId = %llu, NetworkType = %s, Protocol = %s, Subsystem = %s, WindowPerInstance = %d, "
                 "InstancePerTask = %d, exclusive = %d\n",
                 static_cast<unsigned long long>(p.networkIds[k]), p.networkTypes[k].c_str(), p.protocols[k].c_str(),
                 p.subsystems[k].c_str(), p.windowsPerInstance[k], p.instancesPerTask[k], p.exclusive[k]);
        GnNetworkUsage* u = new (std::nothrow) GnNetworkUsage;
        if (!u) GN_EXCEPT("Out of memory while allocating a GnNetworkUsage for converting GN_NETWORK_USAGE.");
        u->get_ref(fn);
        const string& type = p.networkTypes[k];
        if (type.equalsNoCase("switch")) {
            u->networkId = p.networkIds[k];
            u->networkType = 0;
        } else if (type.equalsNoCase("multilink")) {
            u->networkId = GnNetworkUsage::ANY_NETWORK;
            u->networkType = 2;
        } else if (type.equalsNoCase("ethernet")) {
            u->networkId = GnNetworkUsage::ANY_NETWORK;
            u->networkType = 1;
        } else {
            u->rel_ref(fn);
            return -48;
        }
        const string& sub = p.subsystems[k];
        if (sub.equalsNoCase("ip")) {
            u->ipMode = 1;
        } else if (sub.equalsNoCase("us")) {
            u->ipMode = 0;
        } else {
            u->rel_ref(fn);
            return -26;
        }
        u->protocol = p.protocols[k];
        u->windowsPerInstance = static_cast<uint16_t>(p.windowsPerInstance[k]);
        u->instancesPerTask = static_cast<uint16_t>(p.instancesPerTask[k]);
        u->blockCount = 0;
        u->exclusive = p.exclusive[k] != 0;
        u->index = k;
        string text;
        dprintfx(D_FULLDEBUG, "convert No.[%d] GN_NETWORK_USAGE into GnNetworkUsage object:\n%s\n\n", k,
                 u->to_string(text).c_str());
        usages.insert(u);
    }
    return 0;
}

int StartCommand::chooseNetworkId(cmStep* step, Vector<cmMachine*>& accepted, StartParms& p, unsigned long long& id) {
    cmMachine* first = accepted.size() > 0 ? accepted[0] : nullptr;
    // verifyUsage has found the device and subsystem lists as long as the protocol list; the
    // walk stays inside all three whatever the caller.
    int n = accepted.size() > 0 ? p.protocols.size() / accepted.size() : 0;
    n = std::min({n, p.devices.size(), p.subsystems.size()});
    id = 0;
    string text;
    UiLink<AdapterReq>* rc = nullptr;
    for (AdapterReq* r = step->adapterReqs().next(rc); r; r = step->adapterReqs().next(rc)) {
        dprintfx(D_FULLDEBUG, "processing adapter request [%s] and pick up network id from input adapter usages.\n",
                 r->format(text).c_str());
        if (!needsNetworkId(r->name) || id != 0) continue;
        for (int i = 0; i < n && first; i++) {
            dprintfx(D_ADAPTER | D_FULLDEBUG, "Device = %s, Protocol = %s, Subsystem = %s\n", p.devices[i].c_str(),
                     p.protocols[i].c_str(), p.subsystems[i].c_str());
            if (!r->protocol.equalsNoCase(p.protocols[i].c_str())) continue;
            auto* sw = dynamic_cast<GnSwitchAdapter*>(first->get_adapter_and_port(p.devices[i]));
            if (!sw) continue;
            id = sw->networkId();
            dprintfx(D_ADAPTER | D_FULLDEBUG, "The network id of adapter %s on machine %s is %llu.\n",
                     p.devices[i].c_str(), first->name().c_str(), id);
        }
        if (id == 0) {
            dprintfx(D_ADAPTER | D_FULLDEBUG,
                     "Invalid input adapter usage! Could not find valid network id for sn_single job on machine %s.\n",
                     first ? first->name().c_str() : "");
            return -20;
        }
    }
    return 0;
}

// ---------------------------------------------------------------------------------------------
// The machine check

int StartCommand::check_mach(cmStep* step, cmMachine* m, Vector<cmMachine*>* accepted) {
    const char* const fn = kCheckFn;
    const char* mname = m->name().c_str();
    if (!(m->cm_flags & cmMachine::ON_SERVERPATH)) {
        dprintfx(D_ALWAYS, "Machine %s not available.\n", mname);
        return -10;
    }
    ClassRec* cls = step->class_rec;
    const char* cname = cls ? cls->className() : "";
    RunClassRec* run = nullptr;
    if (cls) {
        BTreePath<RunClassRec, char> path(&m->runClasses());
        run = static_cast<RunClassRec*>(path.locate_value(path.list, cls->name));
    }
    if (!run) {
        dprintfx(D_ALWAYS, "Run class %s not found on machine %s.\n", cname, mname);
        return -11;
    }
    const int in_use = run->count.getReal();
    if (in_use >= run->max) {
        dprintfx(D_ALWAYS, "count %d max_count %d.\n", in_use, run->max);
        dprintfx(D_ALWAYS, "Initiator for class %s not available on machine %s.\n", cname, mname);
        return -11;
    }
    dprintfx(D_FULLDEBUG, "machine:%s class: %s starter_inuse=%d\n", mname, cname, in_use);

    // Each node's requirements go in as one sub-expression of the statement, whole: a text that
    // is not one expression by itself is refused, and no length is cut.
    UiLink<Node>* nc = nullptr;
    Node* firstNode = step->nodes().next(nc);
    if (step->host_list.size() == 0 && firstNode && !firstNode->requirements.empty()) {
        nc = nullptr;
        for (Node* node = step->nodes().next(nc); node; node = step->nodes().next(nc)) {
            ExprText text;
            text.format("REQUIREMENTS = %s", node->requirements.c_str());
            Expr* expr = text.scan();
            int value = 0;
            const int rc = expr ? evaluate_bool(expr, &value, m, step, step->job()) : -1;
            free_expr(expr);
            if (rc < 0 || value != 1) {
                dprintfx(D_ALWAYS, "Requirements not met on machine %s.\n", mname);
                return -12;
            }
        }
    }

    int starters = 0, dstg_starters = 0;
    Semaphore& classpath_lock = cmShared::thecm->classpath.lock;
    gn_lock_write(classpath_lock, fn, "classpath");
    if (GnRunpolicy* policy = m->runpolicy()) {
        const SimpleVector<GnRunclass*>& classes = policy->runclasses();
        for (int i = 0; i < classes.size(); i++) {
            std::string name(classes[i]->className.c_str());
            ClassRec* c = cmShared::thecm->classpath.do_get(name.data());
            RunClassRec* r = m->get_runclass(c);
            (c->isDataStage() ? dstg_starters : starters) += r->count.getReal();
        }
    }
    gn_lock_release(classpath_lock, fn, "classpath");

    if (step->isDataStagingStep()) {
        if (dstg_starters >= m->dstg_max_starters) {
            dprintfx(D_ALWAYS, "Machine %s busy: total_dstg_starters_inuse=%d dstg_max_starters=%d\n", mname,
                     dstg_starters, m->dstg_max_starters);
            return -10;
        }
    } else if (starters >= m->max_starters) {
        dprintfx(D_ALWAYS, "Machine %s busy: total_starters_inuse=%d max_starters=%d\n", mname, starters,
                 m->max_starters);
        return -10;
    }
    accepted->insert(m);
    return 0;
}

// ---------------------------------------------------------------------------------------------
// The adapter-usage verification

int StartCommand::verifyUsage(cmStep* step, Vector<cmMachine*>* accepted, Vector<string>& devices,
                              Vector<string>& protocols, Vector<string>& subsystems) {
    const char* const fn = kVerifyUsageFn;
    const int M = accepted ? accepted->size() : 0;
    const int P = protocols.size();
    const int n = M > 0 ? P / M : 0;
    const int w = M > 0 ? devices.size() / M : 0;
    const int stride = n > 0 ? n : 1;
    auto machineAt = [&](int i) { return (*accepted)[i]; };
    // The device names of entry j that exist: entries j*stride to j*stride + stride - 1.
    auto devicesFound = [&](int j, cmMachine* m) {
        for (int d = j * stride; d < j * stride + stride && d < devices.size(); d++) {
            if (!m->get_adapter_and_port(devices[d])) {
                dprintfx(D_ALWAYS, "Adapter %s could not be found for machine %s\n", devices[d].c_str(),
                         m->name().c_str());
                return false;
            }
        }
        return true;
    };

    int minTasks = 0, maxTasks = 0, minInst = 0, maxInst = 0;
    UiLink<Node>* nc = nullptr;
    for (Node* node = step->nodes().next(nc); node; node = step->nodes().next(nc)) {
        const int T = node->initiatorCount(0);
        minTasks += node->minInstances() * T;
        maxTasks += node->maxInstances() * T;
        minInst += node->minInstances();
        maxInst += node->maxInstances();
    }
    if (M < minTasks || M > maxTasks) {
        dprintfx(D_FULLDEBUG, "%s: Min tasks=%d, Machine List Size=%d, Max tasks=%d\n", fn, minTasks, M, maxTasks);
        return -13;
    }

    const StepVars* vars = step->stepVars();
    const int blocking = vars ? vars->blocking : StepVars::BLOCKING_NONE;
    if (blocking == StepVars::BLOCKING_NONE) {
        std::set<cmMachine*> seen;
        cmMachine* prev = nullptr;
        for (int i = 0; i < M; i++) {
            cmMachine* m = machineAt(i);
            if (m != prev && seen.count(m)) {
                dprintfx(D_FULLDEBUG, "%s: Out of order node %s (follows %s)\n", fn, m->name().c_str(),
                         prev ? prev->name().c_str() : "");
                return -15;
            }
            seen.insert(m);
            prev = m;
        }
        const int D = static_cast<int>(seen.size());
        if (D < minInst || D > maxInst) {
            dprintfx(D_FULLDEBUG, "%s: Min node instances=%d, Node list size=%d, Max node instances=%d\n", fn, minInst,
                     D, maxInst);
            return -13;
        }
        int i = 0;
        cmMachine* previous = nullptr;
        nc = nullptr;
        for (Node* node = step->nodes().next(nc); node; node = step->nodes().next(nc)) {
            const int T = node->initiatorCount(0) > 1 ? node->initiatorCount(0) : 1;
            for (int walked = 0; walked < node->maxInstances() && i < M; walked++) {
                cmMachine* m = machineAt(i);
                if (m == previous) {
                    dprintfx(D_FULLDEBUG, "%s: Machine %s assigned to node after  %s\n", fn, m->name().c_str(),
                             m->name().c_str());
                    return -13;
                }
                // An instance needs all its tasks' entries: one the list ends inside is refused
                // as one with a wrong machine in it would be.
                if (i + T > M) {
                    dprintfx(D_FULLDEBUG, "%s: The machine list ends inside an instance of %d occurances of %s\n", fn,
                             T, m->name().c_str());
                    return -13;
                }
                for (int j = i; j < i + T; j++) {
                    if (j > i && machineAt(j) != m) {
                        dprintfx(D_FULLDEBUG, "%s: Found Machine %s instead of %d occurances of %s\n", fn,
                                 machineAt(j)->name().c_str(), T, m->name().c_str());
                        return -13;
                    }
                    if (!devicesFound(j, m)) return -21;
                }
                i += T;
                previous = m;
            }
        }
    } else if (blocking != StepVars::BLOCKING_UNLIMITED) {
        const int B = vars->blocking_factor > 1 ? vars->blocking_factor : 1;
        int i = 0;
        nc = nullptr;
        for (Node* node = step->nodes().next(nc); node; node = step->nodes().next(nc)) {
            for (int walked = 0; walked < node->maxInstances() && i < M; walked++) {
                cmMachine* m = machineAt(i);
                for (int j = i; j < i + B && j < M; j++) {
                    if (j > i && machineAt(j) != m) {
                        dprintfx(D_FULLDEBUG, "%s: Found Machine %s instead of %d occurances of %s\n", fn,
                                 machineAt(j)->name().c_str(), B, m->name().c_str());
                        return -13;
                    }
                    if (!devicesFound(j, m)) return -21;
                }
                i += B;
            }
        }
    }

    if (P == 0) {
        dprintfx(D_ALWAYS, "%s Node check OK.  No adapter resources being assigned.  Returning API_OK\n", fn);
        return 0;
    }
    dprintfx(D_FULLDEBUG, "%s: Protocols = %d, Machines = %d\n", fn, P, M);
    // One device and one subsystem per protocol entry, and a whole number of windows per task
    // (none at all when there are fewer devices than tasks).
    if (devices.size() != P || subsystems.size() != P || w == 0 || P % w != 0) return -22;

    for (int e = w; e < P; e++) {
        const int j = e % w;
        if (protocols[e] != protocols[j]) {
            dprintfx(D_ALWAYS, "Window %d on task %d has protocol %s but previous tasks had protocol %s.\n", j, e / w,
                     protocols[e].c_str(), protocols[j].c_str());
            return -1;
        }
    }

    string slots[4];
    for (int e = 0; e < P; e++) {
        const int kind = protocolKind(protocols[e]);
        if (kind < 0) return -24;
        if (slots[kind].empty()) {
            slots[kind] = subsystems[e];
        } else if (subsystems[e] != slots[kind]) {
            dprintfx(D_ALWAYS, "The protocol for %s communication is specified as both IP and User\n",
                     protocols[e].c_str());
            return -23;
        }
    }
    const bool mpi = !slots[0].empty(), vexc = !slots[1].empty(), mpiVexc = !slots[2].empty(), pvm = !slots[3].empty();
    if (mpiVexc && (mpi || vexc || pvm)) {
        dprintfx(D_ALWAYS, "MPI_VEXC cannot be specified with any other protocol\n");
        return -25;
    }
    if (pvm && (mpi || vexc || mpiVexc)) {
        dprintfx(D_ALWAYS, "PVM cannot be specified with any other protocol\n");
        return -25;
    }
    for (const string& s : slots) {
        if (!s.empty() && !s.equalsNoCase("US") && !s.equalsNoCase("IP")) {
            dprintfx(D_ALWAYS, "%s is an unrecognized protocol\n", s.c_str());
            return -26;
        }
    }
    dprintfx(D_ALWAYS, "%s successful\n", fn);
    return 0;
}
