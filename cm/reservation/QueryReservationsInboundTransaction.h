#ifndef GANTREL_CM_RESERVATION_QUERYRESERVATIONSINBOUNDTRANSACTION_H
#define GANTREL_CM_RESERVATION_QUERYRESERVATIONSINBOUNDTRANSACTION_H

// QueryReservations (127): the reservations the central manager holds, for the reservation
// listing and any other caller of the library's reservation query. The request is a QueryParms;
// the selection, first match wins: QUERY_RESERVATION_LIST the reservations whose identifier is
// listed (exact text), QUERY_ALL every reservation, otherwise those Reservation::selectReservation
// takes with the user, group, host and base-partition lists (whichever flags are set; the flags
// only choose the log lines).
//
// Reply: a record with the number N of selected reservations, then a record with the N
// reservations in the index's identifier order, each in its stream form, written under route
// code 0x3800007F. A request that does not decode is logged and answered with N = 0: a half
// decoded record would select by whatever flags and lists came through.
//
// Every user may read every reservation: the query checks no right and changes nothing. It
// holds "global_reservation_path.lock" for reading over the walk only; each selected reservation
// keeps one reference until it is sent and is read-locked while it is encoded.

#include <vector>

#include "cm/service/UserCmd.h"

class cmReservation;

class QueryReservationsInboundTransaction : public UserCommand {
public:
    QueryReservationsInboundTransaction(GnStream& s, Machine* m) : UserCommand(s, m) {}
    ~QueryReservationsInboundTransaction() override = default;

    void do_command() override;

private:
    // Whether the request's selection takes the reservation.
    bool selected(cmReservation* r);
    void logKind();

    Vector<string> reservation_ids{0, 5};
    Vector<string> base_partitions{0, 5};
};

#endif
