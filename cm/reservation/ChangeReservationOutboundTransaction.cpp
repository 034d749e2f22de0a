/*
 * Carries a changed reservation to the job-queue daemon on the reservation's schedd_host.
 * sendReservationData queues a transaction for that host, and do_command writes the reservation to
 * the stream and then reads the daemon's answer. A failure to send or to get the answer is logged,
 * and do_command does not try again.
 */
#include "cm/reservation/ChangeReservationOutboundTransaction.h"

#include "cm/model/cmReservation.h"
#include "cm/reservation/ReservationQueues.h"
#include "log/dprintf.h"
#include "stream/GnStream.h"

ChangeReservationOutboundTransaction::ChangeReservationOutboundTransaction(cmReservation* r)
    : ReservationUpdateTransaction(124),
      reservation(r) {
    // This reference keeps the reservation alive while the transaction waits in the queue,
    // whatever the caller does with its own.
    if (reservation)
        reservation->get_ref(
            "ChangeReservationOutboundTransaction::ChangeReservationOutboundTransaction(cmReservation*)");
}

ChangeReservationOutboundTransaction::~ChangeReservationOutboundTransaction() {
    if (reservation)
        reservation->rel_ref("virtual ChangeReservationOutboundTransaction::~ChangeReservationOutboundTransaction()");
}

void ChangeReservationOutboundTransaction::do_command() {
    static const char* const fn = "virtual void ChangeReservationOutboundTransaction::do_command()";
    stream->encode();
    // The lock covers the routing alone and is given up before the wait for the answer, so a slow
    // daemon does not hold up writers of the reservation.
    reservation->readLock(fn);
    dprintfx(D_RESERVATION,
             "RES: ChangeReservationOutboundTransaction::do_command: send the entire object of reservation %s to "
             "Schedd.\n",
             reservation->id.c_str());
    status = reservation->route(*stream);
    reservation->unLock(fn);
    if (!status) {
        dprintfx(D_ALWAYS,
                 "RES: ChangeReservationOutboundTransaction::do_command failed to send the Reservation object to "
                 "Schedd.\n");
        return;
    }
    int ack = -1;
    switch (endAndReadAck(ack)) {
    case EOR_FAILED:
        dprintfx(D_ALWAYS, "RES: ChangeReservationOutboundTransaction::do_command: Error routing data.\n");
        break;
    case ACK_FAILED:
        dprintfx(D_ALWAYS,
                 "RES: ChangeReservationOutboundTransaction::do_command: Error receiving ack from Schedd. ack=%d.\n",
                 ack);
        break;
    case ACKNOWLEDGED: break;
    }
}

void sendReservationData(cmReservation* reservation) {
    if (!reservation) return;
    queueReservationUpdate(new ChangeReservationOutboundTransaction(reservation), reservation->schedd_host.c_str());
}
