// cmMachine: the execution daemon's machine report. The report is two routed elements: the
// machine's machine-group instance record, then the machine record, decoded into this machine.
//
// Lock order: "serverpath" (read), the machine's lock (write), then briefly a machine group's
// lock; "global_reservation_path" (read) and the dispatch event's lock are taken alone inside
// them. The collected reservations are linked and the machine regrouped after every lock is
// released.
//
// Resource units: consumable memory resources count bytes, while the report gives memory in MB,
// swap space in KB and large pages as a page size in bytes times a page count; the
// reconciliation converts to bytes before it compares.

#include <climits>
#include <ctime>
#include <memory>
#include <vector>

#include "cm/model/RunClassRec.h"
#include "cm/model/cmShared.h"
#include "cm/model/cmFairShare.h"
#include "cm/model/cmMachine.h"
#include "cm/model/cmMachineGroup.h"
#include "cm/model/cmReservation.h"
#include "cm/model/cmStep.h"
#include "config/GnCluster.h"
#include "config/GnConfig.h"
#include "job/GnMachineGroup.h"
#include "job/GnMachineGroupInstance.h"
#include "job/GnResource.h"
#include "job/GnResourceList.h"
#include "job/GnRunclass.h"
#include "job/GnRunpolicy.h"
#include "job/GnSwitchAdapter.h"
#include "log/dprintf.h"
#include "log/gnexcept.h"
#include "stream/GnStream.h"
#include "trans/MachineQueue.h"

namespace {

// Both strings name the caller in lock calls and in get_ref/rel_ref pairs, so a reference is given
// back under the same name it was taken with.
const char* const kReport = "int cmMachine::startdInfo(GnStream&)";
const char* const kInstance = "int cmMachine::receive_machine_group_instance(GnStream&)";
constexpr uint64_t kInstanceMoves = 0x30000;
constexpr int64_t kMB = 1 << 20;

// Does nothing when the process has no shared object yet.
void informScheduler(cmMachine* m) {
    if (cmShared::thecm) cmShared::thecm->informScheduler(m);
}

// a * b, held at the int64 range instead of overflowing on an extreme report.
int64_t timesClamped(int64_t a, int64_t b) {
    int64_t out = 0;
    // The builtin returns true when the exact product does not fit. A zero operand never
    // overflows, so comparing the signs of a and b is enough to pick the end of the range.
    if (__builtin_mul_overflow(a, b, &out)) return (a < 0) != (b < 0) ? INT64_MIN : INT64_MAX;
    return out;
}

// A sum can only overflow when both operands have the same sign, so the sign of b alone picks the
// end: INT64_MAX + 1 gives INT64_MAX.
int64_t plusClamped(int64_t a, int64_t b) {
    int64_t out = 0;
    if (__builtin_add_overflow(a, b, &out)) return b < 0 ? INT64_MIN : INT64_MAX;
    return out;
}

// Adds the bit and leaves the resource's other flags as they are.
void markChanged(GnResource* r) { r->setFlags(r->flags() | 0x1); }

// The resource of that name when it exists.
GnResource* resourceOf(cmMachine* m, const char* name) { return m->resourceList().getResource(string(name), 0); }

// A memory resource may offer no more than the machine reports: lowers it to `reported`.
void lowerTo(GnResource* r, int64_t reported, const char* line) {
    int64_t initial = static_cast<int64_t>(r->initialTotal());
    // Works downwards only: an equal or larger report leaves the resource untouched and unmarked.
    // With 2147483648 initially and 1073741824 reported, the initial becomes 1073741824, and a
    // later, larger report does not raise it again here. The format in `line` must take two long
    // long values, the old one first.
    if (reported >= initial) return;
    dprintfx(D_FULLDEBUG, line, static_cast<long long>(initial), static_cast<long long>(reported));
    r->initial(static_cast<uint64_t>(reported));
    markChanged(r);
}

// Takes one step off a recovery list, giving back the list's reference.
bool takeOff(UiList<Step>& list, Step* s) {
    // A step that is not on the list returns false and keeps its references. After a true return
    // the caller may use the step only if something else still holds it.
    UiList<Step>::cursor_t c = nullptr;
    if (!list.delete_elem(s, c)) return false;
    s->rel_ref(nullptr);
    return true;
}

// Compares pointers, not step ids, and walks the list from its head.
bool isOn(UiList<Step>& list, Step* s) {
    UiList<Step>::cursor_t c = nullptr;
    for (Step* x = list.next(c); x; x = list.next(c))
        if (x == s) return true;
    return false;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// The machine-group instance

int cmMachine::receive_machine_group_instance(GnStream& stream) {
    // The references that come with the current instance and the group are given back at the end
    // of this method, so both stay usable even after the machine has left the instance.
    GnMachineGroupInstance* current = get_machine_group_instance();
    GnMachineGroup* group = get_machine_group();
    if (!group) {
        assign_machine_group();
        group = get_machine_group();
    }
    // Everything below dereferences the group, so a machine that still has none after the
    // assignment cannot go on.
    if (!group) {
        if (current) current->rel_ref(kInstance);
        GN_EXCEPT("Machine %s has a NULL machine group.\n", name().c_str());
    }

    // The report is decoded into a copy, because other machines may belong to the current instance
    // and must not see this machine's values. The copy starts from the current values when there
    // are any.
    GnMachineGroupInstance* fresh = current ? new GnMachineGroupInstance(*current) : new GnMachineGroupInstance;
    fresh->get_ref(kInstance);
    GnMachineGroupInstance* similar = nullptr;

    stream.decode();
    Element* into = fresh;
    int rc = Element::route_decode(stream, into);
    // On failure the machine stays in its current instance, and the zero result makes startdInfo
    // skip the machine record that would follow.
    if (!rc) {
        dprintfx(D_ALWAYS, "Cannot receive GnMachineGroupInstance update info from startd at %s\n", name().c_str());
        fresh->rel_ref(kInstance);
        fresh = nullptr;
    } else {
        // When the decoded values still match the current instance the copy is dropped, and with
        // `fresh` null the whole move below is skipped.
        if (current) {
            gn_lock_read(current->objectLock(), kInstance, current->name().c_str());
            if (current->similar_machine_group_instance(fresh)) {
                fresh->rel_ref(kInstance);
                fresh = nullptr;
            }
            gn_lock_release(current->objectLock(), kInstance, current->name().c_str());
        }
        if (fresh) {
            // An instance the group already has is preferred to a new one, so machines with
            // similar reports share one. From here on exactly one of `fresh` and `similar` is set,
            // and that is the one the machine joins.
            similar = group->find_similar_machine_group_instance(fresh);
            if (similar) {
                fresh->rel_ref(kInstance);
                fresh = nullptr;
            }
            if (current) {
                dprintfx(kInstanceMoves, "%s: removing machine %s from cur_mgi %s.\n", kInstance, name().c_str(),
                         current->name().c_str());
                // The machine's own pointer is cleared before it is taken out of the instance. The
                // last machine to leave also removes the instance from the group; `current` itself
                // lives on through the reference held here.
                set_machine_group_instance(nullptr);
                current->delete_machine(this);
                if (current->size() == 0) group->delete_machine_group_instance(current->name());
            }
            if (fresh) {
                string instance_name;
                // The instance needs its generated name before it enters the group, since the
                // group removes instances by name.
                group->generate_machine_group_instance_name(instance_name);
                fresh->setName(instance_name);
                dprintfx(kInstanceMoves, "%s: adding machine %s to new_mgi %s.\n", kInstance, name().c_str(),
                         fresh->name().c_str());
                group->add_machine_group_instance(fresh);
                set_machine_group_instance(fresh);
                fresh->add_machine(this);
            } else {
                dprintfx(kInstanceMoves, "%s: adding machine %s to similar_mgi %s.\n", kInstance, name().c_str(),
                         similar->name().c_str());
                set_machine_group_instance(similar);
                similar->add_machine(this);
            }
        }
    }

    // Only this call's references go here. A pointer that is null by now was either never set or
    // already released on the path that cleared it.
    if (fresh) fresh->rel_ref(kInstance);
    if (current) current->rel_ref(kInstance);
    if (similar) similar->rel_ref(kInstance);
    group->rel_ref(kInstance);
    return rc;
}

// ---------------------------------------------------------------------------------------------
// The report

namespace {

// Needs an exact match of the whole name; an empty list names no machine.
bool names(const Vector<string>& nodes, const string& name) {
    for (int i = 0; i < nodes.size(); i++)
        if (nodes[i] == name) return true;
    return false;
}

// The first report after the restart: the reservations that name the machine (each with a
// reference for the caller), and the current occurrences of recurring ones that name it
// (`occurrences`, likewise), to take it in; the recovery lists charged and emptied, the
// processors counted. A reservation taken back after the restart whose machines are its own
// now (set up or active) holds this one from here on: it is marked reserved before the report's
// machine lock goes, so that no pass finds it free first.
void firstReport(cmMachine* m, std::vector<cmReservation*>& reservations, std::vector<cmReservation*>& occurrences) {
    cmShared* process = cmShared::thecm;
    if (process) {
        // One time for the whole pass, so that all occurrences are judged at the same moment.
        const time_t now = time(nullptr);
        gn_lock_read(process->global_reservation_path.lock, kReport, "global_reservation_path.lock");
        BTreeManager<cmReservation, string>::PathList pl;
        auto& path = process->global_reservation_path.path;
        for (auto* r = static_cast<cmReservation*>(path.locate_first(pl)); r;
             r = static_cast<cmReservation*>(path.locate_next(pl))) {
            // The reference is taken while the path lock is held; it keeps the reservation valid
            // until startdInfo links it after the locks are gone.
            if (names(r->reserved_nodes, m->name())) {
                r->get_ref(kReport);
                reservations.push_back(r);
            }
            cmReservation* occ = r->currentOccurrence();
            // An occurrence with mh_partition set is neither collected nor allowed to mark the
            // machine reserved.
            if (!occ || occ->mh_partition || !names(occ->reserved_nodes, m->name())) continue;
            // The current occurrence can be the reservation itself, which is already in
            // `reservations`; collecting it again would add the machine to it twice.
            if (occ != r) {
                occ->get_ref(kReport);
                occurrences.push_back(occ);
            }
            // An occurrence that does not hold its machines yet is still linked later, but leaves
            // the machine unmarked.
            if (!occ->holdsMachinesAt(now)) continue;
            // Sets the value instead of adding to it, so a second holding reservation leaves it at
            // 1.
            m->reservation_use.setReal(1);
            dprintfx(D_RESERVATION, "RES: Machine %s is reserved again for reservation %s in %s state.\n",
                     m->name().c_str(), occ->id.c_str(), reservation_state(occ->state));
        }
        gn_lock_release(process->global_reservation_path.lock, kReport, "global_reservation_path.lock");
    }

    // Each round starts again at the head with a null cursor, because the body removes the step it
    // has just handled. The loop ends when the list is empty.
    for (;;) {
        UiList<Step>::cursor_t first = nullptr;
        Step* s = m->unaccounted_recovery_steps_list.next(first);
        if (!s) break;
        auto* step = dynamic_cast<cmStep*>(s);
        // Has to be asked before the step is taken off the preemption list, since
        // recoverUsageOnMachine needs the answer.
        bool preempted = isOn(m->preemption_recovery_steps_list, s);
        // Only the steps that wait on this machine have their windows rebuilt here: a step
        // listed for another reason rebuilds its own windows, and a second pass would count
        // them twice.
        if (step) step->recoverUsageOnMachine(m, preempted);
        // The preemption list's reference goes first; the step is still held by the unaccounted
        // list, so its id can be logged once more below.
        if (preempted) {
            dprintfx(D_FULLDEBUG, "Removing step %s from preemption_recovery_steps_list.\n", s->id().c_str());
            takeOff(m->preemption_recovery_steps_list, s);
        }
        dprintfx(D_FULLDEBUG, "Removing step %s from unaccounted_recovery_steps_list.\n", s->id().c_str());
        takeOff(m->unaccounted_recovery_steps_list, s);
    }

    // startdInfo calls this function only while the flag is clear, so later reports do not add the
    // processors to the fair share again.
    m->cm_flags |= cmMachine::STARTD_REPORTED;
    cmFairShare::addProcessors(m->get_cpus(), m->name(), kReport);
}

// Consumable resources against what the daemon reported.
void reconcileConsumables(cmMachine* m) {
    GnResource* cpus = resourceOf(m, "ConsumableCpus");
    // This part runs whether or not the cluster enforces resources; only what follows the next
    // return depends on enforcement.
    if (m->consumableCpusAll() && cpus && (cpus->flags() & 0x2)) {
        int n = m->get_cpus();
        int initial = static_cast<int>(static_cast<uint32_t>(cpus->initialTotal()));
        dprintfx(D_FULLDEBUG,
                 "KWG(startdInfo): The ALL reserved word was specified. Setting initial resource value for "
                 "ConsumableCpus to %d.\n",
                 n);
        dprintfx(D_FULLDEBUG, "KWG(startdInfo): ConsumableCpus(ALL) initial value= %d , Startd Reported value =%d \n",
                 initial, n);
        // The scheduler hears only of a real difference, while the resource is set and marked on
        // every report.
        if (n != initial) informScheduler(m);
        cpus->initial(static_cast<uint64_t>(static_cast<int64_t>(n)));
        markChanged(cpus);
        // Keeps the limit used below in step. With 16 CPUs reported, the resource and
        // consumable_cpus both become 16, the minimum below is 16 too, and no second reset
        // follows.
        m->consumable_cpus = n;
    }

    const GnCluster* c = GnConfig::this_cluster;
    if (!c || !c->kwg_enablement || !m->enforceResources()) return;

    if (c->enforce_cpus && cpus) {
        // Unlike the memory resources, CPUs can go up again. With consumable_cpus at 12 and 8
        // reported, the resource drops to 8; when 16 are reported later, the minimum is 12 and it
        // returns to 12.
        uint32_t want = std::min(static_cast<uint32_t>(m->consumable_cpus), static_cast<uint32_t>(m->get_cpus()));
        uint32_t initial = static_cast<uint32_t>(cpus->initialTotal());
        if (want != initial) {
            dprintfx(D_FULLDEBUG,
                     "KWG(startdInfo): ConsumableCpus current value %d is different with the actual available value "
                     "Startd reported. Resetting to %d.\n",
                     static_cast<int>(initial), static_cast<int>(want));
            informScheduler(m);
            cpus->initial(want);
            markChanged(cpus);
        }
    }

    // Serves both memory checks below: 4096 MB become 4294967296 bytes.
    const int64_t total_real = timesClamped(m->get_total_real_memory(), kMB);
    if (c->enforce_memory)
        if (GnResource* r = resourceOf(m, "ConsumableMemory")) {
            // The cluster setting chooses which of the two reported memory figures is the ceiling.
            int64_t memory = c->enforce_total_real_memory ? total_real : timesClamped(m->get_real_memory(), kMB);
            lowerTo(r, memory,
                    "KWG(startdInfo): ConsumableMemory initial value %lld is greater than Startd reported value. "
                    "Resetting to %lld.\n");
        }

    if (c->enforce_vmemory)
        if (GnResource* r = resourceOf(m, "ConsumableVirtualMemory")) {
            int64_t vmem = total_real;
            // Without swap space the ceiling is real memory alone. Otherwise 4096 MB of memory and
            // 2097152 KB of swap give 4294967296 + 2147483648 = 6442450944 bytes.
            if (m->get_swap_space() < 1) {
                dprintfx(D_FULLDEBUG, "KWG(startdInfo): total real memory+large page(%lld)\n",
                         static_cast<long long>(total_real));
            } else {
                int64_t swap = timesClamped(m->get_swap_space(), 1024);
                vmem = plusClamped(total_real, swap);
                dprintfx(D_FULLDEBUG, "KWG(startdInfo): total real memory+large page(%lld) swap space(%lld) \n",
                         static_cast<long long>(total_real), static_cast<long long>(swap));
            }
            dprintfx(D_FULLDEBUG, "KWG(startdInfo): ConsumableVirtualMemory initial_vmemory=%lld, max consumable vmem=%lld \n",
                     static_cast<long long>(r->initialTotal()), static_cast<long long>(vmem));
            lowerTo(r, vmem,
                    "KWG(startdInfo): ConsumableVirtualMemory initial value %lld is greater than Startd reported "
                    "value.  Resetting to %lld.\n");
        }

    if (c->enforce_large_page)
        if (GnResource* r = resourceOf(m, "ConsumableLargePageMemory")) {
            // The page size is already in bytes: 64 pages of 16777216 bytes give 1073741824. A
            // report of no pages gives 0 and lowers the resource to 0.
            int64_t lpmem = timesClamped(m->get_large_page_size(), m->get_large_page_count());
            dprintfx(D_FULLDEBUG,
                     "KWG(startdInfo): ConsumableLargePageMemory initial lpmemory=%lld, max consumable lpmem=%lld \n",
                     static_cast<long long>(r->initialTotal()), static_cast<long long>(lpmem));
            lowerTo(r, lpmem,
                    "KWG(startdInfo): ConsumableLargePageMemory initial value %lld is greater than Startd reported "
                    "value.  Resetting to %lld.\n");
        }
}

}  // namespace

// The group's lock is held for the one call only, which keeps it the innermost lock. A machine
// without a group has nowhere to be pending and is skipped.
void cmMachine::setPendingInGroup(const char* caller) {
    cmMachineGroup* g = machine_group;
    if (!g) return;
    dprintfx(D_LOCK, "%s: Requesting lock for machine group %p.\n", caller, static_cast<void*>(g));
    g->lock.p();
    dprintfx(D_LOCK, "%s: Acquired lock for machine group %p.\n", caller, static_cast<void*>(g));
    g->setPending(this);
    g->lock.v();
    dprintfx(D_LOCK, "%s: Released lock for machine group %p.\n", caller, static_cast<void*>(g));
}

// Returns 0 when either element cannot be decoded. The values that the decode overwrites are saved
// first, compared or restored afterwards, and everything that follows from a change is done before
// the machine's lock is released.
int cmMachine::startdInfo(GnStream& stream) {
    cmShared* process = cmShared::thecm;
    dprintfx(0x20000020000ULL, "STARTD update for \"%s\"\n", name().c_str());
    gn_lock_read(process->serverpath.lock, kReport, "serverpath");

    std::vector<cmReservation*> reservations, occurrences;
    // Must come first, as the instance precedes the machine record in the stream. It runs before
    // the machine's write lock is taken.
    int rc = receive_machine_group_instance(stream);
    if (rc) {
        writeLockMachine(kReport);
        setPendingInGroup(kReport);

        // Only a machine not yet marked available asks for its jobs. Clearing the first flag keeps
        // the request from being queued again by the next report; the second one sends this same
        // report through check_initiators below.
        if (!(cm_flags & STARTD_AVAILABLE) && (cm_flags & VERIFY_JOBS_NEEDED)) {
            startdQueue()->enqueue(process->newVerifyJobs(), this);
            cm_flags &= ~static_cast<uint32_t>(VERIFY_JOBS_NEEDED);
            cm_flags |= JOBS_UNVERIFIED;
        }

        // The switch adapters as they are before the decode.
        std::vector<std::unique_ptr<AdapterState> > adapters;
        UiList<GnAdapter>::cursor_t ac = nullptr;
        for (GnAdapter* a = adapterList().next(ac); a; a = adapterList().next(ac)) {
            // Other adapters leave a null entry, which the comparison below skips.
            auto* sw = a->isType(GN_ADAPTER_67) ? dynamic_cast<GnSwitchAdapter*>(a) : nullptr;
            adapters.push_back(sw ? std::make_unique<AdapterState>(sw, this) : nullptr);
        }
        SmtStateType smt = get_smt_state();
        string previous_state = startd_state();
        // Class names are kept, not pointers, because the decode may replace the policy and its
        // class objects.
        std::vector<string> drained;
        if (GnRunpolicy* p = runpolicy()) {
            const SimpleVector<GnRunclass*>& classes = p->runclasses();
            for (int i = 0; i < classes.size(); i++)
                if (classes[i]->isDrained()) drained.push_back(classes[i]->className);
        }

        // The execution daemon's record carries a job-queue daemon state of its own making; the
        // machine's is what its job-queue daemon reported.
        const int schedd = schedd_state();
        const int decoded = decodeReport(stream, name().c_str());
        schedd_state(schedd);
        // A failed decode skips the status work, but the consumables are still reconciled and the
        // locks released in the usual way.
        if (!decoded) {
            dprintfx(D_ALWAYS, "Cannot receive machine update info from startd at %s\n", name().c_str());
            rc = 0;
        } else {
            last_status_time(static_cast<int>(time(nullptr)));
            scrubAdapterList();
            if (evalMachineStatus()) informScheduler(this);

            bool need_cycle = false;
            // The step from unavailable to available happens once. The load average starts afresh
            // from the reported value with no adjustments, and a dispatch cycle is wanted because
            // the machine can now take work.
            if (!(cm_flags & STARTD_AVAILABLE)) {
                cm_flags |= STARTD_AVAILABLE;
                monitor_misses = 0;
                loadavg = static_cast<float>(get_load_average());
                loadavg_adjustments = 0;
                dprintfx(D_ALWAYS, "Marking startd available in machine object for %s\n", name().c_str());
                need_cycle = true;
            }

            bool config_changed = false;
            // A configuration time of zero never counts as seen: the stored -1 differs from 0 in
            // the next test, so such a report always recomputes the initiators.
            if (get_startd_configtime() == 0) {
                startd_configtime_seen = -1;
                startd_microsec_seen = -1;
            }
            // A change of either part of the time stamp is a new configuration. The adapter
            // comparison is left to the other branch, since the scheduler has already been
            // informed here.
            if (startd_configtime_seen != get_startd_configtime() ||
                startd_microsec_seen != get_startd_microsec_time()) {
                startd_configtime_seen = get_startd_configtime();
                startd_microsec_seen = get_startd_microsec_time();
                set_initiators();
                informScheduler(this);
                config_changed = true;
            } else {
                SimpleVector<GnSwitchAdapter*> now(0, 5);
                getSwitchAdapters(now);
                for (const auto& state : adapters) {
                    if (!state) continue;
                    // Matched by name, since the adapter objects may be different ones after the
                    // decode.
                    GnSwitchAdapter* current = nullptr;
                    for (int i = 0; i < now.size() && !current; i++)
                        if (now[i]->adapterName() == state->adapter_name) current = now[i];
                    // An adapter that left the list has no window figures to compare.
                    if (current && state->changed(current)) {
                        informScheduler(this);
                        // One changed adapter is enough; the scheduler need not be told again for
                        // the others.
                        break;
                    }
                }
            }

            // Comes after set_initiators, so the check works with the new class maximums, and
            // before update_serverpath, so the hold flags are settled by then.
            if (cm_flags & (INITIATOR_HOLD | JOBS_UNVERIFIED)) check_initiators();

            if (update_from_context(config_changed ? 1 : 0)) {
                BTreePath<RunClassRec, char> path(&runclasses);
                // A changed context makes what was noted per run class out of date, so the stamps
                // and the rescan flag are cleared before a new cycle is asked for.
                for (auto* r = static_cast<RunClassRec*>(path.locate_first(path.list)); r;
                     r = static_cast<RunClassRec*>(path.locate_next(path.list))) {
                    r->run_stamp = 0.0;
                    r->defer_stamp = 0;
                    r->flags &= ~RunClassRec::RUNCLASS_RESCAN;
                }
                need_cycle = true;
            }

            // A drain outlasts the report: if the state was "Drain" and the daemon sends "Idle",
            // it goes back to "Drain". Only a reported "Flush" replaces it.
            if (previous_state == "Drain" && startd_state() != "Flush") set_startd_state(previous_state);

            // The policy is fetched again because the decode may have replaced it. Classes drained
            // before the report get the flag back by name; one that is no longer in the policy is
            // passed over.
            GnRunpolicy* p = runpolicy();
            if (p && p->runclasses().size() > 0 && !drained.empty()) {
                const SimpleVector<GnRunclass*>& classes = p->runclasses();
                for (int i = 0; i < classes.size(); i++)
                    for (const string& n : drained)
                        if (classes[i]->className == n) classes[i]->flags |= GnRunclass::DRAINED;
            }
            drained.clear();

            update_serverpath();

            // No event is posted from here while SERVERPATH_CHANGE is set, nor when the configured
            // cycle delay is zero or negative.
            if (need_cycle && !(cm_flags & SERVERPATH_CHANGE)) {
                dprintfx(D_SCHED, "StartdInfoInboundTx::do_command requests NEGOTIATOR CYCLE\n");
                if (process->Max_CM_cycle_delay > 0) process->postDispatchEvent();
            }
            // Needs the decoded record, as it counts the machine's processors, and the machine's
            // lock, as it may mark the machine reserved.
            if (!(cm_flags & STARTD_REPORTED)) firstReport(this, reservations, occurrences);
        }

        reconcileConsumables(this);

        if (get_smt_state() != smt) {
            dprintfx(D_FULLDEBUG, "smt status was changed on %s\n", name().c_str());
            informScheduler(this);
        }
        // The snapshots were built with a pointer to this machine, so they are destroyed while its
        // lock is still held.
        adapters.clear();
        releaseMachine(kReport);
    }
    gn_lock_release(process->serverpath.lock, kReport, "serverpath");

    // The references taken under the path lock kept these reservations valid until now; each is
    // given back as soon as the machine is linked. Both lists are empty unless this was the first
    // report.
    for (cmReservation* r : reservations) {
        r->addMachine(this);
        r->rel_ref(kReport);
    }
    for (cmReservation* occ : occurrences) {
        occ->addMachine(this);
        occ->rel_ref(kReport);
    }
    // Runs after a failed report as well, since the machine may already have moved to another
    // instance.
    process->groupMachine(this);
    return rc;
}
