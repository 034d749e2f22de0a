#ifndef GANTREL_API_RESERVATIONQUERY_H
#define GANTREL_API_RESERVATIONQUERY_H

// The reservation query of the commands' interface: gn_query(GN_QUERY_RESERVATIONS) (7),
// command 127 to the central manager with QUERY_ALL, QUERY_RESERVATION_LIST and the identifiers,
// or QUERY_USER, QUERY_GROUP, QUERY_HOST, QUERY_MH_BASE_PARTITION and their lists.
//
// The answer is not the list reply of the other queries: a record holding the number N of
// reservations, then a record holding the N reservations (job/Reservation.h), each an object of
// the answer whose fields gn_get_data reads (the reservation record's field ids). N = 0 gives no
// object and GN_API_NONE. An answer whose count is negative, or whose second record holds fewer
// than N reservations or another kind of object, cannot be read (GN_API_NO_ANSWER); what was
// decoded is freed.

#include "api/GnQuery.h"

class GnQueryReservations : public GnQuery {
public:
    GnQueryReservations();

protected:
    int readAnswer(ApiConnection& conn) override;
};

#endif
