/*
 * Runs the central manager's side of the order that gets a job-queue daemon's reservations,
 * choosing the exchange by the daemon's announced version. For a newer daemon, do_command sends
 * the command, steps to the answering record and hands the stream to syncReservations, which
 * reads, merges and replies in that order; do_command then ends the reply record. For an older one
 * it only waits for an integer answer. Both paths leave their result in `status`, and reInit
 * decides whether a failed attempt is queued again.
 */
#include "cm/reservation/SendAllReservationsOutboundTransaction.h"

#include <vector>

#include "cm/model/cmMachine.h"
#include "cm/reservation/ReservationUpdateTransaction.h"
#include "job/Reservation.h"
#include "log/dprintf.h"
#include "model/Element.h"
#include "model/ListStream.h"
#include "stream/GnStream.h"

namespace {

// The last version whose daemons send their reservations themselves (ReservationSync).
constexpr int kLastSelfSyncVersion = 132;

const char* const kDoCommand = "virtual void SendAllReservationsOutboundTransaction::do_command()";

}  // namespace

int syncReservations(GnStream& stream, const string& host) {
    static const char* const label = "int syncReservations(GnStream&, string&)";
    const char* peer = host.c_str();
    dprintfx(D_SCHED | D_RESERVATION, "RES_SYNC: Receiving reservations from schedd on %s.\n", peer);
    stream.decode();
    std::vector<Reservation*> list;
    // Used only before the merge, while the list still holds the received reservations: it gives
    // back the reference taken on each, and its 0 becomes the function's result.
    auto fail = [&](const char* line) {
        dprintfx(D_ALWAYS, line, peer);
        for (Reservation* r : list) r->rel_ref(label);
        return 0;
    };
    for (;;) {
        Element* e = nullptr;
        if (!Element::route_decode(stream, e))
            return fail("RES_SYNC: Error receiving reservations from schedd on %s.\n");
        GN_Type kind = e->sub_type();
        // An element that announces itself as a reservation but is not of that class leaves `r`
        // null and ends up in the unexpected-type branch below.
        Reservation* r = kind == GN_RESERVATION ? dynamic_cast<Reservation*>(e) : nullptr;
        if (r) {
            r->get_ref(label);
            dprintfx(D_RESERVATION, "RES_SYNC: Received reservation %s from schedd.\n", r->id.c_str());
            list.push_back(r);
            continue;
        }
        // Any integer ends the list; its value is not looked at.
        if (kind == GN_INTEGER) {
            disposeUnlinked(e);
            dprintfx(D_RESERVATION, "RES_SYNC: Received end of reservations from schedd.\n");
            break;
        }
        dprintfx(D_ALWAYS, "RES_SYNC: Received unexpected data type (%d:%s) from schedd.\n", static_cast<int>(kind),
                 type_to_string(kind));
        disposeUnlinked(e);
        return fail("RES_SYNC: Error receiving reservations from schedd on %s.\n");
    }
    // The end of the daemon's record is read before the merge: a record cut short changes
    // neither side.
    if (!stream.skiprecord()) return fail("RES_SYNC: Error receiving endofrecord from schedd on %s.\n");
    // Counted now because the merge turns the same list into the reply, whose length may differ.
    const int received = static_cast<int>(list.size());
    process_reservations(list, host);

    stream.encode();
    int sent = 0;
    bool failed = false;
    // The loop runs on after a failed send, because each remaining entry still holds a reference
    // that must be given back; only the sending stops.
    for (Reservation* r : list) {
        if (!failed) {
            r->readLock(label);
            dprintfx(D_RESERVATION, "RES_SYNC: Sending reservation %s to schedd.\n", r->id.c_str());
            sent++;
            failed = !r->route(stream);
            r->unLock(label);
        }
        r->rel_ref(label);
    }
    list.clear();
    if (failed) {
        dprintfx(D_ALWAYS, "RES_SYNC: Error sending reservations to schedd on %s.\n", peer);
        return 0;
    }
    Element* marker = Element::allocate_int(-1);
    dprintfx(D_RESERVATION, "RES_SYNC: Sending end of reservations marker.\n");
    int rc = marker->route(stream);
    // Let go before `rc` is tested, so that the failure path does not leak the marker.
    marker->deallocate();
    if (!rc) {
        dprintfx(D_ALWAYS, "RES_SYNC: Error sending end of reservations marker to schedd on %s.\n", peer);
        return 0;
    }
    dprintfx(D_SCHED | D_RESERVATION, "RES_SYNC: Received %d reservations from schedd on %s, sent %d.\n", received,
             peer, sent);
    return 1;
}

void SendAllReservationsOutboundTransaction::do_command() {
    const char* host = schedd_machine->name().c_str();
    const int version = remoteVersion();
    stream->encode();
    // Version 133 is the first to take this branch; 132 still gets the plain order below.
    if (version > kLastSelfSyncVersion) {
        dprintfx(D_SCHED | D_RESERVATION, "RES:%s: Synchronize reservations with schedd on %s.\n", kDoCommand, host);
        status = stream->endofrecord(TRUE);
        if (!status) {
            dprintfx(D_ALWAYS, "RES:%s: Failed to send transaction to %s\n", kDoCommand, host);
            return;
        }
        // The daemon's answer is a record of its own.
        stream->decode();
        if (!stream->skiprecord()) {
            dprintfx(D_ALWAYS, "RES_SYNC: Error receiving reservations from schedd on %s.\n", host);
            status = 0;
            return;
        }
        status = syncReservations(*stream, schedd_machine->name());
        // No line here: syncReservations has already logged the stage that failed.
        if (!status) return;
        // The stream is still encoding after syncReservations, so this closes the record that
        // holds the reservations and the marker.
        status = stream->endofrecord(TRUE);
        if (!status) dprintfx(D_ALWAYS, "RES_SYNC: Error sending endofrecord to schedd on %s.\n", host);
        return;
    }
    dprintfx(D_SCHED | D_RESERVATION,
             "RES:%s: The Schedd version is %d. The Schedd on %s will use the ReservationSync transaction to "
             "synchronize reservation data.\n",
             kDoCommand, version, host);
    status = stream->endofrecord(TRUE);
    if (!status) {
        dprintfx(D_ALWAYS, "RES:%s: Failed to send transaction to %s\n", kDoCommand, host);
        return;
    }
    // The value is not examined: an answer at all completes the order.
    stream->decode();
    int ack = -1;
    // The first skip moves to the daemon's answering record, the second passes what is left of it;
    // a failure at any stage leaves `status` 0.
    status = stream->skiprecord() && stream->route(ack);
    if (status) status = stream->skiprecord();
    if (!status) dprintfx(D_ALWAYS, "RES:%s: Failed to receive acknowledgement from %s\n", kDoCommand, host);
}

int SendAllReservationsOutboundTransaction::reInit(int) {
    return resendWhileScheddUp(*this, "virtual int SendAllReservationsOutboundTransaction::reInit(int)");
}
