/*
 * Supplies the groundwork that schedulers share: grouping classes into domains, keeping the two
 * wall-clock queues, collecting newly received jobs and tracing resource inventories. Most of the
 * state it works on is reached through cmShared::thecm, and the methods that use that pointer test
 * it for null first. scheduler_init() numbers the classes and then walks the machines to merge
 * those numbers, leaving the count in num_domains. The inventory reports test their trace flags
 * before gathering anything, and the cluster and machine reports share consumableInventory(),
 * which a flag tells where to read the used amount.
 */
#include "cm/sched/Scheduler.h"

#include <algorithm>
#include <climits>
#include <vector>

#include "cm/model/ClassRec.h"
#include "cm/model/RunClassRec.h"
#include "cm/model/cmShared.h"
#include "cm/model/cmJob.h"
#include "cm/model/cmMachine.h"
#include "cm/model/cmStep.h"
#include "config/GnCluster.h"
#include "config/GnConfig.h"
#include "job/GnResource.h"
#include "job/GnResourceList.h"
#include "job/GnSwitchAdapter.h"
#include "job/StepVars.h"
#include "log/dprintf.h"
#include "model/TypeCodes.h"
#include "thread/Semaphore.h"
#include "util/cstr.h"

namespace {

// The domain of a machine without classes, and the start of every machine's search.
constexpr int kNoDomain = 99999999;

constexpr uint64_t kConsumableLines = D_CONSUMABLE | D_FULLDEBUG;               // 0x400020000
constexpr uint64_t kClusterInventory = D_CONSUMABLE | D_SCHED | D_FULLDEBUG;    // 0x400120000
constexpr uint64_t kMachineInventory = D_CONSUMABLE | D_ADAPTER | D_FULLDEBUG;  // 0x402020000
constexpr uint64_t kAdapterLines = D_ADAPTER | D_FULLDEBUG;                     // 0x2020000

// Visits the elements of a tree in key order with a search path list of its own, leaving the
// shared one to the holders of the tree's write lock.
template <class T, class K, class F>
void each_in_order(BTreePath<T, K>& path, F f) {
    SimpleVector<BT_Path::PList> own(0, 5);
    for (void* e = path.locate_first(own); e; e = path.locate_next(own)) f(static_cast<T*>(e));
}

// One limit's queue: Pending and Running steps enter it, Idle, Completed and Removed ones leave
// it; a limit of -1 (none) or any other state leaves it alone.
void keep_wallclock_queue(TimeDelayQueue& queue, cmStep* step, int32_t limit, int32_t end_time, const char* added,
                          const char* removed) {
    // This test comes before the state is looked at, so a step with limit -1 is neither queued nor
    // removed, even when it has completed.
    if (limit == -1) return;
    switch (step->state_code) {
    case Step::PENDING:
    case Step::RUNNING:
        queue.enqueue(step);
        dprintfx(D_SCHED, added, step->id().c_str(), end_time);
        break;
    case Step::IDLE:
    case Step::COMPLETED:
    case Step::REMOVED:
        queue.dequeue(step);
        dprintfx(D_SCHED, removed, step->id().c_str());
        break;
    default: break;
    }
}

// Whether scheduling uses the resource: its name is one of the cluster's scheduling resources,
// letter case aside.
bool schedulingUses(const GnResource& r) {
    const GnCluster* c = GnConfig::this_cluster;
    // Without a cluster configuration no resource counts as used for scheduling, so the inventory
    // marks each one as not scheduled by.
    if (!c) return false;
    const Vector<string>& names = c->consumable_resources;
    for (int i = 0; i < names.size(); i++)
        if (stricmp(names[i].c_str(), r.name().c_str()) == 0) return true;
    return false;
}

}  // namespace

Vector<string> SchedulingReasons::reasons = [] {
    Vector<string> v(0, 5);
    v.insert(string());
    v.insert(string());
    return v;
}();

Scheduler::Scheduler(int k) : kind(k), free_machines(AMOUNT_AVAILABLE) {}

Scheduler::~Scheduler() {}

// Gives each class its own number, then lets each machine pull the classes it runs into one
// domain. With classes A, B, C numbered 1, 2, 3, a first machine running A and B finds no known
// domain, takes the smaller number 1 and gives it to both. A second machine running B and C meets
// B's known domain 1 and gives it to C, so num_domains ends at 1. The result depends on the order
// in which the tree yields the machines.
void Scheduler::scheduler_init() {
    static const char fn[] = "virtual void Scheduler::scheduler_init()";
    cmShared* c = cmShared::thecm;
    if (!c) return;

    gn_lock_write(c->classpath.lock, fn, "classpath");
    // Numbering restarts at 1 on each call, which wipes out the merged domains of an earlier run
    // before the machines are walked again.
    int next = 1;
    each_in_order(c->classpath.path, [&next](ClassRec* cls) { cls->domain = next++; });
    gn_lock_release(c->classpath.lock, fn, "classpath");

    // Holds the domains that machines have settled on so far; class numbers that no machine has
    // settled on are not in it and do not count.
    std::vector<int> known;
    each_in_order(c->serverpath.path, [&known](cmMachine* m) {
        const char* name = m->name().c_str();
        dprintfx(D_LOCK, " LOCK: Requested lock for cm_machine for machine %s in Scheduler::scheduler_init\n", name);
        // The lock is held until the end of this callback, so an early return added in between
        // would leave the machine locked. The break below leaves only the class loop.
        m->contextSemaphore().p();
        dprintfx(D_LOCK, " LOCK: Acquired lock for cm_machine for machine %s in Scheduler::scheduler_init\n", name);

        // The first class whose domain an earlier machine made known decides; else the smallest.
        int d = kNoDomain;
        bool found = false;
        SimpleVector<BT_Path::PList> own(0, 5);
        for (void* e = m->runclass_path.locate_first(own); e; e = m->runclass_path.locate_next(own)) {
            int domain = static_cast<RunClassRec*>(e)->class_rec->domain;
            if (std::find(known.begin(), known.end(), domain) != known.end()) {
                // A known domain replaces the minimum gathered so far, even when that minimum is
                // smaller.
                d = domain;
                found = true;
                break;
            }
            d = std::min(d, domain);
        }
        // A second pass is needed because the domain is settled only after the search, and classes
        // visited before the deciding one must receive it too.
        each_in_order(m->runclass_path, [d](RunClassRec* rc) { rc->class_rec->domain = d; });
        // A domain that was found is in the list already; adding it again would inflate
        // num_domains.
        if (!found) known.push_back(d);
        // The value printed as existing domain is the found flag, 1 or 0, not a domain number.
        dprintfx(D_SCHED, "For machine %s, existing domain is %d, its domain is %d\n", name, found ? 1 : 0, d);

        m->contextSemaphore().v();
        dprintfx(D_LOCK, " LOCK: Released lock for cm_machine for machine %s in ::scheduler_init\n", name);
    });
    num_domains = static_cast<int>(known.size());
    dprintfx(D_SCHED, "Number of domains is %d\n", num_domains);
}

void Scheduler::inform_changes(cmMachine* machine) {
    // The clock is read once so that the scheduler's stamp and the machine's stamp agree.
    time_t now = time(nullptr);
    domain_changed = now;
    machine->last_change_time = static_cast<int>(now);
    dprintfx(D_FULLDEBUG, "inform_changes: machine %s has changes which cause bit map to be refreshed, time is %d\n",
             machine->name().c_str(), static_cast<int>(now));
}

// Call this after the step's state has changed, since the state decides between queueing and
// removal. The hard and soft limits are handled separately: a step with a hard limit of 3600 and a
// soft limit of -1 touches the hard queue only.
void Scheduler::manage_wallclockqueue(cmStep* step) {
    cmShared* c = cmShared::thecm;
    if (!c || !step) return;
    StepVars* vars = step->stepVars();
    // A step without StepVars is treated as having no limits, so both queues are left alone.
    int32_t hard = vars ? i64toi32(vars->wall_clock_limit().hard()) : -1;
    int32_t soft = vars ? i64toi32(vars->wall_clock_limit().soft()) : -1;
    // The end time passed here only fills the trace line; the queue itself is given just the step.
    keep_wallclock_queue(c->wallClockHardQueue(), step, hard, step->expected_end_time,
                         "Scheduler::manage_wallclockqueue::added Step %s with end_time of %d to wallclockhardqueue\n",
                         "Scheduler::manage_wallclockqueue:: removed Step %s removed from wallclockhardqueue\n");
    keep_wallclock_queue(c->wallClockSoftQueue(), step, soft, step->soft_limit_end_time,
                         "Scheduler::manage_wallclockqueue::Step %s with end_time of %d to wallclocksoftqueue\n",
                         "Scheduler::manage_wallclockqueue:: removed Step %s from wallclocksoftqueue\n");
}

int Scheduler::checkStartClass(cmStep*, bool) { return 0; }

int Scheduler::checkStartClass(cmStep*, cmMachine*, bool) { return 0; }

void Scheduler::addMachine(int, cmMachine&) {}

void Scheduler::processNewJobs(std::vector<cmJob*>* out) {
    static const char fn[] = "void Scheduler::processNewJobs(std::vector<cmJob*>*)";
    dprintfx(D_TRACE, "processNewJobs: Entered\n");
    cmShared* c = cmShared::thecm;
    if (!c) {
        dprintfx(D_TRACE, "processNewJobs: Exiting(%d)\n", 0);
        return;
    }
    gn_lock_write(c->new_jobs_list_lock, fn, "new_jobs_list");
    // Received steps are processed under the list's lock and before the loop, so that jobs this
    // call puts on the list are handed out in the same round.
    c->process_received_steps(&c->new_jobs_list);
    for (int i = 0; i < c->new_jobs_list.size(); i++) {
        cmJob* job = c->new_jobs_list[i];
        // With an output vector, the list's reference on each job passes to the caller, who must
        // release it, and null entries are passed on too. Without one, the reference is given up
        // here.
        if (out)
            out->push_back(job);
        else if (job)
            job->rel_ref(fn);
    }
    // The references have been passed on or released by now, so the pointers must go before the
    // lock does; otherwise the next call would handle the same jobs again.
    c->new_jobs_list.clear();
    gn_lock_release(c->new_jobs_list_lock, fn, "new_jobs_list");
    dprintfx(D_TRACE, "processNewJobs: Exiting(%d)\n", 1);
}

// ---------------------------------------------------------------------------------------------
// Inventory

void Scheduler::consumableInventory(const GnResourceList& list, bool cluster) {
    UiLink<GnResource>* cursor = nullptr;
    for (GnResource* r = list.getFirstResource(cursor); r; r = list.getNextResource(cursor)) {
        const char* mark = schedulingUses(*r) ? " " : "(NOT scheduling by)";
        // The cluster report reads the current amount, while the machine report reads the highest
        // use the resource gives.
        unsigned long long used = cluster ? r->amount().getReal() : r->get_max_used();
        unsigned long long total = r->total();
        // The values are unsigned, so a plain subtraction would wrap when more is used than
        // exists. With a total of 10, a use of 3 leaves 7 and a use of 12 shows 0.
        unsigned long long avail = used > total ? 0 : total - used;
        dprintfx(kConsumableLines, "CONS| \t%s:  avail=%lld, total=%lld %s\n", r->name().c_str(),
                 static_cast<long long>(avail), static_cast<long long>(total), mark);
        if (used != 0) {
            string text;
            dprintfx(kConsumableLines, "CONS| %s\n", r->usageString(text).c_str());
        }
    }
}

void Scheduler::consumableResourceInventoryForCluster() {
    // Leaves early so that the resource list is not walked, nor its names compared, for lines
    // nobody would see.
    if (!dprintf_flag_is_set(kConsumableLines)) return;
    dprintfx(kConsumableLines, "CONS| Consumable Resource inventory for cluster:\n");
    if (GnConfig::this_cluster) consumableInventory(GnConfig::this_cluster->resourceList(), true);
}

void Scheduler::printResourceInventoryForCluster() {
    static const char fn[] = "static void Scheduler::printResourceInventoryForCluster()";
    if (!dprintf_flag_is_set(kClusterInventory)) return;
    consumableResourceInventoryForCluster();
    dprintfx(D_ALWAYS, "GN: Resource inventory: \n");
    cmShared* c = cmShared::thecm;
    if (!c) return;
    // The lock keeps the class tree steady while its counters are read, and must be released on
    // the way out.
    gn_lock_write(c->classpath.lock, fn, "classpath");
    each_in_order(c->classpath.path, [](ClassRec* cls) {
        dprintfx(D_SCHED, "\t\tClass (%s):  # of node(s) %d, # of init(s) %d\n", cls->className(),
                 cls->avail_machines.getReal(), cls->avail_initiators.getReal());
    });
    gn_lock_release(c->classpath.lock, fn, "classpath");
}

void Scheduler::consumableResourceInventoryForMachine(cmMachine* machine) {
    if (!dprintf_flag_is_set(kConsumableLines)) return;
    dprintfx(kConsumableLines, "CONS| Consumable Resource inventory for machine %s: \n", machine->name().c_str());
    consumableInventory(machine->resourceList(), false);
}

void Scheduler::printResourceInventoryForMachine(cmMachine* machine) {
    if (!dprintf_flag_is_set(kMachineInventory)) return;
    UiList<GnAdapter>& adapters = machine->adapterList();
    if (adapters.count > 0) {
        dprintfx(kAdapterLines, "adapter list size is %d\n", adapters.count);
        UiList<GnAdapter>::cursor_t cursor = nullptr;
        while (GnAdapter* a = adapters.next(cursor)) {
            GnSwitchAdapter* sw = dynamic_cast<GnSwitchAdapter*>(a);
            // The line with windows and memory needs both a successful cast and a type that is
            // GN_ADAPTER_67 but not GN_ADAPTER_144; the remaining adapters get the shorter line.
            if (sw && a->isType(GN_ADAPTER_67) && !a->isType(GN_ADAPTER_144))
                dprintfx(kAdapterLines,
                         "adapter_name %s, type %s, use count=%d, x=%d, isCurrent=%d, windows = %d, memory = %llu.\n",
                         a->adapterName().c_str(), a->networkType().c_str(), a->useCount.getReal(),
                         a->exclusiveUse.getReal(), a->isCurrent(), sw->freeWindows(),
                         static_cast<unsigned long long>(sw->availableMemory()));
            else
                dprintfx(kAdapterLines, "adapter_name %s, type %s, use count=%d, x=%d, isCurrent=%d\n",
                         a->adapterName().c_str(), a->networkType().c_str(), a->useCount.getReal(),
                         a->exclusiveUse.getReal(), a->isCurrent());
        }
    }
    // This line is written even when the machine has no adapters. Any exclusive use count of 1 or
    // more shows as T.
    dprintfx(kConsumableLines, "Running steps = %d, Running tasks/dstg = %d/%d, exclusiveUse = %c\n",
             machine->steps_running.getReal(), machine->tasks_running.getReal(), machine->dstg_tasks_running.getReal(),
             machine->exclusive_use.getReal() >= 1 ? 'T' : 'F');
    consumableResourceInventoryForMachine(machine);
}

bool Scheduler::backfillRunning() {
    cmShared* c = cmShared::thecm;
    // Answers false while there is no shared object or it has no scheduler yet, so it can be asked
    // during start-up.
    return c && c->scheduler && c->scheduler->kind == BACKFILL_SCHEDULER;
}
