// The job-queue daemon's side of the central manager's reservation updates: the reservation
// copies (ReservationCopies) and the bindings of its steps, each in the spool before the
// answer.

#include "job/Reservation.h"
#include "job/Step.h"
#include "log/dprintf.h"
#include "model/Element.h"
#include "model/ListStream.h"
#include "peers/schedd/ReservationCopies.h"
#include "peers/schedd/ReservationSyncOutboundTransaction.h"
#include "peers/schedd/Schedd.h"
#include "stream/GnStream.h"

// A failed load is only logged: whatever copies were read are installed and the result is true, so
// the daemon goes on with them.
bool Schedd::loadReservations(const string& dir) {
    auto copies = std::make_unique<ReservationCopies>(dir);
    string why;
    if (!copies->load(why)) dprintfx(D_ALWAYS, "%s: %s.\n", myName(), why.c_str());
    for (const std::string& id : copies->ids())
        dprintfx(D_ALWAYS, "Reservation %s is kept from the spool.\n", id.c_str());
    reservations_ = std::move(copies);
    return true;
}

void Schedd::keepReservation(Reservation* r) {
    string why;
    // Without loaded copies, or without a reservation, this does nothing and logs nothing.
    if (!reservations_ || !r) return;
    if (reservations_->keep(r, why))
        dprintfx(D_ALWAYS, "Reservation %s is kept: state %s.\n", r->id.c_str(), reservation_state(r->state));
    else
        dprintfx(D_ALWAYS, "Reservation %s cannot be kept: %s.\n", r->id.c_str(), why.c_str());
}

void Schedd::removeReservation(const string& id, const std::vector<int>& pending) {
    string why;
    if (!reservations_) return;
    // A false result has two meanings, told apart by `why`: empty means that no such reservation
    // is kept, while a text gives the reason the removal failed.
    if (reservations_->remove(id, pending, why))
        dprintfx(D_ALWAYS,
                 pending.empty() ? "Reservation %s is removed.\n"
                                 : "Reservation %s keeps its ended occurrences for its history.\n",
                 id.c_str());
    else if (why.empty())
        dprintfx(D_ALWAYS, "RemoveReservation for reservation %s: no such reservation is kept here.\n", id.c_str());
    else
        dprintfx(D_ALWAYS, "Reservation %s cannot be removed: %s.\n", id.c_str(), why.c_str());
}

bool Schedd::jobBind(const string& id, const string& reservation_id, int method) {
    QueueHold hold(*this);
    Job* job = nullptr;
    Step* step = spool_ ? heldStep(id, &job) : nullptr;
    if (!step) {
        dprintfx(D_ALWAYS, "JobBind for step %s: no such step is queued here.\n", id.c_str());
        return false;
    }
    // The binding takes effect as a whole: the reservation and its method are set and the pending
    // request is cleared, so the step is no longer both bound and asking.
    step->reservation_id = reservation_id;
    step->reservation_flags = method;
    step->requested_reservation_id = string();
    keep(*job);
    return true;
}

bool Schedd::sendReservations(GnStream& s) {
    std::vector<Reservation*> copies = reservations_ ? reservations_->all() : std::vector<Reservation*>();
    s.encode();
    bool ok = true;
    for (Reservation* r : copies) {
        // After the first failure nothing more is written, but the loop runs on, because each copy
        // in the list still has a reference to release.
        ok = ok && r->route(s);
        r->rel_ref("ReservationCopies");
    }
    // The list carries no count; an integer element of -1 ends it, the same mark that
    // takeReservations looks for.
    ElementInt end(-1);
    ok = ok && end.route(s) && s.endofrecord(TRUE);
    if (ok) dprintfx(D_ALWAYS, "%zu reservations are sent to the central manager.\n", copies.size());
    return ok;
}

bool Schedd::takeReservations(GnStream& s, const char* order, int& count) {
    count = 0;
    for (;;) {
        Element* e = nullptr;
        if (!Element::route_decode(s, e)) {
            dprintfx(D_ALWAYS, "%s: the central manager's reservations cannot be read after %d elements.\n", order,
                     count);
            return false;
        }
        if (auto* r = e->sub_type() == GN_RESERVATION ? dynamic_cast<Reservation*>(e) : nullptr) {
            // The reference covers the call to keepReservation and the element is not touched
            // after its release. The count also includes a reservation that could not be kept,
            // since that failure is only logged.
            r->get_ref(__PRETTY_FUNCTION__);
            keepReservation(r);
            r->rel_ref(__PRETTY_FUNCTION__);
            ++count;
            continue;
        }
        int value = 0;
        // Only the integer -1 ends the list. Two reservations, some other element and then -1 give
        // a count of 2 and one log line for the stranger.
        const bool last = e->type() == GN_INTEGER && e->to_int(value) && value == -1;
        if (!last)
            dprintfx(D_ALWAYS, "%s: element %s from the central manager is not a reservation.\n", order,
                     e->type_name());
        // `last` is worked out beforehand because the element is gone after this call. The rest of
        // the record is then skipped, and a failure there fails the whole order.
        disposeUnlinked(e);
        if (last) return s.skiprecord() != 0;
    }
}

void Schedd::sendReservationSync() { send(new ReservationSyncOutboundTransaction); }
