/*
 * Runs one exchange of reservations with the central manager over a single stream: send, read the
 * answer, acknowledge. Each step runs only if the one before it succeeded, and a failure leaves
 * status at 0.
 */
#include "peers/schedd/ReservationSyncOutboundTransaction.h"

#include "log/dprintf.h"
#include "peers/schedd/Schedd.h"
#include "stream/GnStream.h"
#include "trans/MachineQueue.h"

void ReservationSyncOutboundTransaction::do_command() {
    // Used only in the log messages, so a missing queue does not stop the exchange.
    const char* cm = queue() ? queue()->host().c_str() : "?";
    Schedd* daemon = Schedd::theSchedd;
    if (!daemon || !daemon->sendReservations(*stream)) {
        dprintfx(D_ALWAYS, "ReservationSync: the reservations cannot be sent to %s.\n", cm);
        status = 0;
        return;
    }
    int count = 0;
    stream->decode();
    // The central manager's answer is the next record of a connection this daemon opened.
    status = stream->skiprecord() && daemon->takeReservations(*stream, "ReservationSync", count);
    if (!status) {
        dprintfx(D_ALWAYS, "ReservationSync: the central manager's reservations cannot be read.\n");
        return;
    }
    dprintfx(D_ALWAYS, "ReservationSync: %d reservations from the central manager are kept.\n", count);
    stream->encode();
    int ack = 0;
    // The received reservations are already taken here, so a failed acknowledgement fails the
    // attempt without undoing them.
    status = stream->route(ack) && stream->endofrecord(TRUE);
    if (!status) dprintfx(D_ALWAYS, "ReservationSync: the acknowledgement cannot be sent to %s.\n", cm);
}

int ReservationSyncOutboundTransaction::reInit(int failures) {
    // The count is only logged: the result is 1 after any number of failures.
    dprintfx(D_ALWAYS, "ReservationSync failed %d times; it is sent again.\n", failures);
    return 1;
}
