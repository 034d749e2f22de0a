// The backfill placement of a step whose user named its machines in a host list. Every node is
// tied to one host-list entry, so nothing is chosen: each node's machine either takes the node
// at the current range of virtual spaces or the node stays without one.
//
// Locks: the caller holds the step as a promotable read lock. One machine lock is held at a
// time, shared, from the opening of the machine's schedule-result entry to its verdict; the
// allocation joins its run list after the lock is given back.
//
// References: the named machine is looked up with a reference, given back at the end of its
// node's turn; the node's allocation starts with the strategy's reference, which its run list
// takes over or which is given back; the two short-lived check allocations are given back right
// after their check. The bound reservation is held from its lookup to the end of the call.
//
// Reasons: the call keeps one reason text; each refusal is appended to it and the whole text is
// added to SchedulingReasons::reasons, so a later refusal is listed together with the earlier.

#include <climits>
#include <vector>

#include "cm/backfill/Hard.h"
#include "cm/model/cmMachine.h"
#include "cm/model/cmReservation.h"
#include "cm/model/cmShared.h"
#include "cm/model/cmStep.h"
#include "cm/sched/Accumulator.h"
#include "cm/sched/Machine_Allocation.h"
#include "config/GnCluster.h"
#include "config/GnConfig.h"
#include "job/GnRunpolicy.h"
#include "job/Job.h"
#include "job/Node.h"
#include "job/StepScheduleResult.h"
#include "trans/Machine.h"

namespace {

constexpr const char* kByHostlist = "int Hard::schedule_by_hostlist(cmStep*, Accumulator*, uint64_t, int)";

// Whether the machine is an element of the walked path.
bool on_path(BTreeManager<cmMachine, cmMachine>& path, cmMachine* m) {
    SimpleVector<BT_Path::PList> own(0, 5);
    for (void* e = path.path.locate_first(own); e; e = path.path.locate_next(own))
        if (e == m) return true;
    return false;
}

// The cluster machine a host-list name (or alias) names, with a reference for the caller; null
// for a name of no execution machine of the cluster.
cmMachine* cluster_machine(const string& name) {
    if (name.length() == 0) return nullptr;
    Machine* found = Machine::find_machine(name.c_str(), 1);
    cmMachine* m = dynamic_cast<cmMachine*>(found);
    if (found && !m) found->rel_ref(nullptr);
    return m;
}

bool interactive_step(cmStep* step) {
    Job* j = step->job();
    return j && j->mode != 0;
}

}  // namespace

int Hard::schedule_by_hostlist(cmStep* step, Accumulator* acc, uint64_t, int mode) {
    dprintfx(D_TRACE, "schedule_by_hostlist: Entered\n");
    const char* sid = step->id().c_str();
    std::vector<Node*> nodes = nodesOf(step);
    const int count = static_cast<int>(nodes.size());
    string reason;

    // 1. and 2. The floating resources and the requirement states.
    GnCluster* cluster = GnConfig::this_cluster;
    if (cluster) cluster->resourceList().initResolveResources();
    resetRequirementStates(step);

    // 3. Floating consumables, before any machine is looked at.
    if (cluster) {
        int sum = 0;
        for (Node* n : nodes) sum += cluster->resolveResources(n, GnCluster::RESOLVE_AT_ALL, nullptr, 0, 0);
        if (sum < 0) {
            appendReason(reason, "Floating consumable resources are not sufficient.\n");
            dprintfx(D_TRACE, "schedule_by_hostlist: Exiting(%d)\n", 1);
            return -1;
        }
    }

    // 4. and 5.
    cmReservation* res = step->getCurrentReservation();
    if (step->totalTasks == 0) {
        int total = 0;
        for (Node* n : nodes) total += n->taskCount();
        step->totalTasks = total;
    }
    dprintfx(D_SCHED, "schedule_by_hostlist: cm_step node count is %d max_nodes is %d\n", count, step->totalTasks);

    cmShared* process = cmShared::thecm;
    BTreeManager<cmMachine, cmMachine>& path = process->useMachinePath(mode == 1);
    const Vector<string>& hosts = step->host_list;
    const int listed = hosts.size();
    const bool explain = listed > 0;
    const bool firm = res && step->reservation_flags == 4;
    const bool test_overlap = mode != 1 && process->global_reservation_path.count() > 0;
    const bool interactive = interactive_step(step);
    bool usable = true;
    int remaining = count;
    int adapter_short = 0;

    // 6.7 to 6.10: the checks of a machine examined for the node the first time. The first that
    // fails ends the node's turn; a machine mode that does not fit clears the usable flag.
    auto machine_checks = [&](Node* node, cmMachine* m) -> bool {
        const char* mname = m->name().c_str();
        if (test_overlap && overlapsReservation(step, m, reason, "schedule_by_hostlist", true)) return false;
        GnRunpolicy* policy = m->runpolicy();
        const string machine_mode = policy ? policy->get_machine_mode() : string();
        dprintfx(D_SCHED, "schedule_by_hostlist: machine %s mode is %s\n", mname, machine_mode.c_str());
        if (interactive && machine_mode == "batch") {
            dprintfx(D_SCHED, "Interactive step %s cannot run on machine %s, machine mode is %s\n", sid, mname,
                     machine_mode.c_str());
            appendReason(reason, "Interactive step cannot run on machine %s, machine mode is %s.\n", mname,
                         machine_mode.c_str());
            usable = false;
            return false;
        }
        if (!interactive && machine_mode == "interactive") {
            string one;
            dprintfToBuf(one, D_ERROR, "Batch step %s cannot run on machine %s, machine mode is %s\n", sid, mname,
                         machine_mode.c_str());
            appendReason(reason, "%s", one.c_str());
            dprintfx(D_SCHED, "%s", one.c_str());
            usable = false;
            return false;
        }
        // Once one node's machine failed the lookup, the reservation, the availability or the
        // mode, no later node gets a machine that is not known reusable.
        if (!usable) return false;

        bool fits = true;
        const bool rset_free = m->get_rset_support_type() == RSET_NONE && step->rset_req.rsetType() == RSET_NONE &&
                               !step->rset_req.hasTaskAffinity();
        if (!rset_free) {
            Machine_Allocation* probe = newAllocation(m, "byHostlist rset check");
            int limit = INT_MAX;
            const int rc = check_rset_usage(node, probe, GnAdapter::IDEAL, limit);
            probe->rel_ref("Hostlist rset check");
            if (rc != 0) {
                dprintfx(D_SCHED, "MCM check fails in machine %s for step %s\n", mname, sid);
                if (explain)
                    appendReason(reason, "Machine %s cannot be used: cannot meet the affinity requirement.\n", mname);
                fits = false;
            }
        }
        if (fits && step->adapterReqCount() > 0) {
            Machine_Allocation* probe = newAllocation(m, "byHostlist adp check");
            const int rc = check_adapter_usage(step, node, probe, GnAdapter::IDEAL, 2);
            probe->rel_ref("Hostlist adp check");
            if (rc <= 0) {
                dprintfx(D_SCHED, "Adapter check fails in machine %s for step %s\n", mname, sid);
                if (explain)
                    appendReason(reason, "Machine %s cannot be used: cannot meet the adapter requirement.\n", mname);
                fits = false;
            }
        }
        if (!fits)
            dprintfx(D_LOCK, " LOCK: Released lock for cm_machine for machine %s in Hard::schedule_by_hostlist\n",
                     mname);
        return fits;
    };

    // 6. Node by node.
    for (int i = 0; i < count; i++) {
        Node* node = nodes[i];
        const int index = node->hostlist_index;
        const bool in_list = index >= 0 && index < listed;
        const string host = in_list ? hosts[index] : string();
        dprintfx(D_SCHED, "schedule_by_hostlist:host list index is %i, machine is %s\n", index, host.c_str());

        // 6.2 to 6.4: the machine must be in the cluster, in a firm reservation and available.
        cmMachine* m = in_list ? cluster_machine(host) : nullptr;
        if (!m) {
            if (explain) appendReason(reason, "Machine %s in hostlist is not in the cluster.\n", host.c_str());
            usable = false;
            continue;
        }
        const char* mname = m->name().c_str();
        const int number = m->machineIndex();
        if (firm && !res->reservation_bitmap.test(number)) {
            dprintfx(D_SCHED | D_RESERVATION, "RES(schedule_by_hostlist): Machine %s is not in reservation %s.\n",
                     mname, res->id.c_str());
            if (explain)
                appendReason(reason, "Machine %s in hostlist is not in reservation %s.\n", host.c_str(),
                             step->reservation_id.c_str());
            usable = false;
            m->rel_ref(nullptr);
            continue;
        }
        if (!on_path(path, m)) {
            if (explain) appendReason(reason, "Machine %s in hostlist is unavailable.\n", mname);
            usable = false;
            m->rel_ref(nullptr);
            continue;
        }

        // 6.5.
        dprintfx(D_LOCK, "%s: Requesting shared lock for machine %s.\n", kByHostlist, mname);
        m->contextSemaphore().pr();
        dprintfx(D_LOCK, "%s: Acquired shared lock for machine %s.\n", kByHostlist, mname);
        auto unlock = [&] {
            m->contextSemaphore().v();
            dprintfx(D_LOCK, "%s: Released lock for machine %s.\n", kByHostlist, mname);
        };
        StepScheduleResult::setupMachineScheduleResult(m->name());
        dprintfx(D_SCHED, "schedule_by_hostlist:Step %s is looking at Machine %s\n", sid, mname);

        // 6.6. A machine known reusable for this node goes straight to the resource check; one
        // examined before and not reusable, or unusable for the step, is left without a reason.
        const int reuse = reuse_check(step, acc, i, m);
        if (reuse < 0 || (reuse == 0 && !machine_checks(node, m))) {
            unlock();
            m->rel_ref(nullptr);
            continue;
        }

        // 6.11. The resource check and the verdict.
        Machine_Allocation* a = newAllocation(m, kByHostlist);
        const int r = mode == 1 ? 0 : check_resources(node, a, reuse == 1);
        if (r == 1) adapter_short++;
        recordReuse(step, acc, i, m, r);
        unlock();
        m->rel_ref(nullptr);
        if (r == 0 && i < acc->max_nodes) {
            remaining--;
            acc->runlist[i].insert_last(a);
            acc->incrementTaskCount(node->initiatorCount(0));
        } else {
            a->rel_ref(kByHostlist);
        }
    }

    // 7.
    if (res) res->rel_ref(nullptr);
    if (remaining == 0) {
        dprintfx(D_TRACE, "schedule_by_hostlist: Exiting(%d)\n", 2);
        return 0;
    }
    dprintfx(D_SCHED,
             "by_hostlist: There are %d Node types failed(%d due to adapter resource), if these two number are not "
             "equal, no need to try next fabric.\n",
             remaining, adapter_short);
    dprintfx(D_TRACE, "schedule_by_hostlist: Exiting(%d)\n", 3);
    return remaining == adapter_short ? 1 : -1;
}
