#ifndef GANTREL_CM_RESERVATIONSYNCINBOUNDTRANSACTION_H
#define GANTREL_CM_RESERVATIONSYNCINBOUNDTRANSACTION_H

// ReservationSyncInboundTransaction (ReservationSync, command 132): a job-queue daemon of
// version 132 or lower sends its reservations itself after its reset. The exchange is
// syncReservations' (the daemon's reservations, its end element and end of record; the
// reservations it has to update and -1), then the end of record and the daemon's integer
// acknowledgement. Taken only from a machine whose stanza runs a job-queue daemon (the command
// table admits daemon identities only); any other sender is refused before anything is read.
// Runs under the process-wide control.

#include "trans/InboundTransAction.h"

class ReservationSyncInboundTransaction : public InboundTransAction {
public:
    ReservationSyncInboundTransaction(GnStream& s, Machine* m) : InboundTransAction(s, m) {}
    void do_command() override;
};

#endif
