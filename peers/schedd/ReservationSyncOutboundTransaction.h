#ifndef GANTREL_PEERS_SCHEDD_RESERVATIONSYNCOUTBOUNDTRANSACTION_H
#define GANTREL_PEERS_SCHEDD_RESERVATIONSYNCOUTBOUNDTRANSACTION_H

// ReservationSync (132): a daemon of version 132 or lower sends the reservation copies it
// keeps to the central manager itself. Body: each copy, the end element (an integer element,
// type 29), end of record. Answer: the central manager's reservations up to its end element
// -1 and the end of its record, each taken into the copies; then the daemon's acknowledgement,
// one integer and the end of record. An attempt that fails is tried again.

#include "trans/OutboundTransAction.h"

class ReservationSyncOutboundTransaction : public OutboundTransAction {
public:
    ReservationSyncOutboundTransaction() : OutboundTransAction(132, GN_STREAM_SOCKET) {}

    void do_command() override;
    int reInit(int failures) override;
};

#endif
