#ifndef GANTREL_CM_RESERVATIONQUEUES_H
#define GANTREL_CM_RESERVATIONQUEUES_H

// The four time-delay queues that move a reservation through its life: the setup queue at its
// setup begin (SETUP), the start queue at its start (ACTIVE), the end queue at its start plus
// duration (COMPLETE), and the remove queue at its actual end plus the cluster's
// remove-completed interval, where it leaves global_reservation_path. Each firing hands the
// reservation on to the next queue.
//
// Each queue is ordered by its own due time, then by identifier, so that the queue's walk,
// which stops at the first context not yet due, never leaves a due reservation behind a later
// one. Due times are 32-bit seconds; the end, a sum, is held at 2147483647.
//
// Locks: each firing runs on the timer thread and holds "Update Queues" for writing over the
// whole firing, with a reference of its own on the reservation. Entering the remove queue runs
// the end-of-reservation work (ReservationRemoveQueue::set_timestamp) in the caller's thread
// and asks for a dispatch cycle; a firing that holds "Update Queues" has that request made once
// it has given the lock up, since with a negotiator interval of 0 the request runs the pending
// work, which takes "Update Queues" itself.

#include "model/TimeDelayQueue.h"
#include "util/string.h"

class Reservation;
class cmReservation;

class ReservationSetupQueue : public TimeDelayQueue {
public:
    ReservationSetupQueue();
    ~ReservationSetupQueue() override;
    int set_timestamp(Context*) override { return 0; }
    // setup_time.
    int get_timestamp(Context* c) override;
    int process(Context* c) override;
};

class ReservationStartQueue : public TimeDelayQueue {
public:
    ReservationStartQueue();
    ~ReservationStartQueue() override;
    int set_timestamp(Context*) override { return 0; }
    // start_time.
    int get_timestamp(Context* c) override;
    int process(Context* c) override;
};

class ReservationEndQueue : public TimeDelayQueue {
public:
    ReservationEndQueue();
    ~ReservationEndQueue() override;
    int set_timestamp(Context*) override { return 0; }
    // start_time + duration, held at 2147483647.
    int get_timestamp(Context* c) override;
    int process(Context* c) override;
};

class ReservationRemoveQueue : public TimeDelayQueue {
public:
    ReservationRemoveQueue();
    ~ReservationRemoveQueue() override;
    // The end of the reservation: its actual end set to now, its steps unbound and its machines
    // taken out (the names stay), except for a recurring reservation whose ended occurrences
    // are pending (HistoryPendingOccurrences not empty), which keeps all three; then a dispatch
    // cycle is asked for.
    int set_timestamp(Context* c) override;
    // actual_end_time + the remove-completed interval, held at 2147483647.
    int get_timestamp(Context* c) override;
    int process(Context* c) override;
};

// Work on reservations under "Update Queues" outside a firing (a request, a pass, the merge of
// a job-queue daemon's reservations): between the two calls the dispatch request of entering
// the remove queue is deferred as in a firing, and the end (called once the lock is given up)
// sends the mail composed and makes the request.
void beginReservationWork();
void endReservationWork();

// The last step of a reservation: out of global_reservation_path (the index's reference given
// back), or, while ended occurrences are pending, only those cleared. Nothing for null or an
// occurrence object, which is in no index.
void removeReservationFromQueue(Reservation* reservation);

// What the firings hand to the owning job-queue daemon and to the recurrence: the whole
// reservation (124, ChangeReservationOutboundTransaction.cpp) and its removal (125,
// RemoveReservationOutboundTransaction.cpp), queued for the daemon on schedd_host.
void sendReservationData(cmReservation* reservation);
void sendReservationRemoveOrder(Reservation* reservation);
// The next occurrence of the recurring reservation of an occurrence id "<id>.<n>"
// (ReservationOccurrences.cpp): number n again with `same`, else the first uncancelled number
// after n, made as the reservation's current occurrence in WAITING on the resources the backfill
// timeline holds for its start (else the reservation's own) and put on the setup queue. When
// there is no further occurrence, or it would start after the expiration, the reservation is
// COMPLETE and goes onto the remove queue with nothing pending. Nothing for an unknown id, an
// id without a number or a reservation without a schedule. The caller holds "Update Queues".
void processRecurringReservation(string id, bool same);

#endif
