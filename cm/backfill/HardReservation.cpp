// Reservation occurrences on the backfill timeline, the real hold of a reservation on its
// machines and the cancellation of a reservation.

#include <algorithm>
#include <unordered_map>
#include <utility>

#include "cm/backfill/Hard.h"
#include "cm/model/ReservationAllocation.h"
#include "cm/model/cmMachine.h"
#include "cm/model/cmReservation.h"
#include "cm/model/cmShared.h"
#include "cm/preempt/ClusterAvailabilitySpace.h"
#include "cm/preempt/PreemptResourcesTracker.h"
#include "cm/preempt/ResourceUpdatingContainer.h"
#include "log/gnexcept.h"
#include "job/RecurringSchedule.h"
#include "job/VirtualSpaces.h"
#include "log/dprintf.h"
#include "thread/Clock.h"
#include "torus/MhPartition.h"
#include "thread/Semaphore.h"

namespace {

constexpr uint64_t D_ENTRY_EXIT = 1ULL << 42;

SimpleVector<ResourceAllocation*>& allocationList() { return cmShared::thecm->resource_allocations; }

// The reservation allocation an entry of the allocation list is, or null.
ReservationAllocation* listedReservation(ResourceAllocation* entry) {
    auto* a = dynamic_cast<ReservationAllocation*>(entry);
    return a && a->reservation ? a : nullptr;
}

// Whether a listed allocation holds reservation r's occurrence that starts at `start`.
bool holdsOccurrence(const ReservationAllocation* a, cmReservation* r, time_t start) {
    return a->startTime == start && reservation_compare(a->reservation, r) == 0;
}

// The line of an occurrence found on the timeline already.
void noteListed(ReservationAllocation* a, cmReservation* r, time_t start) {
    dprintfx(D_RESERVATION, "%s: VS already in list, start time:%d, vs(%d), reservation id:%s.\n",
             "static ReservationAllocation* Hard::reservation_in_resource_list(cmReservation*, time_t)",
             static_cast<int>(start), a->virtualSpace, r->id.c_str());
}

// The end of an occurrence that starts at `start`: its start plus the reservation's duration,
// held at the latest time a space can have.
int32_t occurrenceEnd(long start, long duration) {
    return static_cast<int32_t>(std::min<long>(start + duration, VirtualSpaces::END_OF_TIME));
}

MhPartition* partitionOf(cmReservation* r) { return dynamic_cast<MhPartition*>(r->mh_partition); }

TorusRequirements* torusMachine() { return cmShared::thecm ? cmShared::thecm->torusRequirements() : nullptr; }

// The reserved partition entered in (hold) or taken out of the torus machine's real amounts,
// under the machine's lock "mh_machine.lock"; without a torus machine nothing changes.
void holdPartition(MhPartition* partition, bool hold, const char* fn) {
    TorusRequirements* torus = torusMachine();
    if (!torus) return;
    gn_lock_write(torus->lock, fn, "mh_machine.lock");
    if (hold) torus->decreaseRealResourcesByReservedPartition(partition);
    else torus->increaseRealResourcesByReservedPartition(partition);
    gn_lock_release(torus->lock, fn, "mh_machine.lock");
}

// The machine's reservation-use amount set to `status` on its real value and V0 to the last
// space of the current range, under the machine's own lock.
void setReservationUse(cmMachine* m, int status, const char* fn) {
    m->writeLockMachine(fn);
    m->reservation_use.setReal(status);
    m->releaseMachine(fn);
}

// Every reserved machine of the reservation ("resnodespath", in its order) set to `status`, one
// machine lock at a time. The machines are collected under the path's lock first, so that no
// machine lock is taken under it.
void setReservedMachines(cmReservation* r, int status, const char* fn, bool logFree) {
    SimpleVector<cmMachine*> machines(0, 5);
    {
        SemaphoreHold hold(r->resnodespath.lock, false);
        SimpleVector<BT_Path::PList> own(0, 5);
        for (void* e = r->resnodespath.path.locate_first(own); e; e = r->resnodespath.path.locate_next(own)) {
            auto* m = static_cast<cmMachine*>(e);
            m->get_ref(fn);
            machines.insert(m);
        }
    }
    for (int i = 0; i < machines.size(); i++) {
        if (logFree)
            dprintfx(D_RESERVATION, "Hard::cancel_reservation: Change machine:%s status to free.\n",
                     machines[i]->name().c_str());
        setReservationUse(machines[i], status, fn);
        machines[i]->rel_ref(fn);
    }
}

// The occurrences the current pass's timeline holds (Hard::enteredOccurrences). The walks run
// under the pass's locks or a request's, one at a time.
Hard::EnteredOccurrences entered;

// Takes the allocation out of the resource-allocation list when it is there.
void unlist(ResourceAllocation* a) {
    Hard::occurrencesLeft();
    SimpleVector<ResourceAllocation*>& list = allocationList();
    for (int i = 0; i < list.size(); i++) {
        if (list[i] != a) continue;
        for (int j = i; j < list.size() - 1; j++) list[j] = list[j + 1];
        list.resize(list.size() - 1);
        return;
    }
}

// The occurrence's container leaves the availability space, when one is built; a missing
// container is reported and the caller goes on.
void removeContainer(ReservationAllocation* a, const char* who) {
    ClusterAvailabilityVSpace* space = cmShared::thecm->currentClusterAvailabilityVSpace();
    if (!space) return;
    const int index = space->findCMReservationContainer(a);
    if (index >= 0) {
        space->removeResourceContainer(index);
        dprintfx(D_SCHED, "BF PR: %s (s) removed from CAS\n", a->reservation ? a->reservation->id.c_str() : "");
    } else {
        dprintfx(D_ALWAYS, "ERROR: %s did not find %s in CAS.\n", who,
                 a->reservation ? a->reservation->id.c_str() : "");
    }
}

// The space an unlisted occurrence began in leaves the timeline unless something else holds it
// (V0 always stays).
void dropSpaceOf(ReservationAllocation* a) {
    if (Hard::isEmptyVirtualSpace(a->virtualSpace)) Hard::removeVirtualSpace(a->virtualSpace);
}

// The occurrence id of an allocation of a recurring reservation, from its start on the
// reservation's schedule.
int occurrenceOf(cmReservation* r, ReservationAllocation* a) { return r->schedule.indexAtTime(a->startTime); }

bool contains(const Vector<int>& list, int id) {
    for (int i = 0; i < list.size(); i++)
        if (list[i] == id) return true;
    return false;
}

}  // namespace

ReservationAllocation* Hard::reservation_in_resource_list(cmReservation* reservation) {
    SimpleVector<ResourceAllocation*>& list = allocationList();
    for (int i = 0; i < list.size(); i++) {
        ReservationAllocation* a = listedReservation(list[i]);
        if (!a || reservation_compare(a->reservation, reservation) != 0) continue;
        dprintfx(D_RESERVATION, "%s: VS already in list, vs(%d), reservation id:%s.\n", __PRETTY_FUNCTION__,
                 a->virtualSpace, reservation->id.c_str());
        return a;
    }
    return nullptr;
}

ReservationAllocation* Hard::reservation_in_resource_list(cmReservation* reservation, time_t start) {
    SimpleVector<ResourceAllocation*>& list = allocationList();
    for (int i = 0; i < list.size(); i++) {
        ReservationAllocation* a = listedReservation(list[i]);
        if (!a || !holdsOccurrence(a, reservation, start)) continue;
        noteListed(a, reservation, start);
        return a;
    }
    return nullptr;
}

void Hard::removeReservationAllocation(ResourceAllocation* allocation) {
    if (!allocation) return;
    auto* a = dynamic_cast<ReservationAllocation*>(allocation);
    if (!a) gnexcept("No ReservationAllocation in resource_alloc.");
    dprintfx(D_ENTRY_EXIT, "%s: Entered\n", __PRETTY_FUNCTION__);
    VirtualSpaces& vs = virtual_spaces();
    // The range stays on the allocation's spaces afterwards, as its callers expect.
    vs.first = a->virtualSpace;
    vs.last = vs.lastSpaceBefore(static_cast<int32_t>(a->expectedEndTime()));
    PreemptResourcesTracker::increaseVirtualResourcesWithLockingBy(a);
    unlist(a);
    removeContainer(a, "removeReservationAllocation()");
    dropSpaceOf(a);
    dprintfx(D_ENTRY_EXIT, "%s: Exiting\n", __PRETTY_FUNCTION__);
}

void Hard::removeReservationAllocationfromResourcesAllocationList(cmReservation* reservation) {
    if (!reservation) return;
    Vector<int> cancelled(reservation->canceled_occurrences);
    const bool recurring = reservation->reservation_type == Reservation::RESERVATION_RECURRING;
    SimpleVector<ResourceAllocation*>& list = allocationList();
    for (int i = list.size() - 1; i >= 0; i--) {
        if (i >= list.size()) continue;
        ReservationAllocation* a = listedReservation(list[i]);
        if (!a || reservation_compare(a->reservation, reservation) != 0) continue;
        if (recurring && cancelled.size() > 0 && !contains(cancelled, occurrenceOf(reservation, a))) continue;
        dprintfx(D_RESERVATION, "Hard::cancel_reservation: Reservation %s has been canceled from VS and Resource list.\n",
                 reservation->id.c_str());
        removeReservationAllocation(a);
        delete a;
    }
}

void Hard::change_reserved_machine_status(cmReservation* reservation, int status) {
    if (!reservation || (status != 0 && status != 1)) return;
    if (reservation->reservation_type == Reservation::RESERVATION_RECURRING && !reservation->is_occurrence) return;
    static const char* fn = "static void Hard::change_reserved_machine_status(cmReservation*, int)";
    dprintfx(D_ENTRY_EXIT, "%s: Entered\n", fn);
    VirtualSpaces& vs = virtual_spaces();
    VirtualSpaceRange saved(vs);

    ReservationAllocation* a = reservation_in_resource_list(reservation, reservation->start_time);
    if (!a) {
        vs.first = 0;
        vs.last = vs.lastSpaceBefore(occurrenceEnd(reservation->start_time, reservation->duration));
        if (MhPartition* p = partitionOf(reservation)) holdPartition(p, status == 1, fn);
        else setReservedMachines(reservation, status, fn, false);
    } else {
        vs.first = a->virtualSpace;
        vs.last = vs.lastSpaceBefore(static_cast<int32_t>(a->expectedEndTime()));
        for (int i = 0; i < a->machines.size(); i++) setReservationUse(a->machines[i], status, fn);
        if (a->partition) holdPartition(a->partition, status == 1, fn);
        // The real hold stands for the occurrence from now on. Its container leaves the
        // availability space before the allocation goes: the container only points to it.
        removeContainer(a, "change_reserved_machine_status()");
        unlist(a);
        dropSpaceOf(a);
        delete a;
    }
    dprintfx(D_ENTRY_EXIT, "%s: Exiting\n", fn);
}

void Hard::cancel_reservation(cmReservation* reservation) {
    if (!reservation) return;
    static const char* fn = "static void Hard::cancel_reservation(cmReservation*)";
    Vector<int> cancelled(reservation->canceled_occurrences);
    const time_t now = Clock::time();
    VirtualSpaces& vs = virtual_spaces();
    VirtualSpaceRange saved(vs);
    dprintfx(D_ENTRY_EXIT, "%s: Entered\n", fn);

    removeReservationAllocationfromResourcesAllocationList(reservation);

    cmReservation* chosen = reservation;
    const bool recurring = reservation->reservation_type == Reservation::RESERVATION_RECURRING;
    if (recurring && !reservation->is_occurrence) {
        chosen = dynamic_cast<cmReservation*>(reservation->first_occurrence);
        if (!chosen) {
            // Without its current occurrence nothing can hold the machines now: the timeline
            // is cleared and the central manager goes on.
            dprintfx(D_ALWAYS, "Reservation %s no first occurrence.\n", reservation->id.c_str());
            dprintfx(D_ENTRY_EXIT, "%s: Exiting\n", fn);
            return;
        }
    }
    const bool held = !recurring || cancelled.size() == 0 || contains(cancelled, chosen->occurrence_id);
    if (held && chosen->setup_time <= now && now < occurrenceEnd(chosen->start_time, chosen->duration)) {
        vs.first = 0;
        vs.last = vs.lastSpaceBefore(occurrenceEnd(chosen->start_time, chosen->duration));
        dprintfx(D_RESERVATION, "Hard::cancel_reservation: Reservation %s has been canceled from active status.\n",
                 chosen->id.c_str());
        if (MhPartition* p = partitionOf(chosen)) holdPartition(p, false, fn);
        else setReservedMachines(chosen, 0, fn, true);
    }
    dprintfx(D_ENTRY_EXIT, "%s: Exiting\n", fn);
}

void Hard::setIncludeFirstOccurrence(const string& id, bool include) {
    static const char* fn = "static void Hard::setIncludeFirstOccurrence(const string&, bool)";
    string key = id;
    cmReservation* r = cmShared::thecm->global_reservation_path.find(&key);
    if (!r) return;
    r->include_first_occurrence = include;
    r->rel_ref(fn);
}

namespace {

// A new occurrence allocation of r starting at `start`: r's reserved machines, or on a torus
// machine r's partition (an allocation without one after the ERROR line when r lost it).
ReservationAllocation* newOccurrence(cmReservation* r, time_t start, const string& name, bool recurring,
                                     const char* fn) {
    auto* a = new ReservationAllocation(r);
    a->startTime = start;
    if (recurring)
        dprintfx(D_RESERVATION, "%s: insert new ReservationAllocation for recurring reservation:%s, start time:%d\n", fn,
                 name.c_str(), static_cast<int>(start));
    else
        dprintfx(D_RESERVATION, "%s: insert new ReservationAllocation for one time reservation:%s, start time:%d\n",
                 fn, name.c_str(), static_cast<int>(r->setup_time));
    const char* kind = recurring ? "" : "ONE TIME: ";
    if (torusMachine()) {
        if (a->partition)
            dprintfx(D_RESERVATION, "%s: %sMhPartition:%s for reservation %s\n", fn, kind, a->partition->keyText().c_str(),
                     name.c_str());
        else
            dprintfx(D_ALWAYS, "%s: %sERROR! MhPartition is NULL\n", fn, kind);
        return a;
    }
    a->addReservedMachines(r);
    return a;
}

// Whether an occurrence is on the timeline already, for the walk of one call: its first lookups
// walk the allocation list; a call that asks more often (a window of weeks over recurring
// reservations) indexes the list by start once, which the walk does not change.
class ListedOccurrences {
public:
    bool contains(cmReservation* r, time_t start) {
        if (++asked <= kWalks) return Hard::reservation_in_resource_list(r, start) != nullptr;
        if (!indexed) index();
        auto [from, to] = byStart.equal_range(start);
        const std::pair<int, ReservationAllocation*>* first = nullptr;
        for (auto it = from; it != to; ++it) {
            const std::pair<int, ReservationAllocation*>& e = it->second;
            if (holdsOccurrence(e.second, r, start) && (!first || e.first < first->first)) first = &e;
        }
        if (!first) return false;
        noteListed(first->second, r, start);
        return true;
    }

private:
    static constexpr int kWalks = 16;
    void index() {
        SimpleVector<ResourceAllocation*>& list = allocationList();
        for (int i = 0; i < list.size(); i++) {
            ReservationAllocation* a = listedReservation(list[i]);
            if (a) byStart.emplace(a->startTime, std::make_pair(i, a));
        }
        indexed = true;
    }
    std::unordered_multimap<time_t, std::pair<int, ReservationAllocation*>> byStart;
    int asked = 0;
    bool indexed = false;
};

bool isWaiting(Reservation* r) { return r && r->state == Reservation::WAITING; }
bool isHolding(Reservation* r) { return r && (r->state == Reservation::SETUP || r->state == Reservation::ACTIVE); }

// The occurrence of a recurring reservation that holds its machines now, or null.
cmReservation* activeOccurrence(cmReservation* r) {
    if (r->is_occurrence) return isHolding(r) ? r : nullptr;
    auto* first = dynamic_cast<cmReservation*>(r->first_occurrence);
    return isHolding(first) ? first : nullptr;
}

}  // namespace

Hard::EnteredOccurrences& Hard::enteredOccurrences() {
    const VirtualSpaces& vs = virtual_spaces();
    if (entered.pass != vs.resets || entered.now != vs.timeOf(0)) {
        entered = EnteredOccurrences{};
        entered.pass = vs.resets;
        entered.now = vs.timeOf(0);
    }
    return entered;
}

void Hard::occurrencesLeft() { entered.entered = -1; }

void Hard::forgetEnteredOccurrences() { entered = EnteredOccurrences{}; }

void Hard::insert_reservation_virtual_space(time_t start, time_t end, string* leftOutId, int leftOutFrom,
                                            int requestMode) {
    static const char* fn =
        "static void Hard::insert_reservation_virtual_space(time_t, time_t, String*, int, int)";
    cmShared* process = cmShared::thecm;
    if (!process) return;
    // Every recurring reservation's lookups below read the time zone once.
    const RecurringSchedule::ZoneScope zone;
    dprintfx(D_RESERVATION, "%s: insert reservations from %d to %d\n", fn, static_cast<int>(start),
             static_cast<int>(end));
    dprintfx(D_ENTRY_EXIT, "%s: Entered\n", fn);
    // The scheduling walk from now that leaves nothing out selects more occurrences the later it
    // ends: once one has reached `end`, another one has nothing to add.
    const bool fromNow = requestMode == 0 && !leftOutId && start == static_cast<time_t>(virtual_spaces().timeOf(0));
    if (fromNow && static_cast<long>(end) <= enteredOccurrences().entered) {
        dprintfx(D_ENTRY_EXIT, "%s: Exiting\n", fn);
        return;
    }
    SimpleVector<ResourceAllocation*> added(0, 5);
    bool delayed = false;
    ListedOccurrences listed;

    gn_lock_read(process->global_reservation_path.lock, fn, "global_reservation_path.lock");
    SimpleVector<BT_Path::PList> own(0, 5);
    for (void* e = process->global_reservation_path.path.locate_first(own); e;
         e = process->global_reservation_path.path.locate_next(own)) {
        auto* r = static_cast<cmReservation*>(e);
        const bool leftOut = leftOutId && reservation_id_compare(r, leftOutId) == 0;
        if (leftOut && leftOutFrom == -1) continue;

        if (r->reservation_type == Reservation::RESERVATION_ONE_TIME) {
            if (r->state >= Reservation::SETUP && r->state <= Reservation::COMPLETE) continue;
            if (!(r->setup_time < end && start < static_cast<time_t>(r->start_time) + r->duration)) continue;
            if (isWaiting(r)) {
                if (r->setup_time < start) {
                    dprintfx(D_RESERVATION, "%s: reservation:%s setp up delay start time:%d, current dispatching time:%d\n",
                             fn, r->id.c_str(), r->setup_time, static_cast<int>(start));
                    delayed = true;
                }
            } else if (r->setup_time < start && !delayed && requestMode == 0) {
                continue;
            }
            if (listed.contains(r, r->start_time)) continue;
            added.insert(newOccurrence(r, r->start_time, r->id, false, fn));
            continue;
        }
        if (r->reservation_type != Reservation::RESERVATION_RECURRING) continue;

        dprintfx(D_RESERVATION, "%s: Recurring reservation:%s\n", fn, r->id.c_str());
        if (r->state == Reservation::CANCEL || r->state == Reservation::COMPLETE) continue;
        Reservation* current = r->first_occurrence;
        const int cur = current ? current->occurrence_id : -1;
        int first = r->schedule.getFirstIncludeInterruptID(start, r->expiration, r->duration);
        if (requestMode == 1) {
            if (first != -1 && current) {
                if (first == cur && !isWaiting(current))
                    first++;
                else if (cur == first - 1 && isWaiting(current) &&
                         start < static_cast<time_t>(current->start_time) + current->duration)
                    first = cur;
            }
        } else {
            dprintfx(D_RESERVATION, "%s: startid:%d, current_id:%d\n", fn, first, cur);
            if (cur != -1 && first == cur) {
                if (isWaiting(current) && current->setup_time <= start &&
                    start < static_cast<time_t>(current->start_time) + current->duration)
                    delayed = true;
                else if (first != -1 && !isWaiting(current))
                    first++;
            }
        }
        const int last = r->schedule.getLastInterruptID(end, r->expiration, r->lead_time);
        dprintfx(D_RESERVATION, "%s: recurring reservation:%s overlap startid:%d, endid:%d\n", fn, r->id.c_str(), first,
                 last);
        if (first == -1 || last == -1 || first > last) continue;
        for (int id = first; id <= last; id++) {
            if (leftOut && id >= leftOutFrom) continue;
            if (contains(r->HistoryPendingOccurrences, id)) continue;
            const time_t t = r->schedule.timeAtIndex(id);
            dprintfx(D_RESERVATION, "%s: current Id:%d\n", fn, id);
            if (listed.contains(r, t)) continue;
            added.insert(newOccurrence(r, t, r->id + "." + string(std::to_string(id).c_str()), true, fn));
        }
    }
    gn_lock_release(process->global_reservation_path.lock, fn, "global_reservation_path.lock");

    addReservationVirtualSpace(added, delayed);
    if (fromNow) {
        EnteredOccurrences& e = enteredOccurrences();
        e.entered = std::max(e.entered, static_cast<long>(end));
    }
    dprintfx(D_ENTRY_EXIT, "%s: Exiting\n", fn);
}

void Hard::addReservationVirtualSpace(const SimpleVector<ResourceAllocation*>& allocations, bool delayed) {
    static const char* fn = "static void Hard::addReservationVirtualSpace(const SimpleVector<ResourceAllocation*>&, bool)";
    cmShared* process = cmShared::thecm;
    VirtualSpaces& vs = virtual_spaces();
    // Every occurrence's space is added first, in one go: each occurrence then occupies its
    // machines over its spaces as if the spaces had come one by one.
    std::vector<long> holds;
    for (int i = 0; i < allocations.size(); i++) {
        auto* a = dynamic_cast<ReservationAllocation*>(allocations[i]);
        if (!a) gnexcept("No ReservationAllocation in res_alloc_list[%d].", i);
        const time_t hold = a->getStartTime();
        holds.push_back(static_cast<long>(delayed && hold < vs.timeOf(0) ? vs.timeOf(0) : hold));
    }
    const std::vector<int> spaces = addVirtualSpaces(holds);
    std::vector<ResourceUpdatingContainer*> entered;
    for (int i = 0; i < allocations.size(); i++) {
        auto* a = static_cast<ReservationAllocation*>(allocations[i]);
        const char* id = a->reservation ? a->reservation->id.c_str() : "";
        const time_t hold = a->getStartTime();
        a->virtualSpace = spaces[static_cast<size_t>(i)];
        if (delayed && hold < vs.timeOf(0)) {
            dprintfx(D_RESERVATION,
                     "%s: Add new VirtualSpace vs(%d) with fake start time, orig start time:%d, insert start time:%d, "
                     "reservation id:%s\n",
                     fn, a->virtualSpace, static_cast<int>(hold), vs.timeOf(0), id);
        } else if (delayed) {
            dprintfx(D_RESERVATION, "%s: Add new VirtualSpace vs(%d) start time:%d, reservation id:%s\n", fn,
                     a->virtualSpace, static_cast<int>(hold), id);
        }
        // A hold that began before V0 has no space of its own: such an allocation could never
        // be removed again, so it is not entered.
        if (a->virtualSpace < 0) {
            dprintfx(D_ALWAYS, "%s: reservation %s holds from %d, before now (%d): not entered.\n", fn, id,
                     static_cast<int>(hold), vs.timeOf(0));
            delete a;
            continue;
        }
        dprintfx(D_RESERVATION, "%s: Add new VS vs(%d) for reservation %s start time:%d\n", fn, a->virtualSpace, id,
                 static_cast<int>(a->startTime));
        ResourceUpdatingContainer* c = a->createResourceUpdatingContainer();
        auto* rc = dynamic_cast<ResourceUpdatingCMReservationContainer*>(c);
        if (!rc) {
            delete c;
            continue;
        }
        rc->decreaseVirtualResources();
        allocationList().insert(a);
        entered.push_back(rc);
    }
    // The space exists since addVirtualSpaces: it has collected the listed allocations, so
    // these containers enter it once.
    if (!entered.empty()) process->getClusterAvailabilityVSpace()->addResourceContainers(entered);
}

void Hard::clearReservationVirtualSpace() {
    static const char* fn = "static void Hard::clearReservationVirtualSpace()";
    dprintfx(D_ENTRY_EXIT, "%s: Entered\n", fn);
    SimpleVector<ResourceAllocation*>& list = allocationList();
    for (int i = list.size() - 1; i >= 0; i--) {
        if (i >= list.size()) continue;
        auto* a = dynamic_cast<ReservationAllocation*>(list[i]);
        if (!a || a->ownMachines) continue;
        // Nothing else points to it once it is off the timeline.
        removeReservationAllocation(a);
        delete a;
    }
    cmShared::thecm->discardClusterAvailabilityVSpace();
    forgetEnteredOccurrences();
    dprintfx(D_ENTRY_EXIT, "%s: Exiting\n", fn);
}

void Hard::removeReservationVirtualSpace(cmReservation* reservation, int occurrence,
                                         SimpleVector<ResourceAllocation*>& removed, cmReservation*& active) {
    static const char* fn =
        "static void Hard::removeReservationVirtualSpace(cmReservation*, int, SimpleVector<ResourceAllocation*>&, "
        "cmReservation*&)";
    active = nullptr;
    if (!reservation) return;
    dprintfx(D_ENTRY_EXIT, "%s: Entered\n", fn);
    VirtualSpaces& vs = virtual_spaces();
    VirtualSpaceRange saved(vs);

    time_t cut = 0;
    if (reservation->reservation_type != Reservation::RESERVATION_RECURRING) {
        if (isHolding(reservation)) active = reservation;
    } else if (occurrence == -1) {
        active = activeOccurrence(reservation);
    } else {
        Reservation* current = reservation->is_occurrence ? reservation : reservation->first_occurrence;
        const int cur = current ? current->occurrence_id : -1;
        cut = occurrence == cur && current ? static_cast<time_t>(current->start_time)
                                           : reservation->schedule.timeAtIndex(occurrence);
        if (cut == -1) {
            dprintfx(D_ENTRY_EXIT, "%s: Exiting\n", fn);
            return;
        }
        if (occurrence <= cur) active = activeOccurrence(reservation);
    }

    SimpleVector<ResourceAllocation*>& list = allocationList();
    for (int i = list.size() - 1; i >= 0; i--) {
        if (i >= list.size()) continue;
        auto* a = dynamic_cast<ReservationAllocation*>(list[i]);
        if (!a || !a->reservation || reservation_compare(a->reservation, reservation) != 0 || a->startTime < cut)
            continue;
        removeReservationAllocation(a);
        removed.insert(a);
    }

    if (active) {
        vs.last = vs.lastSpaceBefore(occurrenceEnd(active->start_time, active->duration));
        PreemptResourcesTracker::increaseRealResourcesWithLockingBy(active);
        if (ClusterAvailabilityVSpace* space = cmShared::thecm->currentClusterAvailabilityVSpace()) {
            const int index = space->findCMReservationContainer(active);
            if (index >= 0) {
                space->removeResourceContainer(index);
                dprintfx(D_SCHED, "BF PR: %s (s) removed from CAS.\n", active->id.c_str());
            } else {
                dprintfx(D_ALWAYS, "ERROR: removeReservationVirtualSpace() did not find %s in CAS.\n",
                         active->id.c_str());
            }
        }
        setIncludeFirstOccurrence(active->id, false);
    }
    dprintfx(D_ENTRY_EXIT, "%s: Exiting\n", fn);
}

void Hard::recover_alt_resource_reservation_occurrence(string* reservationId) {
    static const char* fn = "static void Hard::recover_alt_resource_reservation_occurrence(String*)";
    dprintfx(D_ENTRY_EXIT, "%s: Entered\n", fn);
    SimpleVector<ResourceAllocation*>& list = allocationList();
    SimpleVector<ResourceAllocation*> again(0, 5);
    const int last = list.size() - 1;
    for (int i = 0; i <= last; i++) {
        auto* a = dynamic_cast<ReservationAllocation*>(list[i]);
        if (!a || !a->ownMachines) continue;
        if (!reservationId || !a->reservation || reservation_id_compare(a->reservation, reservationId) != 0)
            again.insert(a);
        else
            cmShared::thecm->alt_resource_allocations.insert(a);
    }
    for (int i = last; i >= 0; i--) {
        auto* a = dynamic_cast<ReservationAllocation*>(list[i]);
        if (!a) continue;
        unlist(a);
        if (a->ownMachines) continue;
        // An occurrence without alternates is made again for each window: this one is dropped,
        // with its container when a space still holds one.
        if (ClusterAvailabilityVSpace* space = cmShared::thecm->currentClusterAvailabilityVSpace()) {
            const int index = space->findCMReservationContainer(a);
            if (index >= 0) space->removeResourceContainer(index);
        }
        delete a;
    }
    addReservationVirtualSpace(again, false);
    dprintfx(D_ENTRY_EXIT, "%s: Exiting\n", fn);
}
