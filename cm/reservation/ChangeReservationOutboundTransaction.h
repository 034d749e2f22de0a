#ifndef GANTREL_CM_CHANGERESERVATIONOUTBOUNDTRANSACTION_H
#define GANTREL_CM_CHANGERESERVATIONOUTBOUNDTRANSACTION_H

// ChangeReservationOutboundTransaction (124): the whole reservation, for the owning job-queue
// daemon's copy. Body: the reservation's stream form, encoded under its read lock; end of
// record; answer: one integer. Holds a counted reference on the reservation until it is gone.

#include "cm/reservation/ReservationUpdateTransaction.h"

class cmReservation;

class ChangeReservationOutboundTransaction : public ReservationUpdateTransaction {
public:
    explicit ChangeReservationOutboundTransaction(cmReservation* r);
    ~ChangeReservationOutboundTransaction() override;
    void do_command() override;

    cmReservation* reservation;
};

#endif
