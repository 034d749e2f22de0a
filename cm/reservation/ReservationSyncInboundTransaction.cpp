#include "cm/reservation/ReservationSyncInboundTransaction.h"

#include "cm/reservation/SendAllReservationsOutboundTransaction.h"
#include "config/GnConfig.h"
#include "config/GnMachineConfig.h"
#include "config/JobQueueStanza.h"
#include "log/dprintf.h"
#include "stream/GnStream.h"
#include "trans/Machine.h"

void ReservationSyncInboundTransaction::do_command() {
    const string peer = machine ? machine->name() : string();
    if (!stanzaRunsJobQueueDaemon(peer)) {
        dprintfx(D_ALWAYS, "RES_SYNC: ReservationSync from %s refused: the machine runs no job-queue daemon.\n",
                 peer.empty() ? "?" : peer.c_str());
        status = 0;
        return;
    }
    status = syncReservations(*stream, peer);
    if (!status) return;
    dprintfx(D_RESERVATION, "RES_SYNC: Sending endofrecord.\n");
    dprintfx(D_COMMAND, "@@@ ReservationSync\n");
    status = stream->endofrecord(TRUE);
    if (!status) {
        dprintfx(D_ALWAYS, "RES_SYNC: Error sending endofrecord to schedd on %s.\n", peer.c_str());
        return;
    }
    stream->decode();
    dprintfx(D_RESERVATION, "RES_SYNC: Receiving acknowldegement from schedd.\n");
    int ack = -1;
    status = stream->route(ack);
    if (!status) dprintfx(D_ALWAYS, "RES_SYNC: Error Receiving acknowldegement from schedd on %s.\n", peer.c_str());
}
