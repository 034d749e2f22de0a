#ifndef GANTREL_CM_RESERVATIONUPDATETRANSACTION_H
#define GANTREL_CM_RESERVATIONUPDATETRANSACTION_H

// ReservationUpdateTransaction: the base of the updates the central manager sends to the
// job-queue daemon that owns a reservation or a step (124 the whole reservation, 125 its
// removal, 126 a step's binding). Each is queued on the daemon machine's job-queue stream
// queue with the route fields 3 and 2, writes its body, ends the record and reads one integer
// acknowledgement, whose value is not examined: its arrival is the success.
//
// A failed attempt is sent again while the daemon is marked up. Once it is marked down the
// update is dropped with a line: the daemon's reset asks for all its reservations again
// (SendAllReservations), which carries the state the dropped updates would have carried, so a
// daemon that stays away does not fill its queue without end.

#include "trans/OutboundTransAction.h"

class cmMachine;

// 1 while the job-queue daemon of the transaction's queue is marked up, else 0 with the line
// that the update is dropped; `fn` names the transaction in the lines.
int resendWhileScheddUp(OutboundTransAction& t, const char* fn);

class ReservationUpdateTransaction : public OutboundTransAction {
public:
    explicit ReservationUpdateTransaction(int command);
    int reInit(int) override;

protected:
    enum Ending { ACKNOWLEDGED = 0, EOR_FAILED = 1, ACK_FAILED = 2 };
    // Ends the record and reads the acknowledgement (preset to -1) into `ack`, skipping the
    // rest of its record; the status is the result, and the value says which stage failed.
    Ending endAndReadAck(int& ack);
};

// Hands the update to the job-queue stream queue of the daemon on `host`; the transaction is
// let go when no known daemon machine has that name.
void queueReservationUpdate(OutboundTransAction* t, const char* host);

#endif
