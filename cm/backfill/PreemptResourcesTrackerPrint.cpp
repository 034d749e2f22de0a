// The printers of the preemption tracker's bookkeeping (declared in
// cm/preempt/PreemptResourcesTracker.h). They live beside the scheduling windows because the
// machines' window allocations are among what they print.
//
// Locks. The step tree, the steps, the machines and the records change under job-state reports
// and queries that run without the process-wide control, so the printers do not rely on their
// callers: they hold "serverpath" and "global_steppath" for reading while they walk them, each
// machine's lock for reading while it is printed, and "Update Queues" for reading around every
// walk that reads steps or record counters, which the queues change under that lock alone. The
// order is that of the central manager: "serverpath", "Update Queues", "global_steppath", the
// coordinator's lock, a machine's lock; the class, group and user trees' locks are leaves.

#include <cstdarg>
#include <cstdio>
#include <string>

#include "cm/backfill/SchedWindowAllocation.h"
#include "cm/model/ClassRec.h"
#include "cm/model/GroupRec.h"
#include "cm/model/ReservationAllocation.h"
#include "cm/model/RunClassRec.h"
#include "cm/model/TopDog.h"
#include "cm/model/UserRec.h"
#include "cm/model/cmMachine.h"
#include "cm/model/cmMhBP.h"
#include "cm/model/cmMhPartition.h"
#include "cm/model/cmMhPartitionManager.h"
#include "cm/model/cmReservation.h"
#include "cm/model/cmShared.h"
#include "cm/model/cmStep.h"
#include "cm/preempt/JobStartPreemptCollection.h"
#include "cm/preempt/PreemptResourcesTracker.h"
#include "cm/preempt/ResourceWalks.h"
#include "cm/torus/cmMhIONode.h"
#include "cm/torus/cmMhMachine.h"
#include "cm/torus/cmMhNodeCard.h"
#include "cm/torus/cmMhQuarter.h"
#include "cm/torus/cmMhWire.h"
#include "config/GnCluster.h"
#include "config/GnConfig.h"
#include "job/GnAdapter.h"
#include "job/GnSwitchAdapter.h"
#include "job/StepVars.h"
#include "job/VirtualSpaces.h"
#include "log/dprintf.h"
#include "thread/Clock.h"
#include "thread/Semaphore.h"

namespace {

typedef PreemptResourcesTracker Tracker;

const char* const kMachineLock = "cm_machine";

void appendf(std::string& out, const char* format, ...) __attribute__((format(printf, 2, 3)));
// Formats into a small buffer and appends the result. vsnprintf returns the length the full text
// would have had, so the amount copied is capped: a result of 70 appends the 63 characters that
// fit before the terminator. A negative result, a formatting error, appends nothing.
void appendf(std::string& out, const char* format, ...) {
    char buf[64];
    va_list ap;
    va_start(ap, format);
    int n = vsnprintf(buf, sizeof buf, format, ap);
    va_end(ap);
    if (n > 0) out.append(buf, static_cast<size_t>(n) < sizeof buf ? static_cast<size_t>(n) : sizeof buf - 1);
}

// A null step is shown as "(null)", so allocations without a step can still be printed.
const char* idOf(cmStep* step) { return step ? step->id().c_str() : "(null)"; }

// fn(machine) for each machine of "serverpath" in priority order, each under its own lock held
// for reading. The caller holds "serverpath" for reading.
template <class F>
void forEachMachine(cmShared* process, const char* fn, F f) {
    // The walk keeps its place in a path vector of its own, so a nested walk over another tree, or
    // another reader's walk over this one, does not disturb it.
    SimpleVector<BT_Path::PList> own(0, 5);
    for (cmMachine* m = static_cast<cmMachine*>(process->serverpath.path.locate_first(own)); m;
         m = static_cast<cmMachine*>(process->serverpath.path.locate_next(own))) {
        gn_lock_read(m->contextSemaphore(), fn, kMachineLock);
        f(m);
        gn_lock_release(m->contextSemaphore(), fn, kMachineLock);
    }
}

// fn(step) for each step of "global_steppath" in key order. The caller holds its lock.
template <class F>
void forEachStep(cmShared* process, F f) {
    // The position is local to the call. printAnalysis relies on this when it starts a fresh walk
    // of the step tree for each machine.
    SimpleVector<BT_Path::PList> own(0, 5);
    for (void* e = process->global_steppath.path.locate_first(own); e;
         e = process->global_steppath.path.locate_next(own))
        f(static_cast<cmStep*>(e));
}

// Uses width 1, the padded form, so that the machine and record counters line up in columns. The
// torus lines use torusCount and its compact form instead.
std::string amountText(ResourceAmount<int>& a) { return std::string(Tracker::resourceAmountToString(a, 1).c_str()); }
std::string amountText(ResourceAmount<unsigned long long>& a) {
    return std::string(Tracker::resourceAmountToString(a).c_str());
}

void counterLine(const char* label, ResourceAmount<int>& a) {
    dprintfx(D_ALWAYS, "BF PR: inventory,          ::%s = %s\n", label, amountText(a).c_str());
}

// Prints one machine's counters, run classes, resources, adapters, top dogs and scheduling
// windows. It takes no lock itself: forEachMachine holds the machine's lock for reading around the
// call, and printInventory holds "Update Queues", under which the queues change these counters.
void printMachine(cmMachine* m) {
    dprintfx(D_ALWAYS, "BF PR: inventory, cmMachine::name (SCHEDD/EXEC)        = [%s]\n", m->name().c_str());
    counterLine("steps_scheduled (r,v0,v1)", m->steps_scheduled);
    counterLine("steps_running   (r,v0,v1)", m->steps_running);
    counterLine("tasks_running   (r,v0,v1)", m->tasks_running);
    counterLine("dstg_tasks_run  (r,v0,v1)", m->dstg_tasks_running);
    counterLine("exclusive_use   (r,v0,v1)", m->exclusive_use);
    forEachRunClass(m, [](RunClassRec* rc) {
        dprintfx(D_ALWAYS, "BF PR: inventory,          ::RCR->count(r,v0,v1), name = %s [%s]\n",
                 amountText(rc->count).c_str(), rc->className());
    });
    forEachResource(m->resourceList(), [](GnResource* r) {
        dprintfx(D_ALWAYS, "BF PR: inventory,          ::GNR->used (r,v0,v1), name = %s [%s]\n",
                 amountText(r->amount(0)).c_str(), r->name().c_str());
    });
    UiList<GnAdapter>::cursor_t ac = nullptr;
    for (GnAdapter* a = m->adapterList().next(ac); a; a = m->adapterList().next(ac)) {
        dprintfx(D_ALWAYS, "BF PR: inventory,          ::adapter->name,type,isCur? = [%s,%s,%d]\n",
                 a->adapterName().c_str(), a->networkType().c_str(), a->isCurrent());
        dprintfx(D_ALWAYS, "BF PR: inventory,          ::       ->use_count r,v0,v1= %s\n",
                 amountText(a->useCount).c_str());
        dprintfx(D_ALWAYS, "BF PR: inventory,          ::       ->exclusive r,v0,v1= %s\n",
                 amountText(a->exclusiveUse).c_str());
        // Window and memory lines exist only for switch adapters; for other adapters the cast
        // gives null and they are skipped.
        if (GnSwitchAdapter* sw = dynamic_cast<GnSwitchAdapter*>(a)) {
            // There is a single count of free windows, so the same number fills both the real and
            // the virtual column.
            const int windows = sw->freeWindows();
            dprintfx(D_ALWAYS, "BF PR: inventory,          ::       ->avail.windows r,v= %2d, %2d\n", windows, windows);
            dprintfx(D_ALWAYS, "BF PR: inventory,          ::       ->memory    r,v0,v1= %s\n",
                     amountText(sw->memoryUsed).c_str());
        }
    }
    UiList<TopDog>::cursor_t tc = nullptr;
    for (TopDog* t = m->top_dogs.next(tc); t; t = m->top_dogs.next(tc))
        dprintfx(D_ALWAYS, "BF PR: inventory, TopDog=%s VS=V%d start=%d end=%d\n", idOf(t->step), t->virtualSpace,
                 static_cast<int>(t->startTime), static_cast<int>(t->expectedEndTime()));
    UiList<SchedWindowAllocation>::cursor_t wc = nullptr;
    for (SchedWindowAllocation* w = m->sched_windows.next(wc); w; w = m->sched_windows.next(wc)) {
        // A window is named after its step and starts when it starts; an allocation without a
        // window (or a window without a step) shows the current time and "No Name".
        time_t start = 0;
        if (!w->windowStartTime(start)) start = Clock::time();
        cmStep* s = w->windowStep();
        dprintfx(D_ALWAYS, "BF PR: inventory, SchedWindowAllocation=%s VS=V%d start=%d end=%d\n",
                 s ? s->id().c_str() : "No Name", w->virtualSpace, static_cast<int>(start),
                 static_cast<int>(w->expectedEndTime()));
    }
}

// Torus support must be both configured and active. Without a cluster object the answer is false
// and the torus part of the inventory is left out.
bool torusActive() {
    GnCluster* c = GnConfig::this_cluster;
    return c && c->torus_support && c->torus_active;
}

// Whether a step in this state holds its machines' counters.
bool holdsMachines(int state) {
    // printAnalysis counts only steps in these states when it recomputes a machine's counters. The
    // list has to match the states in which the counters are really held: a state missing here
    // would make every machine with such a step report a mismatch.
    switch (state) {
    case Step::PENDING:
    case Step::STARTING:
    case Step::RUNNING:
    case Step::COMPLETE_PENDING:
    case Step::REJECT_PENDING:
    case Step::REMOVE_PENDING:
    case Step::VACATE_PENDING:
    case Step::PREEMPT_PENDING:
    case Step::RESUME_PENDING: return true;
    default: return false;
    }
}

// Either direction of staging is enough. The answer decides whether the step's tasks are compared
// with the data staging counter or with the ordinary task counter.
bool stagingStep(cmStep* step) {
    StepVars* vars = step->stepVars();
    return vars && (vars->isSet(StepVars::DSTG_INBOUND) || vars->isSet(StepVars::DSTG_OUTBOUND));
}

void analysisLine(const char* counter, int computed, int real) {
    dprintfx(D_ALWAYS, "BF PR:   %s (computed, real) = (%d, %d)\n", counter, computed, real);
}

// The class records (class tree, key order), then the group and user records.
void printRecords(cmShared* process, const char* fn) {
    {
        // The inner block ends the hold on the class tree before the group and user trees are
        // walked, so no two of these leaf locks are held together here.
        LockedScope classes(process->classpath.lock, fn, "classpath", LockedScope::Read);
        SimpleVector<BT_Path::PList> own(0, 5);
        for (ClassRec* c = static_cast<ClassRec*>(process->classpath.path.locate_first(own)); c;
             c = static_cast<ClassRec*>(process->classpath.path.locate_next(own))) {
            dprintfx(D_ALWAYS, "BF PR: inventory, ClassRec ::name                      = [%s]\n", c->className());
            counterLine("steps_running   (r,v0,v1)", c->steps_running);
            counterLine("num_node_avail  (r,v0,v1)", c->avail_machines);
            counterLine("num_init_avail  (r,v0,v1)", c->avail_initiators);
            counterLine("cur_total_tasks (r,v0,v1)", c->cur_total_tasks);
        }
    }
    forEachRecordIn(cmShared::grouppath, fn, "grouppath", [](GroupRec* g) {
        dprintfx(D_ALWAYS, "BF PR: inventory, GroupRec ::name                      = [%s]\n", g->name);
        counterLine("steps_running   (r,v0,v1)", g->steps_running);
        counterLine("cur_total_tasks (r,v0,v1)", g->cur_total_tasks);
    });
    forEachRecordIn(cmShared::userpath, fn, "userpath", [](UserRec* u) {
        dprintfx(D_ALWAYS, "BF PR: inventory, UserRec  ::name                      = [%s]\n", u->name);
        counterLine("steps_running   (r,v0,v1)", u->steps_running);
        counterLine("cur_total_tasks (r,v0,v1)", u->cur_total_tasks);
    });
}

// The top dogs and reservation occurrences of the timeline's list, by index; other kinds and
// empty entries have no line.
void printAllocations(SimpleVector<ResourceAllocation*>& list) {
    for (int i = 0; i < list.size(); i++) {
        ResourceAllocation* a = list[i];
        // The top dog test comes first and the reservation test is tried only when it fails. The
        // index is printed with each line, so gaps in the numbers show where entries of other
        // kinds or empty ones lie.
        if (TopDog* t = allocationTopDog(a)) {
            dprintfx(D_ALWAYS,
                     "BF PR: inventory, TopDog in resource_allocation_list[%d]=%s (%s) VS=V%d start=%d end=%d\n", i,
                     idOf(t->step), Tracker::resourceAmountToString(t->usage, 0).c_str(), t->virtualSpace,
                     static_cast<int>(t->startTime), static_cast<int>(t->expectedEndTime()));
        } else if (ReservationAllocation* r = dynamic_cast<ReservationAllocation*>(a)) {
            dprintfx(
                D_ALWAYS,
                "BF PR: inventory, ReservationAllocation in resource_allocation_list[%d]=%s VS=V%d start=%d end=%d\n",
                i, r->reservation ? r->reservation->id.c_str() : "(null)", r->virtualSpace,
                static_cast<int>(r->getStartTime()), static_cast<int>(r->expectedEndTime()));
        }
    }
}

}  // namespace

// Writes the real value first and then one value for each virtual space. Width 1 pads each number
// to two places, and other widths give the compact form. For a real value of 3 and virtual values
// 1 and 0, width 1 gives " 3,  1,  0" and width 0 gives "3,1,0".
string PreemptResourcesTracker::resourceAmountToString(ResourceAmount<int>& amount, int width) {
    const bool narrow = width == 1;
    std::string out;
    appendf(out, narrow ? "%2d" : "%d", amount.getReal());
    // The number of columns follows the amount's own count of virtual spaces, so headings that
    // name just v0 and v1 may stand over more or fewer values.
    const int count = amount.vspaces.count;
    for (int p = 0; p < count; p++) appendf(out, narrow ? ", %2d" : ",%d", amount.getVirtual(p));
    return string(out.c_str());
}

// The form for wide unsigned amounts such as adapter memory. It has no width choice and always
// pads to at least two places: 12 with a virtual 5 gives "12,  5".
string PreemptResourcesTracker::resourceAmountToString(ResourceAmount<unsigned long long>& amount) {
    std::string out;
    appendf(out, "%2llu", amount.getReal());
    const int count = amount.vspaces.count;
    for (int p = 0; p < count; p++) appendf(out, ", %2llu", amount.getVirtual(p));
    return string(out.c_str());
}

// Dumps the whole bookkeeping in a fixed order: records, machines, cluster resources, torus
// hardware when active, virtual space times, and the timeline's allocations. The START line and
// the closing range line appear even without a process object, so a dump can be recognised as
// complete.
void PreemptResourcesTracker::printInventory() {
    static const char* const fn = "static void PreemptResourcesTracker::printInventory()";
    VirtualSpaces& vs = virtual_spaces();
    dprintfx(D_ALWAYS, "BF PR: inventory, START\n");
    // Without a process object there are no records, machines or timeline to show.
    if (cmShared* process = cmShared::thecm) {
        // "serverpath" is taken before "Update Queues", and both are held to the end of the block.
        // The tree locks and machine locks are taken inside them. Taking them the other way round
        // could deadlock with code that follows the manager's order.
        LockedScope machines(process->serverpath.lock, fn, "serverpath", LockedScope::Read);
        LockedScope queues(process->update_queues_lock, fn, "Update Queues", LockedScope::Read);
        printRecords(process, fn);
        forEachMachine(process, fn, printMachine);
        if (GnCluster* c = GnConfig::this_cluster) {
            forEachResource(c->resourceList(), [](GnResource* r) {
                dprintfx(D_ALWAYS, "BF PR: inventory, GnCluster::GNR->used (r,v0,v1), name = %s [%s]\n",
                         amountText(r->amount(0)).c_str(), r->name().c_str());
            });
        }
        if (torusActive()) printMesharaInventory();
        // Shows for each virtual space its time and the slot it maps to, which is needed to read
        // the V columns of the lines above and the VS=V numbers of those below.
        for (int i = 0; i < vs.count; i++)
            dprintfx(D_ALWAYS, "BF PR: inventory, V%d: TIME = %d vsMap[%d] = %d\n", i, vs.timeOf(i), i, vs.slot(i));
        printAllocations(process->resource_allocations);
    }
    dprintfx(D_ALWAYS, "BF PR: inventory, virtual space = V%d..%d\n", vs.first, vs.last);
}

namespace {

// A torus counter at width 0.
std::string torusCount(ResourceAmount<int>& a) { return std::string(Tracker::resourceAmountToString(a, 0).c_str()); }
const char* flag(bool on, const char* yes, const char* no) { return on ? yes : no; }
// Whether the counter is 0 in the real value and in V0.
bool clear(ResourceAmount<int>& a) { return a.getReal() == 0 && a.getVirtual(0) == 0; }

// The base partition's line and, when it is not drained and busy with small partitions, the
// line of its quarters and the lines of its node cards in use (with their I/O nodes when the
// node card is busy with small partitions).
void printBP(cmMhBP* bp) {
    // The summary line is printed for each base partition, idle ones included. The detail below it
    // depends on whether the partition is divided among small partitions.
    dprintfx(D_ALWAYS, "GN: MH: BP=%s(%s%s) SDB=%s ex=%s ru=%s PT=%s(%s)\n", bp->_id.c_str(),
             enum_to_string(bp->_state), flag(bp->drained, "; drained", ""), flag(bp->_sub_divided_busy, "Y", "N"),
             torusCount(bp->exclusive).c_str(), torusCount(bp->stepsRunning).c_str(), bp->_partition_id.c_str(),
             enum_to_string(bp->_partition_state));
    // A drained base partition, or one not busy with small partitions, has no quarter or node card
    // worth listing, so the summary line is all it gets.
    if (bp->drained || !bp->_sub_divided_busy) return;
    std::string quarters = "ru = ";
    // Relies on four quarters being present, and on the loop index being the same number as the
    // quarter's enum value, which supplies the name in brackets.
    for (int q = 0; q < 4; q++)
        quarters +=
            torusCount(bp->quarters[q]->stepsRunning) + "(" + enum_to_string(static_cast<mh_quarter_t>(q)) + ") ";
    dprintfx(D_ALWAYS, "GN: MH: BP=%s %s\n", bp->_id.c_str(), quarters.c_str());
    UiList<MhNodeCard>::cursor_t c = nullptr;
    for (MhNodeCard* e = bp->_node_card_list._list.next(c); e; e = bp->_node_card_list._list.next(c)) {
        cmMhNodeCard* nc = static_cast<cmMhNodeCard*>(e);
        // A node card is left out only when all four signs agree that it is idle: its own state,
        // its partition's state, and both counters at 0 in the real value and in V0. An amount
        // held only in a later virtual space does not bring the card back into the list.
        if (nc->_state == 0 && nc->_partition_state == 0 && clear(nc->exclusive) && clear(nc->stepsRunning)) continue;
        dprintfx(D_ALWAYS, "GN: MH: NC=%s(%s) SDB=%s ex=%s ru=%s PT=%s(%s) io=%d\n", nc->_full_name.c_str(),
                 enum_to_string(nc->_state), flag(nc->_sub_divided_busy, "Y", "N"), torusCount(nc->exclusive).c_str(),
                 torusCount(nc->stepsRunning).c_str(), nc->_partition_id.c_str(), enum_to_string(nc->_partition_state),
                 static_cast<int>(nc->ioNodes.size()));
        // The I/O nodes matter only when several small partitions share the node card; otherwise
        // the card's own line already names its partition.
        if (!nc->_sub_divided_busy) continue;
        for (cmMhIONode* io : nc->ioNodes)
            dprintfx(D_ALWAYS, "GN: MH: ION=%s ex=%s PT=%s(%s)\n", io->_full_name.c_str(),
                     torusCount(io->exclusive).c_str(), io->_partition_id.c_str(),
                     enum_to_string(io->_partition_state));
    }
}

}  // namespace

void PreemptResourcesTracker::printMesharaInventory() {
    cmShared* process = cmShared::thecm;
    // The torus machine is reached through the process's torus requirements, and the cast gives
    // null when these are of another type. That case and a missing process both end in the error
    // line below, before the partitions are listed.
    cmMhMachine* machine = process ? dynamic_cast<cmMhMachine*>(process->torusRequirements()) : nullptr;
    if (!machine) {
        dprintfx(D_ALWAYS, "MH: inventory ERROR: cm::thecm->mhMachine() is NULL!\n");
        return;
    }
    printMesharaPartitionInventory();
    UiList<MhBP>::cursor_t bc = nullptr;
    for (MhBP* b = machine->_bp_list._list.next(bc); b; b = machine->_bp_list._list.next(bc))
        printBP(static_cast<cmMhBP*>(b));
    UiList<MhSwitch>::cursor_t sc = nullptr;
    for (MhSwitch* sw = machine->_switch_list._list.next(sc); sw; sw = machine->_switch_list._list.next(sc)) {
        // Switches in state 0 are skipped along with their connections, which keeps the list to
        // those in use.
        if (sw->_state == 0) continue;
        dprintfx(D_ALWAYS, "GN: MH: Switch id=%s bp_id=%s state=%s dim=%s\n", sw->_id.c_str(), sw->_bp_id.c_str(),
                 enum_to_string(sw->_state), enum_to_string(sw->_dimension));
        UiList<MhPortConnection>::cursor_t pc = nullptr;
        // The connections are logged under D_TORUS while the switch line uses D_ALWAYS, so with
        // that flag off a switch appears without its connections. The wires below follow the same
        // rule.
        for (MhPortConnection* k = sw->_connection_list._list.next(pc); k; k = sw->_connection_list._list.next(pc))
            dprintfx(D_TORUS, "MH: inventory,    conn fromPort=%s toPort=%s partId=%s partState=%s\n",
                     enum_to_string(k->_from_port), enum_to_string(k->_to_port), k->_partition_id.c_str(),
                     enum_to_string(k->_partition_state));
    }
    UiList<MhWire>::cursor_t wc = nullptr;
    for (MhWire* e = machine->_wire_list._list.next(wc); e; e = machine->_wire_list._list.next(wc)) {
        cmMhWire* w = static_cast<cmMhWire*>(e);
        // A wire is skipped when its state, its partition's state and its exclusive counter in the
        // real value and V0 are all 0. One of them being set is enough to print it.
        if (w->_state == 0 && w->_partition_state == 0 && clear(w->exclusive)) continue;
        dprintfx(D_TORUS, "MH: WIRE=%s(%s) ex=%s PT=%s(%s)\n", w->_id.c_str(), enum_to_string(w->_state),
                 torusCount(w->exclusive).c_str(), w->_partition_id.c_str(), enum_to_string(w->_partition_state));
    }
}

void PreemptResourcesTracker::printMesharaPartitionInventory() {
    cmShared* process = cmShared::thecm;
    cmMhPartitionManager* manager = process ? process->mh_partition_manager : nullptr;
    // Returns without a message, unlike the torus machine check in the caller: having no partition
    // manager just means there are no partitions to list.
    if (!manager) return;
    for (auto it = manager->partitions.begin(); it != manager->partitions.end(); ++it) {
        cmMhPartition* p = *it;
        dprintfx(D_ALWAYS, "GN: MH: PT=%s(%s) ex=%s GN's=%s reusable=%s shape=%dx%dx%d sz=%d conn=%s\n", p->_id.c_str(),
                 enum_to_string(p->_state), torusCount(p->_exclusive).c_str(), flag(p->_owned, "T", "F"),
                 flag(p->isReusable(), "T", "F"), p->_shape.x, p->_shape.y, p->_shape.z, p->_size,
                 enum_to_string(p->_connection));
    }
}

// Recomputes each machine's running steps and tasks from the step tree and compares them with the
// real counters kept on the machine. It reports differences and corrects nothing. The whole step
// tree is walked once per machine, so the cost grows with machines times steps, and all the read
// locks are held for that time.
void PreemptResourcesTracker::printAnalysis() {
    static const char* const fn = "static void PreemptResourcesTracker::printAnalysis()";
    cmShared* process = cmShared::thecm;
    if (!process) return;
    // All three locks stay held until the end, so the steps and the counters are read from one
    // consistent moment. Releasing one between machines could produce mismatches that are nothing
    // but changes made in between.
    LockedScope machines(process->serverpath.lock, fn, "serverpath", LockedScope::Read);
    LockedScope queues(process->update_queues_lock, fn, "Update Queues", LockedScope::Read);
    LockedScope steps(process->global_steppath.lock, fn, "global_steppath", LockedScope::Read);
    forEachMachine(process, fn, [&](cmMachine* m) {
        int stepCount = 0, tasks = 0, dstgTasks = 0;
        forEachStep(process, [&](cmStep* s) {
            // Steps outside the holding states are ignored, and so are preempted ones whose
            // resources have been released: their state may still be in the list, but the counters
            // no longer include them.
            if (!holdsMachines(s->state_code) || s->preempted_resources_released) return;
            const bool staging = stagingStep(s);
            for_each_node_machine(s, [&](Node* node, cmMachine* on, NodeMachineUsage* usage) {
                if (on != m) return;
                // The count rises for each association of a node with this machine, not once per
                // step. A step with two nodes here, of 3 and 1 tasks, adds 2 to the step count and
                // 4 to the tasks. A staging step also counts as a step, but its tasks go to the
                // staging total.
                stepCount++;
                (staging ? dstgTasks : tasks) += tasksOn(node, usage);
            });
        });
        dprintfx(D_ALWAYS, "BF PR: Analysis for machine %s:\n", m->name().c_str());
        analysisLine("steps_running ", stepCount, m->steps_running.getReal());
        // The comparison uses the real value alone; virtual values are projections and are not
        // expected to agree with the present state of the steps.
        if (stepCount != m->steps_running.getReal()) dprintfx(D_ALWAYS, "BF PR: ERROR!!! steps_running mismatch!\n");
        analysisLine("tasks_running ", tasks, m->tasks_running.getReal());
        if (tasks != m->tasks_running.getReal()) dprintfx(D_ALWAYS, "BF PR: ERROR!!! tasks_running mismatch!\n");
        analysisLine("dstg_tasks_running ", dstgTasks, m->dstg_tasks_running.getReal());
        if (dstgTasks != m->dstg_tasks_running.getReal())
            dprintfx(D_ALWAYS, "BF PR: ERROR!!! dstg_tasks_running mismatch!\n");
        dprintfx(D_ALWAYS, "BF PR:   virtuallyPreemptedStepCount     = (%d)\n", m->virtuallyPreemptedStepCount);
    });
}

// Lists each step of the global tree with its role in the coordinator's records, its state and,
// when D_SCHED is on, its machines. The heading and the closing line are printed even when there
// is no process object.
void PreemptResourcesTracker::printGlobalStepPath() {
    static const char* const fn = "static void PreemptResourcesTracker::printGlobalStepPath()";
    cmShared* process = cmShared::thecm;
    dprintfx(D_ALWAYS, "BF PR: global_step_path:\n");
    if (process) {
        JobStartPreemptCollection* coordinator = JobStartPreemptCollection::theInstance();
        // The three locks follow the manager's order, with the coordinator's last. Holding them
        // together keeps a step from moving between the starting list and the pending set while
        // its role is looked up.
        LockedScope queues(process->update_queues_lock, fn, "Update Queues", LockedScope::Read);
        LockedScope steps(process->global_steppath.lock, fn, "global_steppath", LockedScope::Read);
        LockedScope records(coordinator->lock, fn, "JobStartPreemptCollection", LockedScope::Read);
        forEachStep(process, [&](cmStep* s) {
            // A step found in neither record keeps "r", whatever its state. The starting list is
            // searched first, so a step that stood in both would be shown as "s".
            const char* role = "r";
            if (coordinator->findStartingStep(s) != coordinator->startingList.end())
                role = "s";
            else if (coordinator->findPreemptPendingStep(s) != coordinator->preemptPendingSet.end())
                role = "p";
            dprintfx(D_ALWAYS, "BF PR:   - %s(%s) %s\n", s->id().c_str(), role, s->stateName());
            printMachineList(s);
        });
    }
    dprintfx(D_ALWAYS, "BF PR: end of global_step_path\n");
}

void PreemptResourcesTracker::printMachineList(cmStep* step) {
    // The flag is tested before the walk so that printGlobalStepPath does not go through the nodes
    // of every step just to have each line dropped. A null step prints nothing.
    if (!step || !dprintf_flag_is_set(D_SCHED)) return;
    dprintfx(D_SCHED, "BF PR: VR Machine List for %s\n", step->id().c_str());
    for_each_node_machine(step, [](Node* node, cmMachine* m, NodeMachineUsage* usage) {
        dprintfx(D_SCHED, "BF PR: VR    %s has %d tasks wind={%s}\n", m->name().c_str(), tasksOn(node, usage), "");
    });
}

void PreemptResourcesTracker::printVirtuallyPreemptedStepCounts() {
    static const char* const fn = "static void PreemptResourcesTracker::printVirtuallyPreemptedStepCounts()";
    cmShared* process = cmShared::thecm;
    if (!process) return;
    // The machine tree has to stay unchanged during the walk; each counter is then read under its
    // own machine's lock, which forEachMachine takes.
    LockedScope machines(process->serverpath.lock, fn, "serverpath", LockedScope::Read);
    forEachMachine(process, fn, [](cmMachine* m) {
        dprintfx(D_ALWAYS, "BF PR: %s->virtuallyPreemptedStepCount = %d\n", m->name().c_str(),
                 m->virtuallyPreemptedStepCount);
    });
}
