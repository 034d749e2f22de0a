// The fit test with staged requirements: whether a step still fits on the machines it already
// holds when the staged requirements of other steps count as used, over the current range of
// virtual spaces. It reads amounts only; it never places the step.

#include <algorithm>
#include <cstdint>
#include <map>
#include <vector>

#include "cm/backfill/Hard.h"
#include "cm/model/ClassRec.h"
#include "cm/model/GroupRec.h"
#include "cm/model/RunClassRec.h"
#include "cm/model/UserRec.h"
#include "cm/model/cmCpuManager.h"
#include "cm/model/cmJob.h"
#include "cm/model/cmMachine.h"
#include "cm/model/cmShared.h"
#include "cm/model/cmStep.h"
#include "cm/torus/cmMhMachine.h"
#include "config/GnCluster.h"
#include "config/GnConfig.h"
#include "job/CpuUsage.h"
#include "job/GnAdapter.h"
#include "job/GnNetworkUsage.h"
#include "job/GnResource.h"
#include "job/GnResourceList.h"
#include "job/GnSwitchAdapter.h"
#include "job/Node.h"
#include "job/NodeMachineUsage.h"
#include "job/StepVars.h"
#include "job/VirtualSpaces.h"
#include "log/dprintf.h"

namespace {

const char* const kPmpt = "PMPT LOG: test_schedule_with_requirements()";
// All bits set in a usage's networkId: the adapter is then chosen by the usage's network type
// instead of by a network number.
const uint64_t kByType = ~0ULL;

// A counter of used things: fails when virt + req + need exceeds a limit of 0 or more.
bool overbooked(ResourceAmount<int>& a, int need, int limit) {
    // With virt 3, req 1 and a limit of 5, a need of 1 fits exactly and a need of 2 does not. A
    // limit of -1 means unlimited, while a limit of 0 refuses any need above 0.
    return limit >= 0 && a.getVirtual() + a.getAmountRequirement() + need > limit;
}

// Rows 1 to 5: running steps against their limits.
bool stepRowsFit(cmStep* step) {
    // Pairs a counter with its limit. The step counts as 1 in each row, whatever number of tasks
    // it has. A missing record leaves a null amount, and that row is skipped.
    struct Row {
        ResourceAmount<int>* amount;
        int limit;
        const char* what;
    };
    std::vector<Row> rows;
    rows.push_back({step->schedd_machine ? &step->schedd_machine->steps_scheduled : nullptr,
                    step->schedd_machine ? step->schedd_machine->max_jobs_scheduled : -1,
                    "cmMachine::steps_scheduled"});
    rows.push_back({step->user_rec ? &step->user_rec->steps_running : nullptr,
                    step->user_rec ? step->user_rec->maxjobs : -1, "UserRec::steps_running"});
    rows.push_back({step->group_rec ? &step->group_rec->steps_running : nullptr,
                    step->group_rec ? step->group_rec->max_steps_running : -1, "GroupRec::steps_running"});
    rows.push_back({step->uclass ? &step->uclass->steps_running : nullptr,
                    step->uclass ? step->uclass->max_steps_running : -1, "AuxClassRec::steps_running (user)"});
    rows.push_back({step->class_rec ? &step->class_rec->steps_running : nullptr,
                    step->class_rec ? step->class_rec->max_steps_running : -1, "ClassRec::steps_running"});
    for (const Row& r : rows) {
        // The first row over its limit decides, so the log names one cause even when several
        // limits are exceeded.
        if (!r.amount || !overbooked(*r.amount, 1, r.limit)) continue;
        dprintfx(D_SCHED, "%s - %s overbooked (step needs 1 req=%d virt=%d max=%d)\n", kPmpt, r.what,
                 r.amount->getAmountRequirement(), r.amount->getVirtual(), r.limit);
        return false;
    }
    return true;
}

// Rows 6 to 10: the step's T tasks against the task limits and the free class initiators.
bool taskRowsFit(cmStep* step, int tasks) {
    // Same scheme as stepRowsFit, but here the need is the step's whole task count, which the
    // caller must have summed over all its machines beforehand.
    struct Row {
        ResourceAmount<int>* amount;
        int limit;
        const char* what;
    };
    std::vector<Row> rows;
    rows.push_back({step->user_rec ? &step->user_rec->cur_total_tasks : nullptr,
                    step->user_rec ? step->user_rec->max_total_tasks : -1, "UserRec::cur_total_steps"});
    rows.push_back({step->group_rec ? &step->group_rec->cur_total_tasks : nullptr,
                    step->group_rec ? step->group_rec->max_total_tasks : -1, "GroupRec::cur_total_steps"});
    rows.push_back({step->uclass ? &step->uclass->cur_total_tasks : nullptr,
                    step->uclass ? step->uclass->max_total_tasks : -1, "AuxClassRec::cur_total_tasks (user)"});
    rows.push_back({step->class_rec ? &step->class_rec->cur_total_tasks : nullptr,
                    step->class_rec ? step->class_rec->max_total_tasks : -1, "ClassRec::cur_total_steps"});
    for (const Row& r : rows) {
        if (!r.amount || !overbooked(*r.amount, tasks, r.limit)) continue;
        dprintfx(D_SCHED, "%s - %s overbooked (step needs %d req=%d virt=%d max=%d)\n", kPmpt, r.what, tasks,
                 r.amount->getAmountRequirement(), r.amount->getVirtual(), r.limit);
        return false;
    }
    // This amount runs the other way from the rows above: its virtual value is what is still free,
    // not what is used. With 8 free and 3 already staged, 5 tasks fit and 6 do not. A negative
    // value switches the check off.
    if (ClassRec* c = step->class_rec) {
        ResourceAmount<int>& free = c->avail_initiators;
        const int virt = free.getVirtual();
        if (virt >= 0 && tasks + free.getAmountRequirement() > virt) {
            dprintfx(D_SCHED, "%s - ClassRec::num_init_avail overbooked (step needs %d req=%d max=%d)\n", kPmpt, tasks,
                     free.getAmountRequirement(), virt);
            return false;
        }
    }
    return true;
}

// Consumables of a list: what is free over the range, less the staged requirement, must hold
// what the step uses and what its `tasks` tasks use. Under SUSPEND only preemptable resources
// take part.
bool consumablesFit(GnResourceList& list, cmStep* step, int tasks, PreemptResourcesTracker::_backfill_preempt_method method) {
    // Each resource needs room for one step share plus a share per task. With a total of 100 and
    // 30 in use, 70 are free; less 20 staged, 10 for the step and 5 for each of 8 tasks leaves 0,
    // which still fits. A ninth task would bring it to -5 and fail.
    UiLink<GnResource>* c = nullptr;
    for (GnResource* r = list.getFirstResource(c); r; r = list.getNextResource(c)) {
        if (method == PreemptResourcesTracker::SUSPEND && !r->isPreemptable()) continue;
        GnResource::Amount& a = r->amount();
        const unsigned long long virt = a.getVirtual();
        const unsigned long long total = r->total();
        // The amounts are unsigned, so usage above the total is caught here and counts as nothing
        // free. Subtracting directly would wrap round to a huge free amount.
        const long long free = virt <= total ? static_cast<long long>(total - virt) : 0;
        const long long left = free - static_cast<long long>(a.getAmountRequirement()) -
                               static_cast<long long>(r->amountUsedByStep(step)) - r->amountUsedByTask(step) * tasks;
        if (left < 0) return false;
    }
    return true;
}

// The switch-adapter check of one adapter with n windows; the consider flag is set only inside
// it and always reset before it returns.
bool switchAdapterFits(cmStep* step, GnSwitchAdapter* sa, const GnNetworkUsage& u, int n, bool& flag) {
    // While the step's top dog is searched the windows that preempted steps free count as free.
    if (step->top_dog_start_computed) {
        // Has to be set before canService is asked, and is cleared again on the single way out
        // below, so that it does not reach tests of other steps.
        sa->windowIds().setConsiderFlag(true);
        flag = false;
    }
    // The flag belongs to the caller and is passed by reference: once cleared, it stays cleared
    // for the remaining adapters and machines of the same test.
    if (step->try_preemption) flag = false;
    bool ok = true;
    // A step marked REAL_RESOURCES is not asked about windows here and passes.
    if (!(step->cm_flags & cmStep::REAL_RESOURCES)) ok = sa->canService(u, n, flag);
    if (!ok) dprintfx(D_SCHED, "%s - mach->adapters overbooked\n", kPmpt);
    sa->windowIds().setConsiderFlag(false);
    return ok;
}

bool isSwitchNetwork(GnAdapter* a) { return a->isType(GN_ADAPTER_95); }

// The adapter test of one machine: the window demand per switch adapter first, then each usage.
bool adaptersFit(cmStep* step, cmMachine* m, int tasks, bool& flag) {
    // Total windows per switch adapter over all usages of the step. It is built completely before
    // any adapter is tested, since two usages that each fit alone may not fit together on one
    // adapter.
    std::map<GnSwitchAdapter*, int> demand;
    UiList<GnAdapter>& adapters = m->adapterList();
    // Null for an adapter that is no switch adapter as well as for one that is not ready, so
    // neither collects demand.
    auto readySwitch = [](GnAdapter* a) -> GnSwitchAdapter* {
        GnSwitchAdapter* sa = dynamic_cast<GnSwitchAdapter*>(a);
        return sa && sa->isReady() ? sa : nullptr;
    };
    // Takes the first switch adapter on the network, ready or not. Both passes use it, so the
    // adapter that is tested is the one the demand was booked on.
    auto firstOfNetwork = [&](uint64_t net) -> GnAdapter* {
        UiList<GnAdapter>::cursor_t c = nullptr;
        for (GnAdapter* a = adapters.next(c); a; a = adapters.next(c)) {
            if (!isSwitchNetwork(a)) continue;
            GnSwitchAdapter* sa = dynamic_cast<GnSwitchAdapter*>(a);
            if (sa && sa->networkId() == net) return a;
        }
        return nullptr;
    };

    UiLink<GnNetworkUsage>* uc = nullptr;
    for (GnNetworkUsage* u = step->networkUsages._list.next(uc); u; u = step->networkUsages._list.next(uc)) {
        // These usages book no windows: one in ipMode 1, and one that selects its adapter by type.
        if (u->ipMode == 1 || u->networkId == kByType) continue;
        // Window demand arises in ipMode 0 alone; the factor makes it 0 for the rest. With 2
        // instances per task, 1 window per instance and 4 tasks, a usage books 8 windows, and a
        // second one like it raises the adapter's demand to 16.
        const int second = u->ipMode == 0 ? 1 : 0;
        const int w = u->instancesPerTask * u->windowsPerInstance * second * tasks;
        // Network 0 means every switch network, so each ready switch adapter of the machine gets
        // the full demand rather than a part of it.
        if (u->networkId == 0) {
            UiList<GnAdapter>::cursor_t c = nullptr;
            for (GnAdapter* a = adapters.next(c); a; a = adapters.next(c))
                if (isSwitchNetwork(a))
                    if (GnSwitchAdapter* sa = readySwitch(a)) demand[sa] += w;
        } else if (GnAdapter* a = firstOfNetwork(u->networkId)) {
            if (GnSwitchAdapter* sa = readySwitch(a)) demand[sa] += w;
        }
    }

    // Returns the adapter's summed demand, not the share of this one usage. A usage in another
    // ipMode is tested with 0 windows, even when others have booked some on the same adapter.
    auto windowsFor = [&](const GnNetworkUsage& u, GnSwitchAdapter* sa) {
        auto it = demand.find(sa);
        return u.ipMode == 0 && it != demand.end() ? it->second : 0;
    };
    uc = nullptr;
    for (GnNetworkUsage* u = step->networkUsages._list.next(uc); u; u = step->networkUsages._list.next(uc)) {
        if (u->networkId == 0) {
            UiList<GnAdapter>::cursor_t c = nullptr;
            for (GnAdapter* a = adapters.next(c); a; a = adapters.next(c)) {
                if (!isSwitchNetwork(a)) continue;
                GnSwitchAdapter* sa = dynamic_cast<GnSwitchAdapter*>(a);
                if (!sa) break;
                // For network 0 an adapter that is not ready is passed over, whereas a usage that
                // names its network fails when its adapter is not ready.
                if (!sa->isReady()) continue;
                if (!switchAdapterFits(step, sa, *u, windowsFor(*u, sa), flag)) return false;
            }
        } else if (u->networkId == kByType) {
            // Only adapters of the usage's type can serve it: none of them means it cannot be
            // served. The last of them in the machine's order decides.
            bool served = false;
            UiList<GnAdapter>::cursor_t c = nullptr;
            for (GnAdapter* a = adapters.next(c); a; a = adapters.next(c)) {
                if (a->networkTypeCode() != u->networkType) continue;
                // An adapter without windows (no switch adapter) has nothing for the usage to take.
                GnSwitchAdapter* sa = dynamic_cast<GnSwitchAdapter*>(a);
                // The first pass books nothing for usages by type, so the adapter is asked for 0
                // windows.
                served = (step->cm_flags & cmStep::REAL_RESOURCES) || !sa || sa->canService(*u, 0, false);
            }
            if (!served) {
                dprintfx(D_SCHED, "%s - ethernet/multilink network overbooked\n", kPmpt);
                return false;
            }
        } else if (GnAdapter* a = firstOfNetwork(u->networkId)) {
            GnSwitchAdapter* sa = dynamic_cast<GnSwitchAdapter*>(a);
            if (!sa) continue;
            // No other adapter of the same network is tried in its place.
            if (!sa->isReady()) return false;
            if (!switchAdapterFits(step, sa, *u, windowsFor(*u, sa), flag)) return false;
        }
    }
    return true;
}

// The checks of one machine usage of the step (M tasks on machine m).
bool machineFits(cmStep* step, cmMachine* m, NodeMachineUsage* usage, int tasks,
                 PreemptResourcesTracker::_backfill_preempt_method method, bool& flag) {
    // The checks run in sequence and the first that fails refuses the machine, and with it the
    // step. Nothing is changed on the machine's counters, so a refusal needs no undoing.
    const char* mname = m->name().c_str();
    if (!(m->cm_flags & cmMachine::ON_SERVERPATH)) {
        dprintfx(D_SCHED, "%s - machine %s is not on serverpath\n", kPmpt, mname);
        return false;
    }
    ResourceAmount<int>& e = m->exclusive_use;
    ResourceAmount<int>& s = m->steps_running;
    const bool notShared = step->node_usage == 3 || step->node_usage == 4;
    const bool exclusive = m->isExclusive();
    // Exclusive use that is staged or already in effect refuses every step. Other steps running or
    // staged matter when this step does not share or the machine is exclusive: with 2 steps
    // running, a sharing step passes on an ordinary machine and a non-sharing one is refused.
    if (e.getAmountRequirement() > 0 || ((notShared || exclusive) && s.getVirtual() + s.getAmountRequirement() > 0) ||
        e.getVirtual() > 0) {
        dprintfx(D_SCHED,
                 "%s - machine::exclusive overbooked (mach=%s step needs exclusive=%s mach needs exclusive=%s req=%d "
                 "virt=%d step_running_req=%d steps_running_virtual=%d)\n",
                 kPmpt, mname, notShared ? "TRUE" : "FALSE", exclusive ? "TRUE" : "FALSE", e.getAmountRequirement(),
                 e.getVirtual(), s.getAmountRequirement(), s.getVirtual());
        return false;
    }
    // One limit for every machine. It is -1, and so no limit, without a cmShared object, and a
    // machine that does not enforce resources skips the check.
    const int perMachine = cmShared::thecm ? cmShared::thecm->max_steps_running_per_machine : -1;
    if (m->enforceResources() != 0 && overbooked(s, 1, perMachine)) {
        dprintfx(D_SCHED, "%s - machine::steps_running overbooked (mach=%s step needs 1 req=%d virt=%d max=%d)\n",
                 kPmpt, mname, s.getAmountRequirement(), s.getVirtual(), perMachine);
        return false;
    }
    ResourceAmount<int>& k = m->tasks_running;
    // Counts tasks where the check before it counted steps: a machine with max_starters 8 and 6
    // tasks running or staged takes 2 more.
    if (overbooked(k, tasks, m->max_starters)) {
        dprintfx(D_SCHED, "%s - machine::tasks_running overbooked (mach=%s step needs %d req=%d virt=%d max=%d)\n",
                 kPmpt, mname, tasks, k.getAmountRequirement(), k.getVirtual(), m->max_starters);
        return false;
    }
    // The class's own task limit on this machine, separate from the class-wide limits in
    // taskRowsFit. A step without a class record skips it.
    if (step->class_rec) {
        RunClassRec* rc = m->get_runclass(step->class_rec);
        if (overbooked(rc->count, tasks, rc->max)) {
            dprintfx(D_SCHED,
                     "%s - mach->rcr::count overbooked (mach=%s rcr=%s step needs %d req=%d virt=%d max=%d)\n", kPmpt,
                     mname, step->class_rec->name, tasks, rc->count.getAmountRequirement(), rc->count.getVirtual(),
                     rc->max);
            return false;
        }
    }
    // testVirtual reports in this variable where it failed, and the log line uses it to look up
    // the overlapping reservation's id.
    int failed = -1;
    if (!m->reservation_use.testVirtual(1, 1, failed)) {
        dprintfx(D_SCHED, "%s - overlap with %s\n", kPmpt, m->getOverlapReservationID(failed).c_str());
        return false;
    }
    if (!adaptersFit(step, m, tasks, flag)) return false;
    // Without a usage record no CPUs are known for the machine, and the check is left out.
    if (usage) {
        const CpuUsageList cpus = usage->cpuUsages();
        // Null when the machine's CPU manager is of another kind. Any CPU usage then fails the
        // test, while an empty list passes without a manager.
        cmCpuManager* mgr = dynamic_cast<cmCpuManager*>(m->cpuManager());
        for (size_t i = 0; i < cpus.size(); i++) {
            if (mgr && mgr->test_schedule_with_requirements(cpus[i])) continue;
            dprintfx(D_SCHED, "%s - mach->cpus overbooked\n", kPmpt);
            return false;
        }
    }
    // Charged with this machine's tasks only. The cluster's own list is tested once, with the
    // step's total, after all machines have passed.
    if (!consumablesFit(m->resourceList(), step, tasks, method)) {
        dprintfx(D_SCHED, "%s - mach->gnres overbooked\n", kPmpt);
        return false;
    }
    return true;
}

// The torus test of the staged requirements: whether the step can still use its own torus
// partition, under the torus machine's lock taken for writing (its lines naming `fn`). Without a
// torus machine there is nothing that could hold it back.
bool torusFits(cmStep* step, const char* fn) {
    cmMhMachine* machine = cmShared::thecm ? cmShared::thecm->mh_machine : nullptr;
    if (!machine) return true;
    gn_lock_write(machine->lock, fn, "mh_machine.lock");
    // The outcome is kept in a variable so that the lock is released before it is judged, whatever
    // it is.
    const int rc = machine->test_schedule_with_requirements(step, step->mh_partition, false, 0, false);
    gn_lock_release(machine->lock, fn, "mh_machine.lock");
    return rc == MhManager::SUCCESS;
}

}  // namespace

// Strict comparison, as std::sort requires: steps with equal end times are equivalent and may come
// out in either order.
bool CmStepEndTimeLessThan::operator()(const cmStep* a, const cmStep* b) const {
    return a->expected_end_time < b->expected_end_time;
}

// Tests a single step directly, or a coscheduled set member by member, where one refusal fails the
// whole set. The requirement amounts of the machines must already be staged when it is called.
bool Hard::test_schedule_with_requirements(cmStep* step, PreemptResourcesTracker::_backfill_preempt_method method) {
    StepVars* vars = step->stepVars();
    if (!vars || !vars->isSet(StepVars::COSCHEDULE)) return do_test_schedule_with_requirements(step, method, false);
    std::vector<cmStep*> set;
    if (cmJob* job = step->cm_job) {
        UiLink<JobStep>* c = nullptr;
        for (JobStep* s = job->getFirstCoscheduleStep(c); s; s = job->getNextCoscheduleStep(c))
            if (cmStep* cs = dynamic_cast<cmStep*>(s)) set.push_back(cs);
    }
    // The order matters because each member that passes raises the requirements the next is tested
    // against. Members expected to end first are tested first.
    std::sort(set.begin(), set.end(), CmStepEndTimeLessThan());
    for (cmStep* s : set) {
        if (!do_test_schedule_with_requirements(s, method, false)) return false;
        // The steps after it are tested as if it already ran.
        PreemptResourcesTracker::increaseRequirementsOnResourcesBy(s, method);
    }
    return true;
}

// Goes from the step's own state to the limits on steps, then to tasks, machines, cluster
// consumables and the torus, and stops at the first refusal. It takes no machine locks itself;
// do_schedule_step holds them around its call. The last argument is true for the retest of a
// preempted step and seeds the flag given to the switch adapters.
bool Hard::do_test_schedule_with_requirements(cmStep* step, PreemptResourcesTracker::_backfill_preempt_method method,
                                              bool preemptedRetest) {
    static const char* const fn =
        "bool Hard::do_test_schedule_with_requirements(cmStep*, PreemptResourcesTracker::_backfill_preempt_method, "
        "bool)";
    const char* sid = step->id().c_str();

    if (!step->preemptedStepStartable() && cmShared::thecm) {
        // A step that may not start yet is judged by its preemptor. If that one is pending,
        // starting or running, the tests go on only from its expected end; in any other state it
        // refuses the step at once. A preemptor that is not found does not hold the step back.
        string key = step->preemptingStepId;
        if (cmStep* by = cmShared::thecm->global_steppath.find_r(&key)) {
            const int state = by->state_code;
            bool pass = false;
            if (state == Step::PENDING || state == Step::STARTING || state == Step::RUNNING) {
                // Summed in 64 bits and capped below, because end time plus extension could exceed
                // an int. An expected end of 10000 with an extension of 600 gives 10605: the step
                // is refused at virtual time 10604 and goes on at 10605.
                const int64_t end = static_cast<int64_t>(by->expected_end_time) + by->wall_clock_extension + 5;
                const int expected = end > INT32_MAX ? INT32_MAX : static_cast<int>(end);
                VirtualSpaces& vs = virtual_spaces();
                // The start of the range under test, not the clock, so a step refused now can pass
                // in a later virtual space.
                const int now = vs.timeOf(vs.first);
                dprintfx(D_SCHED,
                         "PMPT LOG: test_schedule_with_requirements() - schedule preempted step to top dog, "
                         "preemptor %s expect end time %d, current virtual sapce time %d\n",
                         by->id().c_str(), expected, now);
                pass = now >= expected;
            }
            by->rel_ref(fn);
            if (!pass) return false;
        }
    }

    // Non-zero is a refusal by the class rules.
    if (checkStartClass(step, true) != 0) return false;
    if (!stepRowsFit(step)) return false;

    int total = 0;
    // Walks every machine usage of every node and stops as soon as the visitor returns false,
    // which also becomes its result. It is written once so that the counting pass and the testing
    // pass see the same machines and the same task numbers.
    auto eachUsage = [&](auto visit) {
        UiList<Node>::cursor_t nc = nullptr;
        for (Node* node = step->nodes().next(nc); node; node = step->nodes().next(nc)) {
            Node::machine_cursor_t mc = nullptr;
            for (auto* a = node->machines()._list.next(mc); a; a = node->machines()._list.next(mc)) {
                cmMachine* m = dynamic_cast<cmMachine*>(a->object);
                if (!m) continue;
                // Usage count times initiators per node instance: a count of 2 with 4 initiators
                // gives 8 tasks. Without a usage record the count is 0, yet the machine is still
                // visited and tested.
                const int tasks = (a->attribute ? a->attribute->count() : 0) * node->initiatorCount(0);
                if (!visit(m, a->attribute, tasks)) return false;
            }
        }
        return true;
    };
    // A separate first pass, because the user, group and class limits need the total before any
    // machine is tested. This visitor always returns true, so the result of the walk is not looked
    // at.
    eachUsage([&](cmMachine* m, NodeMachineUsage*, int tasks) {
        dprintfx(D_FULLDEBUG, "PMPT LOG: test_schedule_with_requirements: step %s used to run %d tasks on machine %s\n",
                 sid, tasks, m->name().c_str());
        total += tasks;
        return true;
    });
    dprintfx(D_FULLDEBUG, "PMPT LOG: test_schedule_with_requirements(): step %s used to run %d tasks.\n", sid, total);
    if (!taskRowsFit(step, total)) return false;

    // One flag for all machines of the step: a switch adapter check that clears it on one machine
    // clears it for those that follow.
    bool flag = preemptedRetest;
    if (!eachUsage([&](cmMachine* m, NodeMachineUsage* usage, int tasks) {
            return machineFits(step, m, usage, tasks, method, flag);
        }))
        return false;

    // The cluster's consumables are shared by all machines, so they are tested against the tasks
    // of the whole step. Without a cluster configuration there is no such list to test.
    if (GnConfig::this_cluster && !consumablesFit(GnConfig::this_cluster->resourceList(), step, total, method)) {
        dprintfx(D_SCHED, "%s - gnres overbooked\n", kPmpt);
        return false;
    }
    // The torus machine's write lock is taken only for a torus job that holds a partition, and
    // only once everything else fits.
    if (step->job_type == Step::TORUS_JOB && step->mh_partition && !torusFits(step, fn)) {
        dprintfx(D_SCHED, "PMPT LOG MH: test_schedule_with_requirements() - Meshara resources overbooked\n");
        return false;
    }
    dprintfx(D_SCHED, "PMPT LOG: test_schedule_with_requirements(%s) - There is solution.\n", sid);
    return true;
}
