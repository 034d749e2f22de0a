/*
 * Sends the removal order for one reservation to the daemon on its schedd_host and reads the
 * acknowledgement. sendReservationRemoveOrder wraps the reservation in a transaction and queues
 * it; do_command writes the fields when it runs, so the daemon gets their values as of sending,
 * not as of queueing.
 */
#include "cm/reservation/RemoveReservationOutboundTransaction.h"

#include "cm/reservation/ReservationQueues.h"
#include "job/Reservation.h"
#include "log/dprintf.h"
#include "stream/GnStream.h"

RemoveReservationOutboundTransaction::RemoveReservationOutboundTransaction(Reservation* r)
    : ReservationUpdateTransaction(125),
      reservation(r) {
    if (reservation)
        reservation->get_ref(
            "RemoveReservationOutboundTransaction::RemoveReservationOutboundTransaction(Reservation*)");
}

RemoveReservationOutboundTransaction::~RemoveReservationOutboundTransaction() {
    if (reservation)
        reservation->rel_ref("virtual RemoveReservationOutboundTransaction::~RemoveReservationOutboundTransaction()");
}

void RemoveReservationOutboundTransaction::do_command() {
    static const char* const fn = "virtual void RemoveReservationOutboundTransaction::do_command()";
    Reservation& r = *reservation;
    stream->encode();
    r.readLock(fn);
    dprintfx(D_RESERVATION, "RES: %s: send reservation_id %s to Schedd.\n", fn, r.id.c_str());
    const char* failed = nullptr;
    // Each field is routed only if the one before it went through, and `status` keeps the last
    // result. The read lock covers just these fields and is given up before the wait for the
    // answer, so a slow daemon does not hold up writers.
    if (!(status = stream->route(r.id)))
        failed = "RES: %s: failed to send the reservation_id to Schedd.\n";
    else if (!(status = stream->route(r.actual_end_time)))
        failed = "RES: %s: failed to send the actual end time to Schedd.\n";
    else if (!(status = stream->route(r.reservation_type)))
        failed = "RES: %s: failed to send the reservation type to Schedd.\n";
    else if (!(status = stream->route(r.HistoryPendingOccurrences)))
        failed = "RES: %s: failed to send the reservation HistoryPendingOccurrences to Schedd.\n";
    r.unLock(fn);
    if (failed) {
        dprintfx(D_ALWAYS, failed, fn);
        return;
    }
    int ack = -1;
    switch (endAndReadAck(ack)) {
    case EOR_FAILED: dprintfx(D_ALWAYS, "RES: %s: Error routing endofrecord.\n", fn); break;
    case ACK_FAILED: dprintfx(D_ALWAYS, "RES: %s: Error receiving ack from Schedd.\n", fn); break;
    case ACKNOWLEDGED: break;
    }
}

void sendReservationRemoveOrder(Reservation* reservation) {
    // do_command dereferences the reservation unchecked, so null is turned away here. The
    // transaction takes its own reference, and the caller may drop its own on return.
    if (!reservation) return;
    queueReservationUpdate(new RemoveReservationOutboundTransaction(reservation), reservation->schedd_host.c_str());
}
