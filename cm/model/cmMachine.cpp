/*
 * Keeps the central manager's view of one machine: the steps and reservations on it, whether a
 * reservation may take it, whether its reported load, swap space or disk moved enough to matter,
 * and summaries of its hardware and classes. A new machine takes a number in the table of
 * cmShared, and its destructor clears that slot. The methods that change the step and reservation
 * trees do so between writeLockMachine and releaseMachine or the same semaphore calls. The list
 * summaries are built on first request and stay until cleanAllSummary drops them.
 */
#include "cm/model/cmMachine.h"

#include <algorithm>
#include <new>

#include "cm/model/ReservationAllocation.h"
#include "cm/model/cmShared.h"
#include "cm/model/cmCpuManager.h"
#include "cm/model/cmJob.h"
#include "cm/model/cmMachineGroup.h"
#include "cm/model/cmMcmManager.h"
#include "cm/model/cmPCoreManager.h"
#include "cm/model/cmReservation.h"
#include "cm/model/cmStep.h"
#include "config/Expr.h"
#include "config/GnCluster.h"
#include "config/GnConfig.h"
#include "config/ExprText.h"
#include "job/GnAggregateAdapter.h"
#include "job/GnMcm.h"
#include "job/GnPCore.h"
#include "job/GnResource.h"
#include "job/GnRunpolicy.h"
#include "job/GnSwitchAdapter.h"
#include "job/McmManager.h"
#include "job/Node.h"
#include "job/PCoreManager.h"
#include "job/VirtualSpaces.h"
#include "log/dprintf.h"
#include "log/gnexcept.h"
#include "model/ElementArray.h"
#include "util/cstr.h"

namespace {

const char* const kConstructor = "cmMachine constructor";
const char* const kAdapterChanged = "Boolean cmMachine::startdInfo(GnStream&)::AdapterState::changed(GnSwitchAdapter*)";

// Masks of the reservation lines: the null-reservation lines use the reservation category alone.
constexpr uint64_t kResNull = D_RESERVATION;
// Both bits are given, so these lines belong to two log categories, unlike those written with
// kResNull.
constexpr uint64_t kRes = D_RESERVATION | D_LIMITS;

// How far the swap space or the disk must grow before the machine counts as changed.
constexpr int64_t kSpaceChange = 5120;

// Whether `now` exceeds `before` by more than `limit`, without overflowing on extreme reports.
bool grewBy(int64_t now, int64_t before, int64_t limit) {
    // The first test makes the difference positive, and the unsigned subtraction holds it even
    // where a signed one would overflow, as with INT64_MAX against -1. The limit itself does not
    // count as growth: from 10000, a value of 15120 gives false and 15121 gives true.
    return now > before && static_cast<uint64_t>(now) - static_cast<uint64_t>(before) > static_cast<uint64_t>(limit);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Module summaries

GnMcmSummary::GnMcmSummary() : numCpus(-1) { dprintfx(D_FULLDEBUG, "new GnMcmSummary %p\n", static_cast<void*>(this)); }

// Written by hand for the log line, so a field added to the type has to be copied here as well, or
// push_back in getMcmMgrSummary would store records without it.
GnMcmSummary::GnMcmSummary(const GnMcmSummary& o) : numCpus(o.numCpus), ports(o.ports) {
    dprintfx(D_FULLDEBUG, "new GnMcmSummary %p from %p\n", static_cast<void*>(this), static_cast<const void*>(&o));
}

GnMcmSummary::~GnMcmSummary() { dprintfx(D_FULLDEBUG, "delete GnMcmSummary %p\n", static_cast<void*>(this)); }

// Orders by processor count first and by the port map only on a tie, which gives std::sort the
// strict ordering it needs. Records that are equal in both compare false either way round.
bool GnMcmSummary::operator<(const GnMcmSummary& o) const {
    if (numCpus != o.numCpus) return numCpus < o.numCpus;
    return ports < o.ports;
}

// ---------------------------------------------------------------------------------------------
// Construction

cmMachine::cmMachine()
    : consumable_cpus(0),
      startd_configtime_seen(0),
      startd_microsec_seen(0),
      loadavg(0),
      loadavg_adjustments(0),
      machprio(0),
      current_machprio(0),
      monitor_misses(0),
      steps_scheduled(AMOUNT_USED),
      tasks_running(AMOUNT_USED),
      dstg_tasks_running(AMOUNT_USED),
      exclusive_use(AMOUNT_USED),
      machine_marked(0),
      virtuallyPreemptedStepCount(0),
      reservation_use(AMOUNT_USED),
      last_max_jobs_scheduled(0),
      preempt_starters{0, 0, 0, 0},
      max_starters(0),
      dstg_max_starters(0),
      last_swap_space(0),
      last_disk(0),
      last_change_time(0),
      max_jobs_scheduled(-1),
      machine_index(-1),
      pending_steps(32, -1, 0, 0, 0, 0, 16, 16, step_compare),
      running_steps(32, -1, 0, 0, 0, 0, 16, 16, step_compare),
      runclasses(32, -1, 0, 0, 0, 0, 16, 16, runclass_name_compare),
      assigned_steps(32, -1, 0, 0, 0, 0, 16, 16, step_compare),
      schedd_steppath(step_compare),
      pending_steppath(&pending_steps),
      running_steppath(&running_steps),
      runclass_path(&runclasses),
      assigned_steppath(&assigned_steps),
      reservation_path(reservation_compare),
      RESprio(RESPRIO_NOT_PERMITTED),
      latest_end_time(0),
      already_reserved(0),
      machine_group(nullptr),
      pcore_sibling_count(-1) {
    // Replaces whatever the flags held, so a new machine starts with this one bit set and not
    // connected.
    cm_flags = INITIATOR_HOLD;
    // What the backfill fit reads to tell whether other steps hold the machine
    // (Scheduler::heldFor): a count of the unheld machines stands while neither moves.
    exclusive_use.watch();
    steps_running.watch();

    cmShared* c = cmShared::thecm;
    GN_ASSERT(c != nullptr);
    dprintfx(D_LOCK, " LOCK: Update MachineNumber lock requested for %s\n", kConstructor);
    // The lock covers reading the number, filling the slot and raising the number as one step.
    // Without it two machines made at once could take the same index and overwrite each other's
    // slot.
    c->machine_number_lock.p();
    dprintfx(D_LOCK, " LOCK: Update MachineNumber lock was acquired for %s\n", kConstructor);
    machine_index = c->MachineNumber;
    c->machine_by_number[machine_index] = this;
    c->MachineNumber++;
    c->machine_number_lock.v();
    dprintfx(D_LOCK, " LOCK: MachineNumber lock was released for %s\n", kConstructor);

    // Until a first report arrives the machine counts as down for both daemons;
    // prepareForReservationUse, for one, turns away a startd in the state "Down".
    schedd_state(SCHEDD_DOWN);
    set_startd_state(string("Down"));

    // Every machine made from now on gets the central manager's processor managers.
    CpuManager::registerAlloc(cmCpuManager::allocCpuMgr);
    // The registration is not tied to this object: repeating it for each machine just names the
    // same allocator again.
    McmManager::registerAlloc(cmMcmManager::allocMcmMgr);
}

cmMachine::~cmMachine() {
    // The processor managers go first, then the summaries, then the members.
    setCpuManager(nullptr);
    setMcmManager(nullptr);
    setPCoreManager(nullptr);
    // Also resets the text and the sibling count, and has to run while name() can still be read,
    // since the log lines use it.
    cleanAllSummary();

    // The machine owns its run classes.
    SimpleVector<BT_Path::PList> own(0, 5);
    // The first element is looked up afresh on each pass because the deletion changes the tree.
    // The record leaves the tree before it is freed, so the tree does not hold a pointer to freed
    // storage.
    while (RunClassRec* rc = static_cast<RunClassRec*>(runclass_path.locate_first(own))) {
        runclass_path.delete_element(own);
        delete rc;
    }
    // The empty body is intended: delete_first does the work, and the loop ends when it returns
    // null on an empty list. The next three lists are drained in the same way.
    while (unaccounted_recovery_steps_list.delete_first()) {
    }
    while (preemption_recovery_steps_list.delete_first()) {
    }
    while (top_dogs.delete_first()) {
    }
    while (sched_windows.delete_first()) {
    }

    // The table slot would otherwise keep pointing at a freed machine.
    cmShared* c = cmShared::thecm;
    if (c && machine_index >= 0) {
        c->machine_number_lock.p();
        // The slot is cleared only if it still points at this machine, so an entry that has since
        // been given to another one survives. The bound is checked first because the table is
        // indexed right after.
        if (machine_index < c->machine_by_number.size() && c->machine_by_number[machine_index] == this)
            c->machine_by_number[machine_index] = nullptr;
        c->machine_number_lock.v();
    }
}

// ---------------------------------------------------------------------------------------------
// The machine lock

void cmMachine::cmInit(string name) {
    dprintfx(D_FULLDEBUG, "Machine Number index is %d, adapter list size is %d\n", machine_index, adapterList().count);
    UiLink<GnAdapter>* c = nullptr;
    while (GnAdapter* a = adapterList().next(c))
        dprintfx(D_FULLDEBUG, "The adapter \"%s\" is in machine %s with type %s and isCurrent = %d\n",
                 a->adapterName().c_str(), name.c_str(), a->networkType().c_str(), a->isCurrent());
    // A machine without this resource gets 0. The total is cut to its low 32 bits before it
    // becomes an int.
    GnResource* r = resourceList().getResource(string("ConsumableCpus"), 0);
    consumable_cpus = r ? static_cast<int>(static_cast<uint32_t>(r->total())) : 0;
    cmShared::thecm->incMachineIndex(this);
}

// Takes the lock exclusively, where the scan line at the end of the code takes it shared with
// pr(). The caller's name is there for the lock log, and each return path after this call needs
// its own releaseMachine.
void cmMachine::writeLockMachine(const char* caller) {
    dprintfx(D_LOCK, "%s: Requesting lock for machine %s.\n", caller, name().c_str());
    contextSemaphore().p();
    dprintfx(D_LOCK, "%s: Acquired lock for machine %s.\n", caller, name().c_str());
}

void cmMachine::releaseMachine(const char* caller) {
    contextSemaphore().v();
    dprintfx(D_LOCK, "%s: Released lock for machine %s.\n", caller, name().c_str());
}

// Meant to be called with rising stages, with time in between for the memory to arrive. Stage 0
// asks for the machine's own fields, stage 1 reads some of those fields to ask for what they point
// at, and any other value asks for the state of the lock. The stages change nothing, so leaving
// one out costs speed and not correctness.
void cmMachine::prefetchForWalk(int stage) const {
    switch (stage) {
    case 0:
        __builtin_prefetch(this);
        __builtin_prefetch(&cm_flags);
        __builtin_prefetch(&runclasses);
        __builtin_prefetch(&runclass_path);
        __builtin_prefetch(&steps_running);
        __builtin_prefetch(&max_starters);
        return;
    case 1:
        for (const auto& place : runclass_places_)
            if (const void* p = place.load(std::memory_order_relaxed)) __builtin_prefetch(p);
        // This and the name's text are reached through the machine's own members, which is why
        // they wait for the second stage.
        prefetchLockObject();
        __builtin_prefetch(name().c_str());
        return;
    default: prefetchLockState(); return;
    }
}

// Records where the first places of the run class tree lie, for prefetchForWalk. It has to run
// again after the tree changes, as get_runclass does. Relaxed order is enough because the
// addresses serve as hints: a prefetch of a stale address does not fault.
void cmMachine::noteRunClasses() {
    const void* places[3];
    runclass_path.firstPlaces(places);
    for (int i = 0; i < 3; i++) runclass_places_[i].store(places[i], std::memory_order_relaxed);
}

// ---------------------------------------------------------------------------------------------
// Record operations

Element* cmMachine::fetch(GN_Specification spec) {
    // The list is built anew for each request, so it shows the reservations held at that moment;
    // other specifications go to the base class.
    if (spec == SPEC_RESERVATION_LIST) return Element::allocate_array(GN_STRING, build_reservation_list(), 1);
    return GnMachine::fetch(spec);
}

Element* cmMachine::fetch(const char* n) { return GnMachine::fetch(n); }

void cmMachine::initAdapters() { makeAdaptersCurrent(); }

Vector<string>* cmMachine::build_reservation_list() {
    Vector<string>* list = new Vector<string>(reservation_path.count(), 5);
    // A position list of its own keeps this walk from disturbing the one stored inside the path.
    BTreeManager<cmReservation, cmReservation>::PathList own(0, 5);
    BTreePath<cmReservation, cmReservation>& path = reservation_path.path;
    for (void* e = path.locate_first(own); e; e = path.locate_next(own))
        list->insert(static_cast<cmReservation*>(e)->id);
    return list;
}

// Answers with the id of the reservation that holds the machine in the given virtual space, or an
// empty string if none is found. Space 0 is looked up in the active reservations by machine name,
// later spaces in the list of resource allocations.
string cmMachine::getOverlapReservationID(int space) const {
    static const char* const fn = __PRETTY_FUNCTION__;
    cmShared* c = cmShared::thecm;
    if (space < 0 || !c) return string();

    if (space == 0) {
        // Now: the active reservation that lists the machine. Torus partitions are not asked.
        BTreeManager<cmReservation, cmReservation>& active = c->active_reservation_path;
        BTreeManager<cmReservation, cmReservation>::PathList own(0, 5);
        string id;
        gn_lock_read(active.lock, fn, "active_reservation_path.lock");
        // The test of id.empty() ends the outer walk, since the break below leaves only the loop
        // over nodes. A reservation whose id is itself empty would therefore not stop the search.
        for (void* e = active.path.locate_first(own); e && id.empty(); e = active.path.locate_next(own)) {
            cmReservation* r = static_cast<cmReservation*>(e);
            for (int i = 0; i < r->reserved_nodes.size(); i++)
                if (strcmpx(r->reserved_nodes[i].c_str(), name().c_str()) == 0) {
                    // The id is copied while the read lock is held, so the answer does not depend
                    // on the reservation staying in the tree after the release.
                    id = r->id;
                    break;
                }
        }
        gn_lock_release(active.lock, fn, "active_reservation_path.lock");
        return id;
    }

    // A later space: the caller has found the machine held there; the timeline says by whom.
    const SimpleVector<ResourceAllocation*>& list = c->resource_allocations;
    // With 4 virtual spaces and 3 allocations, space 3 is still looked up, while space 4 is
    // refused.
    if (space >= virtual_spaces().count || space > list.size() || list.size() == 0) return string();
    for (int i = 0; i < list.size(); i++) {
        // The list may hold allocations of other kinds; the cast gives null for them and they are
        // passed over. The first reservation found for the space wins.
        ReservationAllocation* ra = dynamic_cast<ReservationAllocation*>(list[i]);
        if (ra && ra->virtualSpace == space && ra->reservation) return ra->reservation->id;
    }
    return string();
}

// Tells whether a step in the assigned tree is bound to the reservation. The lock is held over the
// whole walk, and each of the three exits releases it after writing its log line.
bool cmMachine::runningBoundSteps(string reservation_id) {
    static const char* const fn = "Boolean cmMachine::runningBoundSteps(string)";
    writeLockMachine(fn);
    if (assigned_steps.count() == 0) {
        dprintfx(D_RESERVATION, "RES: cmMachine::runningBoundSteps: machine %s: There are no running steps on this machine.\n",
                 name().c_str());
        releaseMachine(fn);
        return false;
    }
    // Both sides go through cut_occurrence_id, so ids that differ only in the part it removes
    // count as the same reservation.
    const string wanted = cut_occurrence_id(reservation_id);
    SimpleVector<BT_Path::PList> own(0, 5);
    for (void* e = assigned_steppath.locate_first(own); e; e = assigned_steppath.locate_next(own)) {
        cmStep* s = static_cast<cmStep*>(e);
        if (strcmpx(cut_occurrence_id(s->reservation_id.get()).c_str(), wanted.c_str()) == 0) {
            dprintfx(D_RESERVATION, "RES: cmMachine::runningBoundSteps: Step %s bound to %s is running on machine %s.\n",
                     s->id().c_str(), reservation_id.c_str(), name().c_str());
            releaseMachine(fn);
            return true;
        }
    }
    dprintfx(D_RESERVATION, "RES: cmMachine::runningBoundSteps: No steps bound to %s is running on machine %s.\n",
             reservation_id.c_str(), name().c_str());
    releaseMachine(fn);
    return false;
}

// Checks the startd first and the steps second, so a machine whose startd cannot serve is refused
// without looking at its steps. Only a step that is bound to no reservation and cannot be
// preempted makes an otherwise usable machine unavailable.
RESAvailability cmMachine::prepareForReservationUse() {
    static const char* const fn = "RESAvailability cmMachine::prepareForReservationUse()";
    const char* n = name().c_str();
    if (startd_runs_here() == 0) {
        dprintfx(D_RESERVATION, "RES: %s: Startd is not configured to run on machine %s.\n", fn, n);
        return RES_STARTD_NOT_RUNNING;
    }
    const string& st = startd_state();
    if (st == "Down") {
        dprintfx(D_RESERVATION, "RES: %s: Startd is down on machine %s.\n", fn, n);
        return RES_STARTD_NOT_RUNNING;
    }
    if (st == "Suspend") {
        dprintfx(D_RESERVATION, "RES: %s: Startd is in suspend state on machine %s.\n", fn, n);
        return RES_STARTD_SUSPEND;
    }
    if (st == "Flush") {
        dprintfx(D_RESERVATION, "RES: %s: Startd is flushed on machine %s.\n", fn, n);
        return RES_STARTD_FLUSH;
    }
    if (st == "Drain") {
        dprintfx(D_RESERVATION, "RES: %s: Startd is draining or drained on machine %s.\n", fn, n);
        return RES_STARTD_DRAIN;
    }
    RESAvailability answer = RES_AVAILABLE;
    SimpleVector<BT_Path::PList> own(0, 5);
    for (void* e = assigned_steppath.locate_first(own); e; e = assigned_steppath.locate_next(own)) {
        cmStep* s = static_cast<cmStep*>(e);
        if (cmReservation* r = s->getReservation()) {
            // getReservation hands out a reference, which is given back at once because only the
            // fact that the step is bound matters here.
            r->rel_ref(fn);
            continue;
        }
        if (s->preemptable == 0) {
            dprintfx(D_RESERVATION, "RES: %s: Machine %s is running nonpreemptable step %s.\n", fn, n,
                     s->id().c_str());
            // The walk goes on after the first such step, so that the log names each step standing
            // in the way.
            answer = RES_NONPREEMPTABLE_STEPS;
        }
    }
    if (answer == RES_AVAILABLE)
        dprintfx(D_RESERVATION, "RES: %s: Machine %s is available for use by a reservation.\n", fn, n);
    return answer;
}

// Finds the latest expected end among the chosen steps. Steps ending at 100 and 300, the later one
// preemptable, give 300 for all assigned steps and 100 for the nonpreemptable ones. It takes no
// lock, because availableForReservation calls it with the machine lock already held.
int cmMachine::runningStepsEndtime(StepSubset subset, cmReservation* existing_res) {
    // The maximum is gathered in a member, so each call has to start again from 0; a result of 0
    // also stands for no step that counts.
    latest_end_time = 0;
    if (assigned_steps.count() == 0) {
        dprintfx(D_RESERVATION, "RES: cmMachine::runningStepsEndtime: machine %s: There are no running steps on this machine.\n",
                 name().c_str());
        return 0;
    }
    string own_id;
    if (existing_res) {
        dprintfx(D_RESERVATION, "RES: cmMachine::runningStepsEndtime: skip checking steps already bound to reservation %s\n",
                 existing_res->id.c_str());
        own_id = cut_occurrence_id(existing_res->id);
    }
    SimpleVector<BT_Path::PList> own(0, 5);
    for (void* e = assigned_steppath.locate_first(own); e; e = assigned_steppath.locate_next(own)) {
        cmStep* s = static_cast<cmStep*>(e);
        // Steps bound to the reservation being changed do not stand in its way. The null test
        // comes first, as own_id is empty without a reservation and would match unbound steps.
        if (existing_res && strcmpx(cut_occurrence_id(s->reservation_id.get()).c_str(), own_id.c_str()) == 0) {
            dprintfx(D_RESERVATION, "RES: cmMachine::runningStepsEndtime: skip checking step %s which is bound to this reservation %s.\n",
                     s->id().c_str(), existing_res->id.c_str());
            continue;
        }
        // In this subset a preemptable step is passed over, so its end time does not push the
        // result later.
        if (subset == NONPREEMPTABLE_STEPS && s->preemptable != 0) {
            dprintfx(D_RESERVATION, "RES: cmMachine::runningStepsEndtime: skip checking step %s which is preemptable.\n",
                     s->id().c_str());
            continue;
        }
        if (s->expected_end_time > latest_end_time) latest_end_time = s->expected_end_time;
    }
    dprintfx(D_RESERVATION, "RES: cmMachine::runningStepsEndtime: machine %s: subset = %d latest_end_time = %d\n",
             name().c_str(), static_cast<int>(subset), latest_end_time);
    return latest_end_time;
}

// Works through the answers in a fixed order: not permitted, already reserved, free for anyone,
// free for the administrator, steps still running. The start time is compared with the ends of the
// steps, while end_time appears only in the log; overlap with other reservations is read from
// reservation_use and not worked out from the two times.
RESPrio cmMachine::availableForReservation(int begin_time, int end_time, cmReservation* existing_res,
                                           RESPrio who_can_reserve) {
    static const char* const fn =
        "RESPrio cmMachine::availableForReservation(int, int, cmReservation*, RESPrio)";
    if (existing_res)
        dprintfx(D_RESERVATION, "RES: cmMachine::availableForReservation: existing_res=%s\n", existing_res->id.c_str());
    writeLockMachine(fn);
    // The refusal is set first, so a machine that does not permit reservations needs no further
    // assignment.
    RESprio = RESPRIO_NOT_PERMITTED;
    // Membership of the reservation being changed is a property of this evaluation: a mark
    // left by an earlier change request would sort the machine first for every later one.
    already_reserved = 0;
    if (!reservationPermitted()) {
        dprintfx(D_RESERVATION, "RES: cmMachine::availableForReservation: machine %s: reservation_permitted=False\n",
                 name().c_str());
    } else {
        // The bitmap is indexed by the machine number taken in the constructor, so the two have to
        // stay in step.
        if (existing_res && existing_res->reservation_bitmap.test(machine_index)) {
            dprintfx(D_RESERVATION, "RES: %s: machine %s is already reserved by reservation %s.\n", fn, name().c_str(),
                     existing_res->id.c_str());
            already_reserved = 1;
        }
        if (!reservation_use.testVirtual(1, 1)) {
            // The amount's text lists every space: it is made only for a log that shows it.
            if (dprintf_flag_is_set(D_RESERVATION))
                dprintfx(D_RESERVATION, "RES: cmMachine::availableForReservation: machine %s: Resource status: %s\n",
                         name().c_str(), string(reservation_use).c_str());
            dprintfx(D_RESERVATION,
                     "RES: cmMachine::availableForReservation: machine %s has overlap reservation in begin_time=%d "
                     "end_time=%d\n",
                     name().c_str(), begin_time, end_time);
            RESprio = RESPRIO_RESERVED;
        } else if (runningStepsEndtime(ALL_ASSIGNED_STEPS, existing_res) <= begin_time) {
            RESprio = RESPRIO_ANYONE;
        } else {
            const GnCluster* cluster = GnConfig::this_cluster;
            // Suppose the reservation begins at 200 and the steps end at 100 and 300, the later
            // one preemptable. The test above fails, as 300 is after 200; an administrator on a
            // cluster whose priority is "high" still gets the machine, because the nonpreemptable
            // steps end at 100. Anyone else falls through to RESPRIO_STEPS_RUNNING.
            if (who_can_reserve == RESPRIO_ADMIN && cluster && stricmp(cluster->reservation_priority.c_str(), "high") == 0 &&
                begin_time >= runningStepsEndtime(NONPREEMPTABLE_STEPS, existing_res)) {
                dprintfx(D_RESERVATION,
                         "RES: cmMachine::availableForReservation: machine %s: machine can be reserved by GN admin only.\n",
                         name().c_str());
                RESprio = RESPRIO_ADMIN;
            } else {
                dprintfx(D_RESERVATION,
                         "RES: cmMachine::availableForReservation: machine %s: the time period overlaps with running "
                         "steps.\n",
                         name().c_str());
                RESprio = RESPRIO_STEPS_RUNNING;
            }
        }
    }
    // Read into a local before the release, since a later evaluation may overwrite the member as
    // soon as the lock is free.
    const RESPrio result = static_cast<RESPrio>(RESprio);
    releaseMachine(fn);
    return result;
}

// A machine without a run policy counts as not exclusive.
bool cmMachine::isExclusive() const {
    const GnRunpolicy* policy = runpolicy();
    return policy && policy->isExclusive();
}

void cmMachine::set_connected(int on) {
    // Both branches touch this one bit and keep the other flags; any nonzero argument sets it.
    if (on) cm_flags |= SCHEDD_CONNECTED;
    else cm_flags &= ~static_cast<uint32_t>(SCHEDD_CONNECTED);
}

// The machine holds one reference on its group, so the old group is released and the new one
// referenced. A null argument just detaches the machine.
void cmMachine::setMachineGroup(cmMachineGroup* g) {
    static const char* const label = "void cmMachine::setMachineGroup(cmMachineGroup*)";
    // Without this return, setting the same group again could drop its last reference before a new
    // one is taken.
    if (g == machine_group) return;
    if (machine_group) machine_group->rel_ref(label);
    machine_group = g;
    if (g) g->get_ref(label);
}

// Compares the reported values with those kept at the last accepted change and returns 1 if one
// moved far enough. A caller that passes 1 gets 1 back and moves the kept values as well, even
// when nothing grew.
int cmMachine::update_from_context(int changed) {
    dprintfx(D_MACHREF, "Updating from context for %s\n", name().c_str());
    int result = changed;

    int64_t s = get_swap_space();
    // Only growth is tested. The base stays put until a change is accepted, so slow growth adds
    // up: from 10000, a report of 13000 does nothing, and 16000 then counts because it is 6000
    // above the base.
    if (grewBy(s, last_swap_space, kSpaceChange)) result = 1;
    int64_t d = get_disk();
    if (grewBy(d, last_disk, kSpaceChange)) result = 1;

    float now = static_cast<float>(get_load_average());
    float old = loadavg;
    double inc = cmShared::thecm->loadavg_increment;
    bool up = static_cast<double>(now - old) > inc;
    // A fall in load is ignored while adjustments are pending; a rise is not. With an increment of
    // 0.5, an old load of 2.0, a report of 1.0 and one adjustment pending, this call keeps 2.0,
    // and the same report on the next call is accepted.
    bool down = static_cast<double>(old - now) > inc && loadavg_adjustments == 0;
    if (up || down) {
        dprintfx(D_MACHREF, "Machine %s  loadavg = %5.2f, old loadavg = %5.2f, LoadAvgIncrement = %5.2f\n",
                 name().c_str(), static_cast<double>(now), static_cast<double>(old), inc);
        loadavg = now;
        result = 1;
    } else {
        dprintfx(D_MACHREF,
                 "Machine %s  loadavg = %5.2f, old loadavg = %5.2f, LoadAvgIncrement = %5.2f, NOT CHANGED\n",
                 name().c_str(), static_cast<double>(now), static_cast<double>(old), inc);
    }

    if (result == 1) {
        // The bases move together on an accepted change, also when only one value caused it, so
        // the next call measures from one common report.
        last_swap_space = s;
        last_disk = d;
        // While adjustments are pending the kept load stays as it is, unless a rise has already
        // replaced it above.
        if (loadavg_adjustments == 0) loadavg = now;
    }
    // Counted down once per call and after the tests, so the call that uses up the last adjustment
    // still ignores a fall.
    if (loadavg_adjustments > 0) loadavg_adjustments--;
    return result;
}

// Copies the reported status into this record without judging it. The setters fill the values that
// update_from_context reads, so that comparison sees this report only if it runs afterwards.
void cmMachine::update_status_from_startd(GnMachine* src) {
    set_cpus(src->get_cpus());
    set_disk(src->get_disk());
    set_load_average(src->get_load_average());
    set_real_memory(src->get_real_memory());
    set_swap_space(src->get_swap_space());
    set_keyboard_idle(src->get_keyboard_idle());
    set_tmp(src->get_tmp());
    set_startd_configtime(src->get_startd_configtime());
    set_startd_enteredstate(src->get_startd_enteredstate());
    set_startd_running(src->startd_running());
}

// Takes the values of the adapter before it is updated, so it has to be built ahead of the update
// and asked through changed() afterwards. It keeps a plain pointer to the machine, which must
// outlive it.
cmMachine::AdapterState::AdapterState(GnSwitchAdapter* a, cmMachine* m)
    : adapter_name(a->adapterName()), machine(m), window_count(a->windowCount()),
      window_connectivity(a->windowConnectivity()) {}

// The window count is tested first, and a difference there returns at once, so a change in both
// values is logged as a change of the count.
int cmMachine::AdapterState::changed(GnSwitchAdapter* current) {
    int count = current->windowCount();
    if (count != window_count) {
        dprintfx(D_SCHED, "%s: Adapter window count of %s on %s has changed from %d to %d\n", kAdapterChanged,
                 adapter_name.c_str(), machine->name().c_str(), window_count, count);
        return 1;
    }
    float connectivity = current->windowConnectivity();
    // An exact comparison with no tolerance: the smallest difference between the two floats counts
    // as a change.
    if (connectivity == window_connectivity) return 0;
    dprintfx(D_SCHED, "%s: Adapter window connectivity of %s on %s has changed from %f to %f\n", kAdapterChanged,
             adapter_name.c_str(), machine->name().c_str(), static_cast<double>(window_connectivity),
             static_cast<double>(connectivity));
    return 1;
}

// ---------------------------------------------------------------------------------------------
// Step trees

int cmMachine::enqueue(cmStep* step, BTreePath<cmStep, cmStep>& path, const char* caller, const char* form) {
    writeLockMachine(caller);
    int result = 0;
    // A failed lookup leaves in path.list the position the insertion uses. That list is part of
    // the shared path, so both calls have to stay under one hold of the lock.
    if (!path.locate_value(path.list, step)) result = path.insert_element(path.list, step) ? 1 : 0;
    // Given back before the loop, which locks the run machines one after another and may meet this
    // machine among them.
    releaseMachine(caller);

    // Every machine of the step knows it in its assigned-step tree, whatever this one found.
    for (int i = 0; i < step->run_mach_count; i++) {
        cmMachine* m = step->run_mach[i];
        const char* mname = m->name().c_str();
        // The form affects only the wording of the log; the work on the trees is the same for
        // pending and running steps.
        if (strcmpx(form, "enqueue_pending") == 0)
            dprintfx(D_LOCK, " LOCK: Requested lock for cm_machine[%d] for machine %s in cmMachine::enqueue_pending\n",
                     i, mname);
        else
            dprintfx(D_LOCK, " LOCK: Requested lock cm_machine[%d] for machine %s in cmMachine::enqueue_running\n", i,
                     mname);
        m->contextSemaphore().p();
        dprintfx(D_LOCK, " LOCK: Acquired lock for cm_machine[%d] for machine %s in cmMachine::%s\n", i, mname, form);
        // The lookup keeps a step that comes through both enqueue_pending and enqueue_running from
        // being entered twice, and its id is appended only along with a new entry.
        if (!m->assigned_steppath.locate_value(m->assigned_steppath.list, step)) {
            m->assigned_steppath.insert_element(m->assigned_steppath.list, step);
            m->append_step(step->id());
        }
        m->contextSemaphore().v();
        dprintfx(D_LOCK, " LOCK: Released lock for cm_machine[%d] for machine %s in cmMachine::%s\n\n", i, mname, form);
    }
    return result;
}

int cmMachine::enqueue_pending(cmStep* step) {
    // __PRETTY_FUNCTION__ is expanded here and not in enqueue, so the lock log names the method
    // that was called.
    return enqueue(step, pending_steppath, __PRETTY_FUNCTION__, "enqueue_pending");
}

int cmMachine::enqueue_running(cmStep* step) {
    return enqueue(step, running_steppath, __PRETTY_FUNCTION__, "enqueue_running");
}

// Undoes only the first part of enqueue: the step leaves the given tree and stays in the assigned
// trees. It returns 0 when the step was not in the tree.
int cmMachine::dequeue(cmStep* step, BTreePath<cmStep, cmStep>& path, const char* caller) {
    writeLockMachine(caller);
    int result = 0;
    // The lookup sets path.list to the step's position, and the deletion removes whatever stands
    // there, so nothing may come between the two.
    if (path.locate_value(path.list, step)) result = path.delete_element(path.list) ? 1 : 0;
    releaseMachine(caller);
    return result;
}

int cmMachine::dequeue_pending(cmStep* step) { return dequeue(step, pending_steppath, __PRETTY_FUNCTION__); }

int cmMachine::dequeue_running(cmStep* step) { return dequeue(step, running_steppath, __PRETTY_FUNCTION__); }

// The two extra pointers give this the same shape as add_verify_steps. They carry nothing here, so
// a value in either is treated as a wrong call.
void cmMachine::set_verify_on(cmStep* step, void* a, void* b) {
    if (!step || a || b) GN_EXCEPT("Invalid entry to set_verify_on (%p %p %p).", step, a, b);
    step->writeLock(__PRETTY_FUNCTION__, __LINE__);
    step->cm_flags |= cmStep::VERIFY;
    step->unLock(__PRETTY_FUNCTION__, __LINE__);
}

void cmMachine::set_verify_off(cmStep* step, void* a, void* b) {
    if (!step || a || b) GN_EXCEPT("Invalid entry to set_verify_off (%p %p %p).", step, a, b);
    step->writeLock(__PRETTY_FUNCTION__, __LINE__);
    step->cm_flags &= ~cmStep::VERIFY;
    step->unLock(__PRETTY_FUNCTION__, __LINE__);
}

// Collects marked steps into the vector passed as an untyped pointer, which has to be a
// SimpleVector of cmStep pointers, as the cast cannot check it.
void cmMachine::add_verify_steps(cmStep* step, void* out, void* b) {
    if (!step || !out || b) GN_EXCEPT("Invalid entry to add_verify_steps (%p %p %p).", step, out, b);
    step->writeLock(__PRETTY_FUNCTION__, __LINE__);
    if (step->cm_flags & cmStep::VERIFY) {
        static_cast<SimpleVector<cmStep*>*>(out)->insert(step);
        // Each collected step carries a reference, so it stays alive after its lock is released;
        // whoever empties the vector has to give these references back.
        step->get_ref(nullptr);
    }
    step->unLock(__PRETTY_FUNCTION__, __LINE__);
}

// Returns 0 when the machine meets the requirements or there are none, -9 when they are not met,
// and -8 when the text cannot be scanned or evaluated. Only the step's first node is asked.
int cmMachine::checkStepRequirements(cmStep* step) {
    UiLink<Node>* cur = nullptr;
    Node* first = step->nodes().next(cur);
    if (!first || first->requirements.empty()) return 0;

    // The user's text goes in as one parenthesised sub-expression of the statement, whole: a
    // text that is not one expression by itself is refused and cannot be evaluated.
    ExprText text;
    text.format("REQUIREMENTS = %s", first->requirements.c_str());
    dprintfx(D_SCHED, "requirement str %s \n", text.text());
    Expr* expr = text.scan();
    int value = 1;
    // A text that does not scan skips the evaluation and takes the same error value, so both
    // failures end in -8. The expression is freed before the result is judged, which covers each
    // return below.
    int rc = expr ? evaluate_bool(expr, &value, this, step, step->job()) : -1;
    free_expr(expr);
    if (rc < 0) return -8;
    // Only a value of exactly 1 counts as met.
    return value == 1 ? 0 : -9;
}

// Returns the machine's record for the class and makes one on first use. The record stays the
// machine's own: the destructor frees it, so callers must not.
RunClassRec* cmMachine::get_runclass(ClassRec* cls) {
    SimpleVector<BT_Path::PList> own(0, 5);
    RunClassRec* rc = static_cast<RunClassRec*>(runclass_path.locate_value(own, cls->name));
    if (rc) return rc;
    rc = new (std::nothrow) RunClassRec(cls);
    if (!rc) GN_EXCEPT("No storage for a runclass.");
    // Uses the position that the failed lookup left in own, so the two calls have to share that
    // list with no change to the tree in between.
    runclass_path.insert_element(own, rc);
    noteRunClasses();
    return rc;
}

// ---------------------------------------------------------------------------------------------
// Reservations

void cmMachine::addReservation(cmReservation* res) {
    static const char* const fn = "void cmMachine::addReservation(cmReservation*)";
    if (!res) {
        dprintfx(kResNull, "RES: cmMachine::addReservation: machine %s: cm_res==NULL\n", name().c_str());
        return;
    }
    writeLockMachine(fn);
    if (cmReservation* found = reservation_path.find(res)) {
        dprintfx(kRes,
                 "RES: ATTENTION: cmMachine::addReservation: reservation %s was already enqueued to "
                 "reservation_path of machine %s(%s).\n",
                 res->id.c_str(), name().c_str(), "OK");
        // The lookup came with a reference of its own, which must be given back or the reservation
        // would never be freed.
        found->rel_ref(fn);
    } else {
        int ok = reservation_path.do_enqueue(res, nullptr);
        dprintfx(kRes,
                 "RES: cmMachine::addReservation: reservation %s has been enqueued to reservation_path of machine "
                 "%s(%s).\n",
                 res->id.c_str(), name().c_str(), ok ? "OK" : "FAILED");
    }
    releaseMachine(fn);
}

// A reservation that is not in the tree is logged and otherwise ignored, so calling this twice
// does no harm to the tree.
void cmMachine::removeReservation(cmReservation* res) {
    static const char* const fn = "void cmMachine::removeReservation(cmReservation*)";
    if (!res) {
        dprintfx(kResNull, "RES: cmMachine::removeReservation: machine %s: cm_res==NULL\n", name().c_str());
        return;
    }
    writeLockMachine(fn);
    cmReservation* found = reservation_path.find(res);
    if (!found) {
        dprintfx(kRes,
                 "RES: ATTENTION: cmMachine::removeReservation: reservation %s is not enqueued to reservation_path "
                 "of machine %s.\n",
                 res->id.c_str(), name().c_str());
    } else {
        int ok = reservation_path.do_dequeue(res);
        // Written before the lookup's reference goes: it may be the reservation's last.
        dprintfx(kRes,
                 "RES: cmMachine::removeReservation: reservation %s has been dequeued from reservation_path of "
                 "machine %s(%s).\n",
                 res->id.c_str(), name().c_str(), ok ? "OK" : "FAILED");
        found->rel_ref(fn);
    }
    releaseMachine(fn);
}

// Takes the reservation out and enters it again under one hold of the lock, so others that take
// the lock do not see the machine without it. One that was not in the tree is simply entered.
void cmMachine::requeueReservation(cmReservation* res) {
    static const char* const fn = "void cmMachine::requeueReservation(cmReservation*)";
    if (!res) {
        dprintfx(kResNull, "RES: cmMachine::requeueReservation: machine %s: cm_res==NULL\n", name().c_str());
        return;
    }
    writeLockMachine(fn);
    cmReservation* found = reservation_path.do_find(res);
    if (found) {
        reservation_path.do_dequeue(res);
        dprintfx(kRes,
                 "RES: cmMachine::requeueReservation: reservation %s has been dequeued from reservation_path of "
                 "machine %s.\n",
                 res->id.c_str(), name().c_str());
    }
    reservation_path.do_enqueue(res, nullptr);
    dprintfx(kRes,
             "RES: cmMachine::requeueReservation: reservation %s has been enqueued to reservation_path of machine "
             "%s.\n",
             res->id.c_str(), name().c_str());
    // The lookup's reference is kept until the reservation is back in the tree, so taking it out
    // above cannot free it halfway.
    if (found) found->rel_ref(fn);
    releaseMachine(fn);
}

// ---------------------------------------------------------------------------------------------
// Summaries

namespace {
// Frees one summary and nulls its pointer; with its owner's name, logs it first.
template <class T>
void freeSummary(T*& p, const char* what, const char* machine, const char* owner) {
    // A summary that was never built is skipped. The pointer comes by reference so that the
    // caller's copy becomes null and the next getter builds a new summary.
    if (!p) return;
    if (machine) dprintfx(D_FULLDEBUG, "clean %s %p on %s %s\n", what, static_cast<void*>(p), owner, machine);
    delete p;
    p = nullptr;
}

// Allocates an empty summary into its pointer and writes the summary's heading.
template <class T>
T& newSummary(T*& p, const char* what, const char* machine) {
    // The pointer is stored while the summary is still empty, so from here on a getter takes it
    // for built; the getters therefore fill it before they return.
    p = new (std::nothrow) T();
    GN_ASSERT(p != nullptr);
    dprintfx(D_FULLDEBUG, "Summary %s on machine %s.\n", what, machine);
    return *p;
}

// One switch adapter counted on its network: ready or not ready.
void countSwitchAdapter(std::map<uint64_t, std::pair<int, int> >& networks, uint64_t netId, bool ready) {
    // A network seen for the first time starts at 0 and 0. Two ready adapters and one that is not,
    // all on network 7, end as the pair 2 and 1.
    std::pair<int, int>& counts = networks[netId];
    if (ready) counts.first++;
    else counts.second++;
}
}  // namespace

// Without a machine name the summaries are freed silently; with one, each is logged first.
void MachineSummaries::clear(const char* machine, const char* owner) {
    freeSummary(p_rlSummary, "ResourceListSummary", machine, owner);
    freeSummary(p_adpSummary, "AdapterSummary", machine, owner);
    freeSummary(p_mcmMgrSummary, "McmMgrSummary", machine, owner);
    freeSummary(p_flSummary, "FeatureListSummary", machine, owner);
    freeSummary(p_plSummary, "PoolListSummary", machine, owner);
    freeSummary(p_runclassSummary, "RunclassSummary", machine, owner);
}

const ResourceListSummary_t& cmMachine::getResourceListSummary() {
    // A built summary is returned as it stands, so a later change to the resources shows only
    // after cleanAllSummary.
    if (summaries.p_rlSummary) return *summaries.p_rlSummary;
    ResourceListSummary_t& sum = newSummary(summaries.p_rlSummary, "ResourceList", name().c_str());
    UiLink<GnResource>* cur = nullptr;
    for (GnResource* r = resourceList().getFirstResource(cur); r; r = resourceList().getNextResource(cur)) {
        // RDMA is left out: machines that differ only in it still summarise alike.
        if (strcmpx(r->name().c_str(), "RDMA") == 0) continue;
        // Keyed by name, so the order of the resource list does not matter; if a name came twice,
        // the later total would stand.
        sum[r->name()] = r->total();
        dprintfx(D_FULLDEBUG, "\t%s(%llu)\n", r->name().c_str(), static_cast<unsigned long long>(r->total()));
    }
    return sum;
}

const AdapterSummary_t& cmMachine::getAdapterSummary() {
    if (summaries.p_adpSummary) return *summaries.p_adpSummary;
    AdapterSummary_t& sum = newSummary(summaries.p_adpSummary, "Adapter", name().c_str());
    UiLink<GnAdapter>* cur = nullptr;
    for (GnAdapter* a = adapterList().next(cur); a; a = adapterList().next(cur)) {
        // An adapter that answers to the second type is listed by name even if it is also a switch
        // adapter, so this test has to stay ahead of the aggregate one.
        if (!a->isType(GN_ADAPTER_67) || a->isType(GN_ADAPTER_99)) {
            dprintfx(D_FULLDEBUG, "\tnonSwitchAdp/striped %s\n", a->adapterName().c_str());
            sum.names.push_back(a->adapterName());
        } else if (a->isType(GN_ADAPTER_95)) {
            GnAggregateAdapter* adpMgr = dynamic_cast<GnAggregateAdapter*>(a);
            GN_ASSERT(adpMgr != nullptr);
            // The counter holds a pointer to the map, so its counts land in the summary whether
            // traverse works on this object or on a copy.
            AdapterMgrSum count(&sum.networks, adpMgr);
            adpMgr->traverse(count);
        } else {
            GnSwitchAdapter* swa = dynamic_cast<GnSwitchAdapter*>(a);
            GN_ASSERT(swa != nullptr);
            dprintfx(D_FULLDEBUG, "\tgeneralSwitchFabric %s, netId = %llu, isReady = %c\n", swa->adapterName().c_str(),
                     static_cast<unsigned long long>(swa->networkId()), swa->isReady() ? 'T' : 'F');
            countSwitchAdapter(sum.networks, swa->networkId(), swa->isReady());
        }
    }
    // Sorted so that machines with the same adapters in a different order give equal summaries.
    std::sort(sum.names.begin(), sum.names.end());
    return sum;
}

const FeatureListSummary_t& cmMachine::getFeatureListSummary() {
    if (summaries.p_flSummary) return *summaries.p_flSummary;
    FeatureListSummary_t& sum = newSummary(summaries.p_flSummary, "FeatureList", name().c_str());
    const Vector<string>& features = get_feature_list();
    for (int i = 0; i < features.size(); i++) sum.push_back(features[i]);
    std::sort(sum.begin(), sum.end());
    return sum;
}

const RunclassSummary_t& cmMachine::getRunclassSummary() {
    if (summaries.p_runclassSummary) return *summaries.p_runclassSummary;
    RunclassSummary_t& sum = newSummary(summaries.p_runclassSummary, "Runclass", name().c_str());
    if (GnRunpolicy* policy = runpolicy()) {
        const SimpleVector<GnRunclass*>& classes = policy->runclasses();
        for (int i = 0; i < classes.size(); i++) {
            GnRunclass* rc = classes[i];
            GN_ASSERT(rc != nullptr);
            // Flags and initiators are kept together under the class name. Without a run policy
            // the summary is built all the same and stays empty.
            sum[rc->className] = std::make_pair(rc->flags, rc->initiators);
            dprintfx(D_FULLDEBUG, "\trunpolicy, <%s, %d, %d>\n", rc->className.c_str(), rc->flags, rc->initiators);
        }
    }
    return sum;
}

const string& cmMachine::getSTARTExpr() {
    // The run policy keeps START as the text the configuration reader formatted.
    GnRunpolicy* policy = runpolicy();
    // A missing policy or an empty expression clears the kept text at once. A text already copied
    // is not compared with the policy, so a changed expression shows up only after cleanAllSummary
    // has emptied it.
    if (!policy || policy->startExpr.empty()) start_expr_text = "";
    else if (start_expr_text.empty()) start_expr_text = policy->startExpr;
    return start_expr_text;
}

// Builds whatever is missing, so that later getters only return references. The last two calls
// have no test in front because they do their own checking or simply read the value again.
void cmMachine::doAllSummary() {
    if (!summaries.p_rlSummary) getResourceListSummary();
    if (!summaries.p_adpSummary) getAdapterSummary();
    if (!summaries.p_mcmMgrSummary) getMcmMgrSummary();
    if (!summaries.p_flSummary) getFeatureListSummary();
    if (!summaries.p_plSummary) getPoolListSummary();
    if (!summaries.p_runclassSummary) getRunclassSummary();
    getPCoreMgrSiblingCnt();
    getSTARTExpr();
}

// Has to be called after the machine's record changes, or the getters go on returning the old
// values. References they returned earlier to the list summaries are no longer valid afterwards.
void cmMachine::cleanAllSummary() {
    summaries.clear(name().c_str());
    pcore_sibling_count = -1;
    start_expr_text = "";
}

const PoolListSummary_t& cmMachine::getPoolListSummary() {
    if (summaries.p_plSummary) return *summaries.p_plSummary;
    PoolListSummary_t& sum = newSummary(summaries.p_plSummary, "PoolList", name().c_str());
    // The record keeps its pool numbers as texts.
    const Vector<string>& pools = get_pool_list();
    // Converted to numbers so that the sort below puts 9 before 10; as texts, "10" would come
    // first.
    for (int i = 0; i < pools.size(); i++) sum.push_back(atoix(pools[i].c_str()));
    std::sort(sum.begin(), sum.end());
    return sum;
}

const McmMgrSummary_t& cmMachine::getMcmMgrSummary() {
    if (summaries.p_mcmMgrSummary) return *summaries.p_mcmMgrSummary;
    McmMgrSummary_t& sum = newSummary(summaries.p_mcmMgrSummary, "McmMgr", name().c_str());
    if (McmManager* mgr = mcmManager()) {
        UiLink<GnMcm>* cur = nullptr;
        for (GnMcm* mcm = mgr->getFirstMCM(cur); mcm; mcm = mgr->getNextMCM(cur)) {
            GnMcmSummary rec;
            // The set bits of the processor mask give the count, in place of the -1 that a new
            // record starts with.
            rec.numCpus = mcm->cpus().ones();
            std::list<GnAggregateAdapter*> adapters = mcm->adapters();
            for (GnAggregateAdapter* swa : adapters) {
                GN_ASSERT(swa != nullptr);
                uint64_t netId = swa->networkId();
                // A network's first port starts from 0 and becomes 1, so two adapters on network 7
                // and one on network 8 leave the counts 2 and 1.
                int n = ++rec.ports[netId];
                dprintfx(D_FULLDEBUG, "\tGnMcmSummary m1 <numCpus, netId, numPorts> = <%d, %llu, %d>, adpName = %s\n",
                         rec.numCpus, static_cast<unsigned long long>(netId), n, swa->adapterName().c_str());
            }
            sum.push_back(rec);
        }
    }
    // Uses the ordering of GnMcmSummary, so the order in which the manager lists its modules does
    // not show in the summary.
    std::sort(sum.begin(), sum.end());
    return sum;
}

// Read from the manager on each call, not kept like the list summaries; -1 stands for a machine
// without one. The reference leads to the member, so a later call or cleanAllSummary changes what
// the caller sees.
int& cmMachine::getPCoreMgrSiblingCnt() {
    PCoreManager* mgr = pcoreManager();
    pcore_sibling_count = mgr ? mgr->threadsPerCore() : -1;
    return pcore_sibling_count;
}

// Called for each adapter that the aggregate's traverse visits. The manager is used only for the
// log and may be null, while the map must be set.
int AdapterMgrSum::operator()(GnSwitchAdapter* adapter) {
    uint64_t netId = adapter->networkId();
    bool ready = adapter->isReady();
    dprintfx(D_FULLDEBUG, "\taggFabric %s->%s, netId = %llu, isReady = %c\n",
             manager ? manager->adapterName().c_str() : "", adapter->adapterName().c_str(),
             static_cast<unsigned long long>(netId), ready ? 'T' : 'F');
    countSwitchAdapter(*networks, netId, ready);
    return 1;
}

void BTreeScanLine<cmMachine, cmMachine>::print(cmMachine* m) {
    const char* n = m->name().c_str();
    dprintfx(D_LOCK, " LOCK: Requested shared lock for cmMachine for machine %s in print_contents\n", n);
    // The shared lock lets other readers in and keeps writers out, so the priority and the load
    // printed together belong to the same moment.
    m->contextSemaphore().pr();
    dprintfx(D_LOCK, " LOCK: Acquired shared lock for cmMachine for machine %s in print_contents\n", n);
    dprintfx(D_ALWAYS, "\t\tmachine %s   priority=%f   loadavg=%f\n", n, static_cast<double>(m->machprio),
             static_cast<double>(m->loadavg));
    m->contextSemaphore().v();
    dprintfx(D_LOCK, " LOCK: Released shared lock for cmMachine for machine %s in print_contents\n\n", n);
}
