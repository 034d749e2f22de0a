// The reservation walk of the backfill pass: the bound waiting steps of each active reservation
// are offered to the queue walk with that reservation as the frame, and the reservations that
// ran out of work are ended on the way (REMOVE_ON_IDLE: cancelled and removed, SHARED: opened to
// other steps).

#include "cm/backfill/Hard.h"
#include "cm/model/cmReservation.h"
#include "cm/model/cmShared.h"
#include "log/dprintf.h"
#include "thread/Semaphore.h"
#include "util/SimpleVector.h"

namespace {

const char* const kWalkSig = "bool Hard::do_dispatching_reservation(time_t&)";
const char* const kLockName = "active_reservation_path.lock";

bool recurring(const cmReservation* r) { return r->reservation_type == Reservation::RESERVATION_RECURRING; }

bool listed(const Vector<int>& numbers, int n) {
    for (int i = 0; i < numbers.size(); i++)
        if (numbers[i] == n) return true;
    return false;
}

// The occurrence number appended to `to`'s cancelled occurrences, once; -1 is no occurrence.
void cancelOccurrence(cmReservation* to, int number) {
    if (number == -1) return;
    to->writeLock(kWalkSig);
    if (!listed(to->canceled_occurrences, number)) to->canceled_occurrences.insert(number);
    to->unLock(kWalkSig);
}

// The reservation of global_reservation_path that an active occurrence belongs to, with one
// reference for the caller; null when there is none. Occurrences are named "<id>.<n>" and the
// index is keyed by the reservation's own identifier.
cmReservation* counterpart(cmShared* c, cmReservation* occurrence) {
    string key = cut_occurrence_id(occurrence->id);
    gn_lock_read(c->global_reservation_path.lock, kWalkSig, "global_reservation_path.lock");
    BTreeManager<cmReservation, string>::PathList own(0, 5);
    cmReservation* found = c->global_reservation_path.do_find(own, &key);
    gn_lock_release(c->global_reservation_path.lock, kWalkSig, "global_reservation_path.lock");
    return found;
}

}  // namespace

bool Hard::do_dispatching_reservation(time_t& deadline) {
    cmShared* c = cmShared::thecm;
    dprintfx(D_COMMAND, "do_dispatching_reservation: Entered\n");
    bool freed = false;
    if (!c) {
        dprintfx(D_COMMAND, "do_dispatching_reservation: Exiting(%d)\n", 0);
        return false;
    }
    BTreeManager<cmReservation, cmReservation>& active = c->active_reservation_path;
    // The reservations to remove, in the order found, each with a reference of the walk's own.
    SimpleVector<cmReservation*> removals(0, 5);

    gn_lock_read(active.lock, kWalkSig, kLockName);
    BTreeManager<cmReservation, cmReservation>::PathList own(0, 5);
    for (auto* r = static_cast<cmReservation*>(active.path.locate_first(own)); r;
         r = static_cast<cmReservation*>(active.path.locate_next(own))) {
        if (do_dispatching_time_is_up(deadline, "reservation steps")) break;

        // The steps of a recurring reservation are bound to the reservation itself, not to its
        // active occurrence.
        cmReservation* holder = r;
        if (recurring(r)) {
            holder = counterpart(c, r);
            if (!holder) continue;
        }

        if (holder->reswaitpath.count() > 0) {
            dprintfx(D_SCHED | D_RESERVATION, "RES: Calling do_dispatching for reservation %s with %d steps\n",
                     holder->id.c_str(), holder->reswaitpath.count());
            do_dispatching(holder->reswaitpath, deadline, r);
        }

        // The counts are read after the walk: a step it started has moved to the running steps.
        const int waiting = holder->reswaitpath.count();
        const int running = holder->resrunningstepspath.count();
        if ((r->mode & Reservation::RESERVATION_REMOVE_ON_IDLE) && waiting == 0 && running == 0) {
            dprintfx(D_ALWAYS, "RES: Reservation %s with REMOVE_ON_IDLE mode set is now idle and will be removed.\n",
                     holder->id.c_str());
            // The reference that keeps r while the path's lock is given up and it leaves the path.
            r->get_ref(kWalkSig);
            removals.insert(r);
            if (recurring(r)) cancelOccurrence(holder, r->occurrence_id);
            freed = true;
        } else if ((r->mode & Reservation::RESERVATION_SHARED) && r->state == Reservation::ACTIVE && waiting == 0) {
            dprintfx(D_ALWAYS,
                     "RES: Reservation %s with SHARED mode set has no more schedulable steps and will be shared.\n",
                     holder->id.c_str());
            c->setReservationStatus(r, Reservation::ACTIVE_SHARED);
            r->incrementReservationUpdateCount();
            c->sendReservationData(r);
            freed = true;
        }
        if (recurring(r)) holder->rel_ref(kWalkSig);
    }
    // The removals change the path: they are made under its write lock once the walk's read lock
    // is given up, never under the read lock that other readers share.
    gn_lock_release(active.lock, kWalkSig, kLockName);

    for (int i = 0; i < removals.size(); i++) {
        cmReservation* r = removals[i];
        c->reservationEndQueue().dequeue(r);
        gn_lock_write(active.lock, kWalkSig, kLockName);
        active.do_dequeue(r);
        gn_lock_release(active.lock, kWalkSig, kLockName);
        dprintfx(D_LIMITS | D_RESERVATION,
                 "RES: REMOVE_ON_IDLE: Reservation %s has been removed from the reservationendqueue and "
                 "active_reservation_path.\n",
                 r->id.c_str());
        if (recurring(r) && r->occurrence_id != -1) {
            r->writeLock(kWalkSig);
            r->HistoryPendingOccurrences.clear();
            r->HistoryPendingOccurrences.insert(r->occurrence_id);
            r->unLock(kWalkSig);
            cancelOccurrence(r, r->occurrence_id);
        }
        c->setReservationStatus(r, Reservation::CANCEL);
        r->incrementReservationUpdateCount();
        dprintfx(D_RESERVATION, "RES: REMOVE_ON_IDLE: the state of Reservation %s has been changed to CANCEL.\n",
                 r->id.c_str());
        c->reservationStartQueue().dequeue(r);
        c->sendReservationRemoveOrder(r);
        c->reservationRemoveQueue().enqueue(r);
        if (recurring(r)) c->processRecurringReservation(r->id, false);
        r->rel_ref(kWalkSig);
    }
    removals.clear();

    dprintfx(D_COMMAND, "do_dispatching_reservation: Exiting(%d)\n", freed ? 1 : 0);
    return freed;
}
