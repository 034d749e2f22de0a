#ifndef GANTREL_CM_REMOVERESERVATIONOUTBOUNDTRANSACTION_H
#define GANTREL_CM_REMOVERESERVATIONOUTBOUNDTRANSACTION_H

// RemoveReservationOutboundTransaction (125): the removal of a reservation, or of the ended
// occurrences of a recurring one, for the owning job-queue daemon. Body, encoded under the
// reservation's read lock: the identifier (string), the actual end time and the reservation
// type (ints), the pending history occurrences (integer vector form); end of record; answer:
// one integer. Holds a counted reference on the reservation until it is gone.

#include "cm/reservation/ReservationUpdateTransaction.h"

class Reservation;

class RemoveReservationOutboundTransaction : public ReservationUpdateTransaction {
public:
    explicit RemoveReservationOutboundTransaction(Reservation* r);
    ~RemoveReservationOutboundTransaction() override;
    void do_command() override;

    Reservation* reservation;
};

#endif
