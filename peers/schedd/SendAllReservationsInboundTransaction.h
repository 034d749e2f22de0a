#ifndef GANTREL_PEERS_SCHEDD_SENDALLRESERVATIONSINBOUNDTRANSACTION_H
#define GANTREL_PEERS_SCHEDD_SENDALLRESERVATIONSINBOUNDTRANSACTION_H

// SendAllReservations (131): the central manager resynchronises the reservations. No body.
// What the daemon answers depends on the version it announces:
//   above 132: the reservation copies it keeps, the end element (an integer element, type
//              29), end of record; then it reads the central manager's reservations up to an
//              integer element -1, takes each into its copies and skips the rest of that
//              record;
//   132 or lower: int 1, end of record; then it sends its copies itself (ReservationSync, 132)
//              when it announces 90 or more.

#include "peers/common/CmOrderInboundTransaction.h"

class SendAllReservationsInboundTransaction : public CmOrderInboundTransaction {
public:
    SendAllReservationsInboundTransaction(GnStream& s, Machine* m) : CmOrderInboundTransaction(s, m) {}

protected:
    bool answer() override;
    void taken() override;
};

#endif
