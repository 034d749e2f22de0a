/*
 * Handles three reservation orders in one class, told apart by commandId. readBody decodes the
 * fields of the order at hand into members, and change passes those same members to the daemon, so
 * the two switches must agree on which members each order fills. An unknown command leaves ok
 * false and is treated as an unreadable body.
 */
#include "peers/schedd/ReservationOrderInboundTransaction.h"

#include "job/Reservation.h"
#include "log/dprintf.h"
#include "peers/schedd/Schedd.h"
#include "stream/GnStream.h"
#include "util/Vector.h"

ReservationOrderInboundTransaction::~ReservationOrderInboundTransaction() {
    if (sent_) sent_->rel_ref(__PRETTY_FUNCTION__);
}

bool ReservationOrderInboundTransaction::readBody(string& fields) {
    stream->decode();
    bool ok = false;
    switch (commandId()) {
    case 124: {
        auto* r = new Reservation;
        r->get_ref(__PRETTY_FUNCTION__);
        // Stored before the body is read, so that the destructor releases the reservation even
        // when decoding fails.
        sent_ = r;
        ok = r->route(*stream) && !r->id.empty();
        if (ok) fields = "reservation " + r->id + ", state " + reservation_state(r->state);
        break;
    }
    case 125: {
        Vector<int> pending(0, 5);
        // end_ and type_ are read to keep the wire order; the removal itself uses only the
        // identifier and the pending numbers.
        ok =
            stream->route(id_) && stream->route(end_) && stream->route(type_) && stream->route(pending) && !id_.empty();
        for (int i = 0; ok && i < pending.size(); ++i) pending_.push_back(pending[i]);
        if (ok)
            fields = "reservation " + id_ + ", ended at " + string(end_) + ", " + string(pending.size()) +
                     " pending occurrences";
        break;
    }
    case 126:
        // Only the step identifier must be filled: an empty reservation identifier is valid and
        // asks for the step to be unbound.
        ok = stream->route(id_) && stream->route(reservation_id_) && stream->route(method_) && !id_.empty();
        if (ok) fields = "step " + id_ + ", reservation \"" + reservation_id_ + "\", method " + string(method_);
        break;
    default: break;
    }
    // Nothing may follow the body in its record.
    int extra = 0;
    // A further integer that can be read means the record is longer than the order allows, so
    // success here makes the whole body invalid.
    return ok && !stream->route(extra);
}

void ReservationOrderInboundTransaction::change() {
    Schedd* daemon = Schedd::theSchedd;
    if (!daemon) return;
    switch (commandId()) {
    // sent_ keeps its own reference until the destructor runs, whatever the daemon does with the
    // object.
    case 124: daemon->keepReservation(sent_); break;
    case 125: daemon->removeReservation(id_, pending_); break;
    case 126: daemon->jobBind(id_, reservation_id_, method_); break;
    default: break;
    }
}
