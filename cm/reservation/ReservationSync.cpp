// The merge of a job-queue daemon's reservations with the central manager's, at the
// resynchronisation that follows a restart of either side.

#include <algorithm>
#include <vector>

#include "cm/model/ReservationAllocation.h"
#include "cm/model/cmReservation.h"
#include "cm/model/cmShared.h"
#include "cm/reservation/RecurringSelection.h"
#include "cm/reservation/ReservationAdmission.h"
#include "cm/reservation/ReservationQueues.h"
#include "cm/reservation/SendAllReservationsOutboundTransaction.h"
#include "log/LocalMailer.h"
#include "log/dprintf.h"
#include "log/gnexcept.h"
#include "thread/Clock.h"
#include "torus/MhPartition.h"
#include "util/cstr.h"

namespace {

const char* const kSig =
    "void process_reservations(std::vector<Reservation*, std::allocator<Reservation*> >&, string&)";
const char* const kPathLock = "global_reservation_path.lock";

bool sameText(const string& a, const string& b) { return strcmpx(a.c_str(), b.c_str()) == 0; }

bool named(const std::vector<string>& ids, const string& id) {
    return std::any_of(ids.begin(), ids.end(), [&](const string& x) { return sameText(x, id); });
}

cmReservation* lookUp(const string& id) {
    cmShared* c = cmShared::thecm;
    string key = id;
    BTreeManager<cmReservation, string>::PathList own(0, 5);
    gn_lock_read(c->global_reservation_path.lock, kSig, kPathLock);
    cmReservation* found = c->global_reservation_path.do_find(own, &key);
    gn_lock_release(c->global_reservation_path.lock, kSig, kPathLock);
    return found;
}

void release(std::vector<cmReservation*>& list) {
    for (cmReservation* r : list) r->rel_ref(kSig);
    list.clear();
}

// Whether the daemon's reservation still has to be held: not over, and not past its end (one
// time) or its expiration (recurring).
bool current(Reservation* r, time_t now) {
    if (r->state == Reservation::CANCEL || r->state == Reservation::COMPLETE) return false;
    if (r->reservation_type != Reservation::RESERVATION_RECURRING) {
        const int64_t end = static_cast<int64_t>(r->start_time) + r->duration;
        dprintfx(D_RESERVATION, "RES_SYNC: New reservation %s has start time %d, end time %d.\n", r->id.c_str(),
                 r->start_time, static_cast<int>(end));
        return now < end;
    }
    return r->expiration == -1 || r->expiration > now;
}

// Checks the received reservation against every existing one that is neither on the removal
// list nor received itself; false when it lost to one of them.
bool survives(Reservation* r, const std::vector<string>& skip, std::vector<cmReservation*>& candidates) {
    cmShared* c = cmShared::thecm;
    bool ok = true;
    gn_lock_read(c->global_reservation_path.lock, kSig, kPathLock);
    SimpleVector<BT_Path::PList> walk(0, 5);
    BTreePath<cmReservation, string>& index = c->global_reservation_path.path;
    for (auto* e = static_cast<cmReservation*>(index.locate_first(walk)); e && ok;
         e = static_cast<cmReservation*>(index.locate_next(walk))) {
        if (named(skip, e->id)) continue;
        ok = recover_reservation(r, e, candidates);
    }
    gn_lock_release(c->global_reservation_path.lock, kSig, kPathLock);
    return ok;
}

// The owner's removal mail, composed under the reservation's read lock and sent with the
// central manager's pending mail once the merge has given up its locks: the mail program is
// waited for.
void queueRemoveMail(Reservation* r) {
    LocalMailer mail;
    r->readLock(kSig);
    r->composeRemoveMail(mail);
    r->unLock(kSig);
    cmShared::thecm->pending_mail.add(mail);
}

// The daemon is told to drop a reservation the central manager does not take.
void refuse(Reservation* r, time_t now, bool conflict) {
    r->get_ref(kSig);
    r->incrementReservationUpdateCount();
    r->setActualReservationEndTime(now);
    sendReservationRemoveOrder(r);
    removeReservationFromQueue(r);
    if (conflict) queueRemoveMail(r);
    r->rel_ref(kSig);
}

// The future alternates of an adopted recurring reservation, entered into the resource-allocation
// list so that its later occurrences find the resources they were given.
void allocateAlternates(cmReservation* r, time_t now) {
    const int n = r->alternate_times.size();
    const bool torus = r->mh_partition && r->alternate_partitions.size() == n;
    const bool hosts = !torus && r->alternate_hosts.size() == n;
    if (!torus && !hosts) return;
    for (int i = 0; i < n; i++) {
        const time_t start = r->alternate_times[i];
        if (start - r->lead_time <= now) continue;
        if (torus)
            allocateAlternate(r, start, dynamic_cast<MhPartition*>(r->alternate_partitions[i]));
        else
            allocateAlternate(r, start, r->alternate_hosts[i]);
    }
}

// A new cmReservation for the daemon's reservation, with its current occurrence, bound to its
// daemon and owner and holding its machines; admitted. False when it could not be admitted:
// it is then counted nowhere, holds no machine and the daemon is told to drop it.
bool adopt(Reservation* r, time_t now, std::vector<cmReservation*>& reply) {
    auto* made = new cmReservation(*r);
    made->get_ref(kSig);
    if (made->reservation_type == Reservation::RESERVATION_RECURRING && r->first_occurrence) {
        auto* occ = new cmReservation;
        occ->setData(r->first_occurrence);
        occ->is_occurrence = true;
        occ->occurrence_id = r->first_occurrence->occurrence_id;
        made->setFirstOccurrence(occ);
        allocateAlternates(made, now);
    }
    made->initializeCM(nullptr, nullptr);
    // The copy lists the daemon's machines already: the list is built again from empty, so that
    // each known machine enters the machine trees and a name no machine has yet (one that has
    // not reported to this central manager) stays listed once.
    Vector<string> names(made->reserved_nodes);
    made->writeLock(kSig);
    made->reserved_nodes.clear();
    made->unLock(kSig);
    made->addMachines(names);

    const bool cleared = enqueue_reservation(made, true);
    cmReservation* admitted = lookUp(made->id);
    if (admitted != made) {
        if (admitted) admitted->rel_ref(kSig);
        dprintfx(D_ALWAYS, "RES_SYNC: Reservation %s received from schedd cannot be admitted; it is dropped.\n",
                 made->id.c_str());
        made->setReservationStatus(Reservation::CANCEL);
        made->removeAllMachines();
        made->setActualReservationEndTime(now);
        sendReservationRemoveOrder(made);
        made->rel_ref(kSig);
        return false;
    }
    admitted->rel_ref(kSig);
    if (cleared) {
        made->get_ref(kSig);
        made->incrementReservationUpdateCount();
        reply.push_back(made);
    }
    if (dprintf_flag_is_set(D_RESERVATION)) {
        string text;
        dprintfx(D_ALWAYS, "RES_SYNC: Adding reservation:\n%s", made->to_string(text).c_str());
    }
    made->rel_ref(kSig);
    return true;
}

// An existing reservation that lost a conflict: cancelled, onto the removal timer, its owner
// mailed and its daemon told.
void cancelLoser(cmReservation* x) {
    cmShared* c = cmShared::thecm;
    if (x->reservation_type == Reservation::RESERVATION_RECURRING) {
        auto* occ = dynamic_cast<cmReservation*>(x->first_occurrence);
        if (!occ) GN_EXCEPT("Reservation %s no first occurrence.", x->id.c_str());
        c->reservationSetupQueue().dequeue(occ);
        c->reservationStartQueue().dequeue(occ);
        c->reservationEndQueue().dequeue(occ);
        c->active_reservation_path.dequeue(occ);
        c->reservationRemoveQueue().enqueue(occ);
    }
    c->reservationSetupQueue().dequeue(x);
    c->reservationStartQueue().dequeue(x);
    c->reservationEndQueue().dequeue(x);
    c->reservationRemoveQueue().dequeue(x);
    c->active_reservation_path.dequeue(x);
    x->setReservationStatus(Reservation::CANCEL);
    x->incrementReservationUpdateCount();
    c->reservationRemoveQueue().enqueue(x);
    queueRemoveMail(x);
    sendReservationRemoveOrder(x);
    x->rel_ref(kSig);
}

}  // namespace

void process_reservations(std::vector<Reservation*>& list, const string& host) {
    cmShared* c = cmShared::thecm;
    const time_t now = Clock::time();
    std::vector<cmReservation*> reply, removal;
    lockUpdateQueues(kSig);
    // The losers enter the remove queue, whose dispatch request would run the pending work in
    // this thread, and that takes "Update Queues"; the mails composed here wait for the mail
    // program. Both are deferred until the lock is given up, before the daemon is answered.
    beginReservationWork();

    // Only the daemon's own reservations are taken: another daemon's copy could otherwise
    // replace or cancel reservations it has no say over.
    std::vector<Reservation*> own;
    std::vector<string> received;
    for (Reservation* r : list) {
        if (!sameText(r->schedd_host, host)) {
            dprintfx(D_ALWAYS,
                     "RES_SYNC: Reservation %s received from schedd on %s belongs to schedd on %s; it is dropped.\n",
                     r->id.c_str(), host.c_str(), r->schedd_host.c_str());
            continue;
        }
        own.push_back(r);
        received.push_back(r->id);
    }

    for (Reservation* r : own) {
        if (cmReservation* e = lookUp(r->id)) {
            if (r->update_count < e->update_count)
                reply.push_back(e);
            else
                e->rel_ref(kSig);
            continue;
        }
        std::vector<cmReservation*> candidates;
        const bool isCurrent = current(r, now);
        bool lost = false;
        if (isCurrent) {
            std::vector<string> skip(received);
            for (cmReservation* x : removal) skip.push_back(x->id);
            lost = !survives(r, skip, candidates);
        }
        if (!isCurrent || lost) {
            refuse(r, now, lost);
            release(candidates);
            continue;
        }
        if (!adopt(r, now, reply)) {
            release(candidates);
            continue;
        }
        removal.insert(removal.end(), candidates.begin(), candidates.end());
    }

    gn_lock_read(c->global_reservation_path.lock, kSig, kPathLock);
    SimpleVector<BT_Path::PList> walk(0, 5);
    BTreePath<cmReservation, string>& index = c->global_reservation_path.path;
    for (auto* e = static_cast<cmReservation*>(index.locate_first(walk)); e;
         e = static_cast<cmReservation*>(index.locate_next(walk))) {
        if (!sameText(e->schedd_host, host) || named(received, e->id)) continue;
        dprintfx(D_ALWAYS, "RES_SYNC: Updating Schedd on %s with reservation %s, which was not received from schedd.\n",
                 host.c_str(), e->id.c_str());
        e->get_ref(kSig);
        reply.push_back(e);
    }
    gn_lock_release(c->global_reservation_path.lock, kSig, kPathLock);

    for (cmReservation* x : removal) cancelLoser(x);
    releaseUpdateQueues(kSig);
    endReservationWork();

    for (Reservation* r : list) r->rel_ref("int syncReservations(GnStream&, string&)");
    list.assign(reply.begin(), reply.end());
}
