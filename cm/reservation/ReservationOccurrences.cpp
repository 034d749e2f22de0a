// The occurrences of recurring reservations: the current occurrence a reservation is admitted
// with, and the next one made when the current one ends, is removed or is changed.

#include <ctime>

#include "cm/backfill/Hard.h"
#include "cm/model/ReservationAllocation.h"
#include "cm/model/cmReservation.h"
#include "cm/model/cmShared.h"
#include "cm/reservation/ReservationAdmission.h"
#include "cm/reservation/ReservationQueues.h"
#include "log/dprintf.h"
#include "log/gnexcept.h"
#include "torus/MhPartition.h"

namespace {

constexpr uint64_t kRes = D_RESERVATION;

bool listedNumber(const Vector<int>& numbers, int n) {
    for (int i = 0; i < numbers.size(); i++)
        if (numbers[i] == n) return true;
    return false;
}

// The occurrence just made; its absence is an inconsistency that stops the process.
cmReservation* madeOccurrence(cmReservation* r) {
    auto* occ = dynamic_cast<cmReservation*>(r->first_occurrence);
    if (!occ) GN_EXCEPT("Reservation %s no first occurrence.", r->id.c_str());
    return occ;
}

// Both records back to WAITING with one update more, and the occurrence at its start.
void restart(cmReservation* r, cmReservation* occ, time_t start) {
    r->setReservationStatus(Reservation::WAITING);
    r->incrementReservationUpdateCount();
    occ->setReservationStatus(Reservation::WAITING);
    occ->incrementReservationUpdateCount();
    occ->setReservationStartTime(start, 0);
}

// The occurrence takes the given hosts, or partition, as its only resources. It was copied with
// the reservation's host names and partition, which an occurrence on other resources must not
// keep.
void giveResources(cmReservation* occ, const Vector<string>* hosts, Context* partition) {
    static const char* const fn = "giveResources(cmReservation*, Vector<string>*, Context*)";
    occ->writeLock(fn);
    occ->reserved_nodes.clear();
    occ->unLock(fn);
    occ->setReservationMhPartition(partition);
    if (hosts) {
        Vector<string> names(*hosts);
        occ->addMachines(names);
    }
}

int alternateAt(const cmReservation* r, int start) {
    for (int i = 0; i < r->alternate_times.size(); i++)
        if (r->alternate_times[i] == start) return i;
    return -1;
}

}  // namespace

cmReservation* create_first_occurrence(cmReservation* r, bool resync) {
    if (r->reservation_type != Reservation::RESERVATION_RECURRING) return r;
    int number = 0;
    time_t start = r->start_time;
    if (resync) {
        auto* existing = dynamic_cast<cmReservation*>(r->first_occurrence);
        if (!r->first_occurrence) return nullptr;
        number = r->first_occurrence->occurrence_id;
        bool changed = false;
        while (listedNumber(r->canceled_occurrences, number)) {
            number++;
            changed = true;
        }
        start = r->schedule.timeAtIndex(number);
        if (start == -1 || (r->expiration != -1 && start > r->expiration)) return nullptr;
        // The copy a daemon sent may be of the library's kind only: the timers need ours.
        if (!changed && existing) return existing;
    }
    if (r->createFirstOccurrence(number) == -1) return nullptr;
    cmReservation* occ = madeOccurrence(r);
    restart(r, occ, start);
    const int alternate = resync ? alternateAt(r, static_cast<int>(start)) : -1;
    if (alternate < 0) {
        Vector<string> names(r->reserved_nodes);
        giveResources(occ, &names, r->mh_partition);
    } else {
        giveResources(occ, alternate < r->alternate_hosts.size() ? &r->alternate_hosts[alternate] : nullptr,
                      alternate < r->alternate_partitions.size() ? r->alternate_partitions[alternate] : nullptr);
    }
    return occ;
}

void processRecurringReservation(string id, bool same) {
    static const char* const fn = "void processRecurringReservation(String, bool)";
    cmShared* c = cmShared::thecm;
    int n = -1;
    cut_occurrence_id(id, n);
    string key = id;
    gn_lock_read(c->global_reservation_path.lock, fn, "global_reservation_path.lock");
    BTreeManager<cmReservation, string>::PathList own(0, 5);
    // The lookup takes the reference this operation gives back.
    cmReservation* r = c->global_reservation_path.do_find(own, &key);
    gn_lock_release(c->global_reservation_path.lock, fn, "global_reservation_path.lock");
    if (!r) return;
    if (!r->schedule.crontabSet() || n == -1) {
        r->rel_ref(fn);
        return;
    }

    int number = same ? n : n + 1;
    time_t start = r->schedule.timeAtIndex(number);
    while (start != -1 && listedNumber(r->canceled_occurrences, number)) {
        start = r->schedule.nextOccurrence(start + 60);
        number = start == -1 ? -1 : r->schedule.indexAtTime(start);
        if (number == -1) start = -1;
    }
    // No further occurrence, or none before the expiration: the reservation is finished and
    // leaves at its remove time with nothing pending, so that it gives back its counts, its
    // machines and its place in the index.
    if (start == -1 || (r->expiration != -1 && r->expiration < start)) {
        r->setReservationStatus(Reservation::COMPLETE);
        r->incrementReservationUpdateCount();
        r->writeLock(fn);
        r->HistoryPendingOccurrences.clear();
        r->unLock(fn);
        c->reservationRemoveQueue().enqueue(r);
        r->rel_ref(fn);
        return;
    }

    if (r->createFirstOccurrence(number) == -1) {
        r->rel_ref(fn);
        return;
    }
    cmReservation* occ = madeOccurrence(r);
    restart(r, occ, start);
    dprintfx(kRes, "RES: processRecurringReservation: Create a new occurrence %s .\n", occ->id.c_str());

    // The backfill timeline may hold this occurrence on resources of its own (an alternate).
    if (ReservationAllocation* a = Hard::reservation_in_resource_list(occ, start)) {
        if (a->partition) {
            giveResources(occ, nullptr, a->partition);
        } else {
            Vector<string> names(0, 5);
            for (int i = 0; i < a->machines.size(); i++) names.insert(a->machines[i]->name());
            giveResources(occ, &names, nullptr);
        }
    } else {
        Vector<string> names(r->reserved_nodes);
        giveResources(occ, r->mh_partition ? nullptr : &names, r->mh_partition);
    }

    if (c->reservationSetupQueue().enqueue(occ))
        dprintfx(kRes,
                 "RES: processRecurringReservation: New occurrence %s enqueue to cm::thecm->reservationsetupqueue "
                 "Successful.\n",
                 occ->id.c_str());
    else
        dprintfx(kRes,
                 "RES: processRecurringReservation: New occurrence %s enqueue to cm::thecm->reservationsetupqueu "
                 "Failed!\n",
                 occ->id.c_str());
    r->rel_ref(fn);
}
