/*
 * Moves a reservation through its life by four timer queues: setup, start, end and remove, each of
 * which hands it to the next when its time comes. Every firing runs in one common frame that holds
 * "Update Queues", takes the reservation off its queue and does the work of that stage. A state
 * change made there also updates the machines' reserved status and, when the reservation ends, the
 * reservation counts. Work that must not run under the lock, such as mail and dispatch requests,
 * is held back by per-thread state until the thread's outermost firing has released it. The end of
 * a recurring reservation's occurrence also leads to the next one.
 */
#include "cm/reservation/ReservationQueues.h"

#include <algorithm>
#include <cstdint>

#include "cm/backfill/Hard.h"
#include "cm/model/GroupRec.h"
#include "cm/model/UserRec.h"
#include "cm/model/cmReservation.h"
#include "cm/model/cmShared.h"
#include "log/dprintf.h"
#include "thread/Clock.h"

namespace {

constexpr uint64_t kRes = D_RESERVATION;
constexpr uint64_t kResQueue = D_RESERVATION | D_LIMITS;

// How many reservation firings this thread is in ("Update Queues" held), and whether one of
// them deferred a dispatch request until the lock is given up.
thread_local int firings_held = 0;
// Set in ReservationRemoveQueue::set_timestamp and cleared in afterFiring. Being per thread, it
// never holds back a request made by a thread that is in no firing.
thread_local bool tap_deferred = false;

// Queue times are 32 bits wide, so a sum past the top is held there: start 2147480000 plus
// duration 7200 gives 2147483647 instead of wrapping to a negative time that would be due at once.
int32_t heldAt32(int64_t t) { return static_cast<int32_t>(std::min<int64_t>(t, INT32_MAX)); }

// The remove-completed interval: the inactive-job queue's delay, which the configuration sets
// under that queue's lock.
int32_t removeCompletedInterval() {
    TimeDelayQueue& inactive = cmShared::thecm->inactiveQueue();
    inactive.timer_lock.p();
    const int32_t d = inactive.delay;
    inactive.timer_lock.v();
    return d;
}

const char* outcome(int ok) { return ok ? "OK" : "FAILED"; }

// Once this thread's last firing has given "Update Queues" up: the mail the work composed goes
// now, without the control (the mail program is waited for), then the deferred dispatch request.
void afterFiring() {
    // In nested work only the outermost level gets past this test; an inner level still runs under
    // the outer one's lock.
    if (firings_held != 0) return;
    cmShared::thecm->pending_mail.send();
    if (tap_deferred) {
        // Cleared before the call because the request may run pending work on this thread. Left
        // set, a firing inside that work would make the same request again.
        tap_deferred = false;
        cmShared::thecm->tapNegotiatorThread();
    }
}

// The frame of a firing: the arrival line, "Update Queues", a reference of the firing's own,
// the reservation off the queue, the work, then the reference and the lock given back. A
// dispatch request deferred by the work is made once the lock is free.
template <class Work>
void fire(TimeDelayQueue& queue, cmReservation* r, const char* name, const char* sig, const char* arrival,
          const char* removal, bool withOutcome, Work work) {
    // Both texts are format strings. The arrival line takes the id; the removal line takes the id
    // and, only when withOutcome is true, the outcome as well, so the flag has to match the
    // placeholders in the text.
    dprintfx(kRes, arrival, r->id.c_str());
    lockUpdateQueues(name);
    firings_held++;
    // Taken before the dequeue, so that the reservation stays valid through the work and its log
    // lines even if the queue held the last other reference.
    r->get_ref(sig);
    // The result is only logged: the work runs even when the reservation was not found on the
    // queue.
    const int ok = queue.dequeue(r);
    if (withOutcome)
        dprintfx(kResQueue, removal, r->id.c_str(), outcome(ok));
    else
        dprintfx(kResQueue, removal, r->id.c_str());
    work();
    r->rel_ref(sig);
    firings_held--;
    releaseUpdateQueues(name);
    afterFiring();
}

// The state guard of the setup, start and end queues: a cancelled or completed reservation is
// only taken off the queue.
bool over(cmReservation* r, const char* line) {
    // Tested inside the firing, with "Update Queues" held, because the reservation may have been
    // cancelled between its timer running out and the lock being obtained.
    if (r->state != Reservation::CANCEL && r->state != Reservation::COMPLETE) return false;
    dprintfx(kResQueue, line, r->id.c_str(), reservation_state(r->state));
    return true;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Setup

ReservationSetupQueue::ReservationSetupQueue() : TimeDelayQueue(reservation_setup_time_compare) {}

// The timer is stopped and a running firing waited for here, in the derived destructor: once it
// returns, virtual calls no longer reach this class's process and get_timestamp. The other three
// queues do the same for the same reason.
ReservationSetupQueue::~ReservationSetupQueue() {
    update_interval(0);
    wait_till_inactive();
}

int ReservationSetupQueue::get_timestamp(Context* c) {
    auto* r = dynamic_cast<Reservation*>(c);
    // An object that is not a reservation gets the latest possible time, so it never comes due
    // ahead of a real one.
    return r ? r->setup_time : INT32_MAX;
}

int ReservationSetupQueue::process(Context* c) {
    auto* r = dynamic_cast<cmReservation*>(c);
    if (!r) return 0;
    fire(*this, r, "ReservationSetupQueue::process", "virtual int ReservationSetupQueue::process(Context*)",
         "RES: ReservationSetupQueue::process: Reservation %s has reached its setup begin time.\n",
         "RES: ReservationSetupQueue::process: Reservation %s has been removed from the queue.\n", false, [&] {
             if (over(r,
                      "RES: ReservationSetupQueue::process: Reservation %s is in %s state. The SETUP process "
                      "will not continue.\n"))
                 return;
             // More than a state change: it also marks the machines reserved and runs the setup
             // work, all before the reservation is put on the start queue.
             r->setReservationStatus(Reservation::SETUP);
             dprintfx(kRes,
                      "RES: ReservationSetupQueue::process: the state of Reservation %s has been changed to "
                      "SETUP.\n",
                      r->id.c_str());
             const int ok = cmShared::thecm->reservationStartQueue().enqueue(r);
             dprintfx(kResQueue,
                      "RES: ReservationSetupQueue::process: Reservation %s has been enqueued to "
                      "reservationstartqueue(%s).\n",
                      r->id.c_str(), outcome(ok));
         });
    return 0;
}

// ---------------------------------------------------------------------------------------------
// Start

ReservationStartQueue::ReservationStartQueue() : TimeDelayQueue(reservation_start_time_compare) {}

ReservationStartQueue::~ReservationStartQueue() {
    update_interval(0);
    wait_till_inactive();
}

int ReservationStartQueue::get_timestamp(Context* c) {
    auto* r = dynamic_cast<Reservation*>(c);
    return r ? r->start_time : INT32_MAX;
}

int ReservationStartQueue::process(Context* c) {
    auto* r = dynamic_cast<cmReservation*>(c);
    if (!r) return 0;
    cmShared* cm = cmShared::thecm;
    fire(*this, r, "ReservationStartQueue::process", "virtual int ReservationStartQueue::process(Context*)",
         "RES: ReservationStartQueue::process: Reservation %s has reached its start time\n",
         "RES: ReservationStartQueue::process: Reservation %s has been removed from the queue(%s)\n", true, [&] {
             if (over(r,
                      "RES: ReservationStartQueue::process: Reservation %s is in %s state. The reservation will "
                      "not become active.\n"))
                 return;
             r->setReservationStatus(Reservation::ACTIVE);
             r->incrementReservationUpdateCount();
             // Kept apart from the planned start, which the end queue goes on using. A firing at
             // 1020 for a start of 1000 records 1020, but a duration of 600 still ends at 1600.
             r->setActualReservationStartTime(Clock::time());
             // Sent after the state, update count and actual start time are set, so that the data
             // goes out with the values of the active reservation.
             sendReservationData(r);
             dprintfx(kRes,
                      "RES: ReservationStartQueue::process: the state of Reservation %s has been changed to "
                      "ACTIVE\n",
                      r->id.c_str());
             int ok = cm->reservationEndQueue().enqueue(r);
             dprintfx(kResQueue,
                      "RES: ReservationStartQueue::process: Reservation %s has been enqueued to "
                      "reservationendqueue(%s)\n",
                      r->id.c_str(), outcome(ok));
             // The matching removal is in the end queue's work.
             ok = cm->active_reservation_path.enqueue(r, r);
             dprintfx(kResQueue,
                      "RES: ReservationStartQueue::process: Reservation %s has been enqueued to "
                      "active_reservation_path(%s). Actual start time=%d.\n",
                      r->id.c_str(), outcome(ok), r->actual_start_time);
         });
    // A cycle is asked for whether or not the reservation became active; with a negotiator
    // interval of 0 the cycles run on request only and none is started from here.
    dprintfx(D_SCHED, "ReservationStartQueue:process requests NEGOTIATOR CYCLE\n");
    if (cm->Max_CM_cycle_delay > 0) cm->postDispatchEvent();
    return 0;
}

// ---------------------------------------------------------------------------------------------
// End

ReservationEndQueue::ReservationEndQueue() : TimeDelayQueue(reservation_end_time_compare) {}

ReservationEndQueue::~ReservationEndQueue() {
    update_interval(0);
    wait_till_inactive();
}

int ReservationEndQueue::get_timestamp(Context* c) {
    auto* r = dynamic_cast<Reservation*>(c);
    return r ? heldAt32(static_cast<int64_t>(r->start_time) + r->duration) : INT32_MAX;
}

int ReservationEndQueue::process(Context* c) {
    auto* r = dynamic_cast<cmReservation*>(c);
    if (!r) return 0;
    cmShared* cm = cmShared::thecm;
    fire(*this, r, "ReservationEndQueue::process", "virtual int ReservationEndQueue::process(Context*)",
         "RES: ReservationEndQueue::process: Reservation %s has reached its end time\n",
         "RES: ReservationEndQueue::process: Reservation %s has been removed from the queue(%s)\n", true, [&] {
             if (over(r,
                      "RES: ReservationEndQueue::process: Reservation %s is in %s state. The END process will "
                      "not continue.\n"))
                 return;
             r->setReservationStatus(Reservation::COMPLETE);
             r->incrementReservationUpdateCount();
             dprintfx(kRes,
                      "RES: ReservationEndQueue::process: the state of Reservation %s has been changed to "
                      "COMPLETE\n",
                      r->id.c_str());
             int ok = cm->active_reservation_path.dequeue(r);
             dprintfx(kResQueue,
                      "RES: ReservationEndQueue::process: Reservation %s has been removed from "
                      "active_reservation_path(%s)\n",
                      r->id.c_str(), outcome(ok));
             // Sent before the pending history is replaced below, so this order goes out with the
             // history as it stood until now.
             sendReservationRemoveOrder(r);
             if (r->reservation_type == Reservation::RESERVATION_RECURRING) {
                 // The ended occurrence is the one the next remove order reports.
                 if (r->occurrence_id != -1) {
                     // Cleared first, so the list holds just the occurrence that ended. While it
                     // is not empty, the remove step keeps the recurring reservation in the index.
                     r->HistoryPendingOccurrences.clear();
                     r->HistoryPendingOccurrences.insert(r->occurrence_id);
                 }
                 // False asks for the occurrence after this one: when number 4 ends, number 5 is
                 // tried, then later ones if 5 was cancelled. If none is left before the
                 // expiration, the call completes the recurring reservation itself and queues it
                 // for removal.
                 processRecurringReservation(string(r->id), false);
             }
             ok = cm->reservationRemoveQueue().enqueue(r);
             dprintfx(kResQueue,
                      "RES: ReservationEndQueue::process: Reservation %s has been enqueued to "
                      "reservationremovequeue(%s)\n",
                      r->id.c_str(), outcome(ok));
         });
    return 0;
}

// ---------------------------------------------------------------------------------------------
// Remove

ReservationRemoveQueue::ReservationRemoveQueue() : TimeDelayQueue(reservation_actual_end_time_compare) {}

ReservationRemoveQueue::~ReservationRemoveQueue() {
    update_interval(0);
    wait_till_inactive();
}

// Stamps the actual end and frees what the reservation held, unbinding its steps and giving up its
// machines. The time stamped here is the one get_timestamp counts from.
int ReservationRemoveQueue::set_timestamp(Context* c) {
    static const char* const sig = "virtual void ReservationRemoveQueue::set_timestamp(Context*)";
    auto* r = dynamic_cast<cmReservation*>(c);
    if (!r) return 0;
    r->get_ref(sig);
    // A recurring reservation that is queued only to report ended occurrences lives on, so it
    // keeps its steps, its machines and its earlier end time.
    const bool pendingMaster = r->reservation_type == Reservation::RESERVATION_RECURRING && !r->is_occurrence &&
                               r->HistoryPendingOccurrences.size() > 0;
    if (!pendingMaster) {
        r->setActualReservationEndTime(Clock::time());
        dprintfx(kResQueue,
                 "RES: ReservationRemoveQueue::set_timestamp: Reservation %s has been enqueued to "
                 "reservationremovequeue. Actual end time = %d.\n",
                 r->id.c_str(), r->actual_end_time);
        r->unbind_all_steps();
        r->removeAllMachines();
    }
    cmShared* cm = cmShared::thecm;
    // Set before the dispatch request is made or deferred, so the work is already flagged when the
    // request is acted on.
    cm->work_flag = 1;
    // Inside a firing "Update Queues" is held, and the pending work that the request may run
    // takes it: the firing makes the request once it has given the lock up.
    if (firings_held > 0)
        tap_deferred = true;
    else
        cm->tapNegotiatorThread();
    r->rel_ref(sig);
    return 0;
}

int ReservationRemoveQueue::get_timestamp(Context* c) {
    auto* r = dynamic_cast<Reservation*>(c);
    // An actual end of 5000 and an interval of 300 make the reservation due at 5300. The interval
    // is read on every call, which takes the inactive-job queue's timer lock each time.
    return r ? heldAt32(static_cast<int64_t>(r->actual_end_time) + removeCompletedInterval()) : INT32_MAX;
}

int ReservationRemoveQueue::process(Context* c) {
    auto* r = dynamic_cast<cmReservation*>(c);
    if (!r) return 0;
    fire(*this, r, "ReservationRemoveQueue::process", "virtual int ReservationRemoveQueue::process(Context*)",
         "RES: ReservationRemoveQueue::process: Reservation %s has reached its remove time\n",
         "RES: ReservationRemoveQueue::process: Reservation %s has been removed from the queue(%s)\n", true,
         [&] { removeReservationFromQueue(r); });
    return 0;
}

// Gives code outside a firing the same deferral of mail and dispatch requests. Each call needs one
// endReservationWork on the same thread, since the counter is per thread; without it, that thread
// would never send or request again.
void beginReservationWork() { firings_held++; }

// Called once "Update Queues" has been released: at the outermost level it sends mail and may run
// pending work that takes that lock.
void endReservationWork() {
    firings_held--;
    afterFiring();
}

// A recurring reservation can pass here more than once: with {4} pending only the list is cleared
// and it stays in the index; with nothing pending it leaves. The caller must hold a reference,
// because the log line reads the reservation after the index has let it go.
void removeReservationFromQueue(Reservation* reservation) {
    static const char* const sig = "void removeReservationFromQueue(Reservation*)";
    if (!reservation || reservation->is_occurrence) return;
    if (reservation->HistoryPendingOccurrences.size() == 0) {
        string key = reservation->id;
        cmShared::thecm->global_reservation_path.dequeue(&key);
        dprintfx(kResQueue, "RES: %s: Reservation %s has been removed from global_reservation_path. ref_count=%d\n",
                 sig, reservation->id.c_str(), reservation->display_ref());
        return;
    }
    reservation->HistoryPendingOccurrences.clear();
    dprintfx(kResQueue, "RES: %s: Reservation %s has removed some occurrence.\n", sig, reservation->id.c_str());
}

// ---------------------------------------------------------------------------------------------
// State

void cmReservation::setReservationStatus(int new_state) {
    static const char* const sig = "void cmReservation::setReservationStatus(Reservation_State_t)";
    // The base class is told first, so the calls below already see the new state; an unknown value
    // reaches it too, but has no further effect.
    Reservation::setReservationStatus(new_state);
    // The unsigned comparison catches negative values as well: -1 becomes 4294967295. It relies on
    // COMPLETE being the highest state.
    if (static_cast<unsigned>(new_state) > static_cast<unsigned>(COMPLETE)) {
        dprintfx(D_ALWAYS, "%s: unknown state (%d).\n", sig, new_state);
        return;
    }
    // A counted reservation that ends leaves its owner's, its group's and the cluster's counts.
    auto lowerCounts = [&] {
        writeLock(sig);
        // Occurrences are not counted apart from their recurring reservation, and without both
        // records nothing is lowered. Each call with CANCEL or COMPLETE lowers the counts once
        // more, so a reservation should enter only one of these states, and once.
        if (!is_occurrence && user_rec && group_rec) {
            user_rec->cur_total_reservations--;
            group_rec->cur_total_reservations--;
            cur_total_reservations--;
        }
        unLock(sig);
    };
    switch (new_state) {
    case SETUP:
        Hard::change_reserved_machine_status(this, 1);
        setupReservation();
        break;
    case ACTIVE: Hard::change_reserved_machine_status(this, 1); break;
    case ACTIVE_SHARED: Hard::change_reserved_machine_status(this, 0); break;
    case CANCEL:
        // The counts are lowered, and the reservation's lock released, before the scheduler is
        // called.
        lowerCounts();
        Hard::cancel_reservation(this);
        break;
    case COMPLETE:
        lowerCounts();
        Hard::change_reserved_machine_status(this, 0);
        break;
    default: break;
    }
}
