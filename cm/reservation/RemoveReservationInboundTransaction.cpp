/*
 * Carries out a user's command to cancel reservations, whole or by occurrence. do_command answers
 * the client, gathers candidates into entries_ through selectAll or selectById, then takes "Update
 * Queues" and hands the entries one by one to process. A one-time reservation is cancelled
 * outright; for a recurring one processRecurring works out the occurrence numbers and picks
 * between ending it, ending its current occurrence and striking later ones. State and permission
 * are checked under the lock, since a reservation can change between selection and processing.
 */
#include "cm/reservation/RemoveReservationInboundTransaction.h"

#include <algorithm>

#include "cm/model/GroupRec.h"
#include "cm/model/UserRec.h"
#include "cm/model/cmReservation.h"
#include "cm/model/cmShared.h"
#include "cm/reservation/ReservationQueues.h"
#include "cm/reservation/ReservationScheduler.h"
#include "job/Reservation.h"
#include "job/ReservationParms.h"
#include "log/dprintf.h"
#include "stream/GnStream.h"
#include "log/gnexcept.h"
#include "thread/Semaphore.h"

namespace {

constexpr uint64_t kRes = D_RESERVATION;
const char kDo[] = "virtual void RemoveReservationInboundTransaction::do_command()";
const char kWhere[] = "RES: RemoveReservationInboundTransaction::do_command";
const char kIndexLock[] = "global_reservation_path.lock";
const char kNoPermission[] = "RES: RemoveReservationCmd: %s has no permission to remove reservation %s.\n";
const char kIgnored[] = "RES: RemoveReservationCmd: Reservation %s is in the %s state. Remove request is ignored.\n";
const char kCancelled[] = "RES: RemoveReservationCmd: the state of Reservation %s has been changed to CANCEL.\n";

bool has(const std::vector<int>& v, int n) { return std::find(v.begin(), v.end(), n) != v.end(); }
bool has(const Vector<int>& v, int n) {
    for (int i = 0; i < v.size(); i++)
        if (v[i] == n) return true;
    return false;
}
bool recurring(const cmReservation* r) { return r->reservation_type == Reservation::RESERVATION_RECURRING; }
const char* outcome(int ok) { return ok ? "OK" : "NOTOK"; }
long occurrenceEnd(const Reservation* o) { return static_cast<long>(o->start_time) + o->duration; }

// Takes the reservation (or occurrence) off the setup, start and end queues and out of
// active_reservation_path.
void offLifeCycleQueues(cmReservation* x) {
    // enqueue_reservation places a waiting reservation on the setup queue, one in setup on the
    // start queue, and an active one on the end queue and active_reservation_path. All four are
    // tried here whatever the state, and the results serve only the log line, so a NOTOK there is
    // ordinary.
    cmShared* c = cmShared::thecm;
    const int setup = c->reservationSetupQueue().dequeue(x);
    const int start = c->reservationStartQueue().dequeue(x);
    const int end = c->reservationEndQueue().dequeue(x);
    const int active = c->active_reservation_path.dequeue(x);
    dprintfx(D_LIMITS | kRes,
             "RES: RemoveReservationCmd: Reservation %s has been removed from the setup(%s), start(%s), and end "
             "queues(%s) and active_reservation_path(%s).\n",
             x->id.c_str(), outcome(setup), outcome(start), outcome(end), outcome(active));
}

// A reservation that passed through CANCEL but runs on counts again: the transition took it out
// of its owner's, group's and the cluster's counts, which it keeps until it ends for good.
void countAgain(cmReservation* r) {
    static const char fn[] = "RemoveReservationInboundTransaction countAgain";
    r->writeLock(fn);
    // Without both records none of the three counts moves, so they stay in step with one another.
    if (!r->is_occurrence && r->user_rec && r->group_rec) {
        r->user_rec->cur_total_reservations++;
        r->group_rec->cur_total_reservations++;
        cmReservation::cur_total_reservations++;
    }
    r->unLock(fn);
}

void setPending(Reservation* r, const std::vector<int>& pending) {
    r->writeLock(kDo);
    r->HistoryPendingOccurrences.clear();
    for (int n : pending) r->HistoryPendingOccurrences.insert(n);
    r->unLock(kDo);
}

// The numbers cancelled now: pending for the removal order, and kept among the cancelled ones.
void recordCancelled(cmReservation* r, const std::vector<int>& pending) {
    r->writeLock(kDo);
    r->HistoryPendingOccurrences.clear();
    for (int n : pending) {
        r->HistoryPendingOccurrences.insert(n);
        if (!has(r->canceled_occurrences, n)) r->canceled_occurrences.insert(n);
    }
    r->unLock(kDo);
}

void toRemoveQueue(cmReservation* r) { cmShared::thecm->reservationRemoveQueue().enqueue(r); }

}  // namespace

RemoveReservationInboundTransaction::RemoveReservationInboundTransaction(GnStream& s, Machine* m)
    : UserCommand(s, m) {}

RemoveReservationInboundTransaction::~RemoveReservationInboundTransaction() {
    // release nulls the entries it has settled, so no reference is given back twice here.
    for (Entry& e : entries_)
        if (e.reservation) e.reservation->rel_ref(kDo);
    if (cmShared::thecm) cmShared::thecm->tapNegotiatorThread();
}

// Clears one entry only, as a one-time reservation named twice has two entries with a reference
// each; the second is cleared in its own turn. The reference may be the last one, so callers do
// not touch `r` afterwards.
void RemoveReservationInboundTransaction::release(cmReservation* r) {
    for (Entry& e : entries_)
        if (e.reservation == r) {
            e.reservation = nullptr;
            break;
        }
    r->rel_ref(kDo);
}

bool RemoveReservationInboundTransaction::mayRemove(const string& owner) const {
    return admin_ || owner == user_name;
}

// State is tested before permission, so the second entry of a reservation named twice ends here as
// ignored once the first has cancelled it. On true the reference is already gone and the caller
// must return without using `r`.
bool RemoveReservationInboundTransaction::refused(cmReservation* r) {
    if (r->state == Reservation::CANCEL || r->state == Reservation::COMPLETE)
        dprintfx(D_ALWAYS, kIgnored, r->id.c_str(), reservation_state(r->state));
    else if (!mayRemove(r->owner))
        dprintfx(D_ALWAYS, kNoPermission, user_name.c_str(), r->id.c_str());
    else
        return false;
    release(r);
    return true;
}

void RemoveReservationInboundTransaction::do_command() {
    dprintfx(D_ALWAYS, "RES: Got RemoveReservationCmd from API\n");
    dprintfx(D_COMMAND, "@@@ RemoveReservation\n");

    const Sched_Type type = runningSchedulerType();
    if (type != BACKFILL) {
        dprintfx(D_ALWAYS, "RES: RemoveReservationCmd: %s: Advance Reservation does not support the %s scheduler.\n",
                 reservation_rc(RESERVATION_SCHEDULER_NOT_SUPPORTED), enum_to_string(type));
        sendReply(RESERVATION_SCHEDULER_NOT_SUPPORTED);
        return;
    }

    // A body that does not decode would leave every list empty, and a refused preparation would
    // leave the command waiting: both are answered, and nothing is removed.
    auto* parms = new GnRemoveReservationParms(0);
    if (!receiveRequest(parms, kDo, "RemoveReservationInboundTransaction", "GnRemoveReservationParms",
                        "Error found processing RemoveReservationCmd.\n")) {
        sendReply(RESERVATION_REQUEST_NOT_RECEIVED);
        return;
    }
    parms->printData();
    sendReply(0);

    user_name = parms->user_name;
    admin_ = isAdministrator();
    dprintfx(kRes, "RES: RemoveReservationCmd: requestor=%s, isGNadmin=%d, securityId=%s\n", user_name.c_str(),
             admin_ ? 1 : 0, stream->getIdentity().c_str());
    // The lists are copied because `parms` is let go before the selection reads them.
    const Vector<string> hosts = parms->host_list;
    const Vector<string> bps = parms->bp_list;
    const Vector<string> users = parms->user_list;
    const Vector<string> groups = parms->group_list;
    const Vector<string> ids = parms->reservation_list;
    begin_ = parms->begin_time;
    end_ = parms->end_time;
    parms->rel_ref(kDo);

    // "all" has its special meaning only as the sole identifier: beside others it is looked up
    // like any identifier. An empty list also goes to selectAll, where the owner, group, host and
    // base partition lists then filter.
    const bool every = ids.size() == 1 && ids[0] == "all";
    if (ids.size() == 0 || every)
        selectAll(every, users, groups, hosts, bps);
    else
        selectById(ids);
    dprintfx(kRes, "RES: RemoveReservationCmd: # of reservations to be removed=%d.\n",
             static_cast<int>(entries_.size()));

    // Entering the remove queue asks for a dispatch cycle, whose pending work takes "Update
    // Queues": the request is made once the lock is given up.
    lockUpdateQueues(kWhere);
    beginReservationWork();
    for (Entry& e : entries_)
        if (e.reservation) process(e);
    releaseUpdateQueues(kWhere);
    endReservationWork();
}

void RemoveReservationInboundTransaction::selectAll(bool every, const Vector<string>& users,
                                                    const Vector<string>& groups, const Vector<string>& hosts,
                                                    const Vector<string>& bps) {
    BTreeManager<cmReservation, string>& index = cmShared::thecm->global_reservation_path;
    gn_lock_read(index.lock, kDo, kIndexLock);
    SimpleVector<BT_Path::PList> walk;
    for (auto* r = static_cast<cmReservation*>(index.path.locate_first(walk)); r;
         r = static_cast<cmReservation*>(index.path.locate_next(walk))) {
        if (!every && !r->selectReservation(users, groups, hosts, bps)) continue;
        // The reference is taken under the index lock, so the pointer stays valid once that lock
        // is released and until its entry is processed.
        r->get_ref(kDo);
        Entry e;
        e.reservation = r;
        if (recurring(r)) e.named.push_back(-1);
        entries_.push_back(std::move(e));
    }
    gn_lock_release(index.lock, kDo, kIndexLock);
}

void RemoveReservationInboundTransaction::selectById(const Vector<string>& ids) {
    BTreeManager<cmReservation, string>& index = cmShared::thecm->global_reservation_path;
    for (int i = 0; i < ids.size(); i++) {
        string key = ids[i];
        // find_r returns the reservation with a reference, which each path below either hands to
        // an entry or gives back.
        cmReservation* r = index.find_r(&key);
        if (!r) {
            dprintfx(kRes, "RES: RemoveReservationCmd: Reservation %s does not exist.\n", ids[i].c_str());
            continue;
        }
        r->readLock(kDo);
        const bool allowed = mayRemove(r->owner);
        r->unLock(kDo);
        if (!allowed) {
            dprintfx(D_ALWAYS, kNoPermission, user_name.c_str(), r->id.c_str());
            r->rel_ref(kDo);
            continue;
        }
        if (!recurring(r)) {
            Entry e;
            e.reservation = r;
            entries_.push_back(std::move(e));
            continue;
        }
        // Identifiers of one recurring reservation share an entry, so that it is processed once
        // with all its numbers: occurrences 4 and 6 named separately give one entry with 4, 6. The
        // second lookup's reference is then surplus and goes back.
        int occurrence = -1;
        cut_occurrence_id(ids[i], occurrence);
        auto known = std::find_if(entries_.begin(), entries_.end(),
                                  [&](const Entry& e) { return e.reservation == r; });
        if (known != entries_.end()) {
            known->named.push_back(occurrence);
            r->rel_ref(kDo);
            continue;
        }
        Entry e;
        e.reservation = r;
        e.named.push_back(occurrence);
        entries_.push_back(std::move(e));
    }
}

void RemoveReservationInboundTransaction::process(Entry& e) {
    cmReservation* r = e.reservation;
    if (!recurring(r)) {
        if (refused(r)) return;
        removeOneTime(r);
        release(r);
        return;
    }
    processRecurring(e);
}

void RemoveReservationInboundTransaction::removeOneTime(cmReservation* r) {
    offLifeCycleQueues(r);
    r->setReservationStatus(Reservation::CANCEL);
    r->incrementReservationUpdateCount();
    dprintfx(kRes, kCancelled, r->id.c_str());
    toRemoveQueue(r);
    sendReservationRemoveOrder(r);
}

void RemoveReservationInboundTransaction::processRecurring(Entry& e) {
    cmReservation* r = e.reservation;
    auto* o = dynamic_cast<cmReservation*>(r->first_occurrence);
    if (!o) GN_EXCEPT("Reservation %s no first occurrence.", r->id.c_str());
    const int current = o->occurrence_id;

    // The occurrences the identifiers name, checked against the reservation as it is now. An
    // empty list with `taken` asks for the whole reservation.
    std::vector<int> pending;
    bool taken = false;
    // The first valid number or -1 sets `taken`; later numbers join the list without repeats. A
    // later -1 empties the list and so widens the request to the whole reservation, after which
    // further numbers change nothing. With occurrence 3 current, the names 2, 5, 7, 5 give 5, 7,
    // since 2 is past; 5, -1, 7 give an empty list, the whole reservation.
    for (int n : e.named) {
        if (n != -1 && n < current) continue;
        // An occurrence starting exactly at the expiration still counts; an expiration of -1 means
        // there is none.
        if (n != -1 && r->expiration != -1 && r->schedule.timeAtIndex(n) > r->expiration) {
            dprintfx(kRes, "RES: RemoveReservationCmd: Reservation %s.%d has expire. It doesn't in the system.\n",
                     r->id.c_str(), n);
            continue;
        }
        if (!taken) {
            if (n != -1 && has(r->canceled_occurrences, n)) {
                dprintfx(kRes, "RES: RemoveReservationCmd: Reservation %s.%d has been removed.\n", r->id.c_str(), n);
                continue;
            }
            taken = true;
            if (n != -1) pending.push_back(n);
            continue;
        }
        if (pending.empty()) continue;
        if (n == -1)
            pending.clear();
        else if (!has(r->canceled_occurrences, n) && !has(pending, n))
            pending.push_back(n);
    }
    if (!taken) {
        release(r);
        return;
    }
    if (refused(r)) return;

    // The occurrence range of a begin and an end time.
    const bool ranged = begin_ > 0 || end_ > 0;
    int lo = current;
    if (begin_ > 0) {
        const int f = r->schedule.getFirstIncludeInterruptID(begin_, r->expiration, r->duration);
        if (f == -1) {
            release(r);
            return;
        }
        // Near the current occurrence its own times decide, not the schedule's answer, and its end
        // is exclusive. If occurrence 3 is current, starts at 1000 and lasts 600, and `f` is 3 or
        // 4, a begin of 1500 gives 3 and a begin of 1600 gives 4.
        lo = (f == current || f == current + 1) ? (begin_ < occurrenceEnd(o) ? current : current + 1) : f;
    }
    if (end_ > 0) {
        const int l = r->schedule.getLastInterruptID(end_, r->expiration, r->lead_time);
        if (l == -1) {
            release(r);
            return;
        }
        // The setup time, not the start, is the limit here: an end that falls in the setup lead
        // already touches the occurrence. With occurrence 3 current, its setup at 900 and `l` 2 or
        // 3, an end of 950 gives 3; an end of 900 gives 2, and the loop then adds nothing.
        const int hi = (l == current || l == current - 1) ? (end_ > o->setup_time ? current : current - 1) : l;
        for (int k = std::max(lo, current); k <= hi; k++)
            if (!has(r->canceled_occurrences, k) && !has(pending, k)) pending.push_back(k);
    }

    // This case must come first: an empty list otherwise means the whole reservation, and a range
    // that matched nothing new would cancel all of it.
    if (ranged && pending.empty()) {
        dprintfx(kRes, "RES: RemoveReservationCmd: Reservation %s's requested occurrence has been cancelled\n",
                 o->id.c_str());
    } else if (pending.empty()) {
        removeWholeRecurring(r, o);
    } else if (has(pending, current)) {
        removeCurrentOccurrence(r, o, pending);
    } else {
        removeLaterOccurrences(r, pending);
    }
    release(r);
}

void RemoveReservationInboundTransaction::removeWholeRecurring(cmReservation* r, cmReservation* o) {
    // The current occurrence, not the reservation, is what sits on the timers, as
    // enqueue_reservation enters it there.
    offLifeCycleQueues(o);
    dprintfx(kRes, kCancelled, o->id.c_str());
    setPending(o, {o->occurrence_id});
    // Nothing pending on the reservation: it leaves the central manager at its remove time,
    // whatever an earlier removal of its current occurrence left in the list.
    setPending(r, {});
    o->setReservationStatus(Reservation::CANCEL);
    r->setReservationStatus(Reservation::CANCEL);
    toRemoveQueue(o);
    sendReservationRemoveOrder(o);
    r->incrementReservationUpdateCount();
    dprintfx(kRes, kCancelled, r->id.c_str());
    toRemoveQueue(r);
    sendReservationRemoveOrder(r);
}

void RemoveReservationInboundTransaction::removeCurrentOccurrence(cmReservation* r, cmReservation* o,
                                                                 const std::vector<int>& pending) {
    // Tested before anything is changed, so a refusal leaves queues, lists and states alone.
    if (!mayRemove(o->owner)) {
        dprintfx(D_ALWAYS, kNoPermission, user_name.c_str(), o->id.c_str());
        return;
    }
    offLifeCycleQueues(o);
    setPending(o, {o->occurrence_id});
    recordCancelled(r, pending);
    o->setReservationStatus(Reservation::CANCEL);
    r->setReservationStatus(Reservation::CANCEL);
    // The reservation runs on with its next occurrence; should there be none, the recurrence
    // completes it and that takes it out of the counts.
    countAgain(r);
    sendReservationRemoveOrder(o);
    toRemoveQueue(o);
    // The last use of `o`: this call moves the reservation on to its next occurrence or completes
    // it, which is why the state of `r` is read again below.
    processRecurringReservation(string(o->id), false);
    // With only the current occurrence pending, its own order above was enough. With 3 and 5
    // pending and 3 current, the reservation's order must follow to carry both numbers.
    if (pending.size() <= 1 || r->state == Reservation::COMPLETE) {
        // The removal is done: nothing is left pending for a later request to read.
        if (r->state != Reservation::COMPLETE) setPending(r, {});
        return;
    }
    // The pending list is left filled on this path, since the order reads it when it is sent, not
    // when it is queued.
    r->incrementReservationUpdateCount();
    dprintfx(kRes, kCancelled, r->id.c_str());
    sendReservationRemoveOrder(r);
    toRemoveQueue(r);
}

void RemoveReservationInboundTransaction::removeLaterOccurrences(cmReservation* r, const std::vector<int>& pending) {
    recordCancelled(r, pending);
    // CANCEL is only passed through: left in that state, the reservation would have later requests
    // ignored by refused. The counts are restored after the transition that takes them away. The
    // current occurrence is not touched here and keeps its place on the timers.
    r->setReservationStatus(Reservation::CANCEL);
    r->incrementReservationUpdateCount();
    r->setReservationStatus(Reservation::WAITING);
    countAgain(r);
    dprintfx(kRes, kCancelled, r->id.c_str());
    sendReservationRemoveOrder(r);
    toRemoveQueue(r);
}
