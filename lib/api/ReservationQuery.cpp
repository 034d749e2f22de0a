#include "api/ReservationQuery.h"

#include "api/ApiCodes.h"
#include "api/ApiConnection.h"
#include "job/Reservation.h"
#include "model/Element.h"
#include "stream/GnStream.h"
#include "torus/MhMachine.h"

// A reservation on a torus machine carries its partition, a record of the torus classes: the
// query registers them (MhMachine's member does), so that a command that lists reservations
// decodes it.
GnQueryReservations::GnQueryReservations() : GnQuery(127, GN_RESERVATION) { (void)MhMachine::form(); }

int GnQueryReservations::readAnswer(ApiConnection& conn) {
    GnStream& s = *conn.stream();
    int count = 0;
    if (!s.route(count) || count < 0) return conn.badAnswer(nullptr, "it holds no number of reservations");
    // The reservations follow in a record of their own.
    if (!s.skiprecord()) return conn.badAnswer(nullptr, "the record of its reservations is missing");
    for (int i = 0; i < count; ++i) {
        Element* e = nullptr;
        if (!Element::route_decode(s, e)) {
            freeObjs();
            return conn.badAnswer(nullptr, "it announces " + string(count) + " reservation(s) but after " + string(i) +
                                               " it is truncated or holds an object of an unknown type");
        }
        auto* r = e->type() == GN_CONTEXT && e->sub_type() == GN_RESERVATION ? static_cast<Reservation*>(e) : nullptr;
        if (!r) {
            const string what = e->type_name();
            discard(e);
            freeObjs();
            return conn.badAnswer(nullptr, "it holds an object of the type " + what + " among its reservations");
        }
        keep(r);
    }
    return count == 0 ? GN_API_NONE : GN_API_OK;
}
