/*
 * Writes the startd flag and then the schedd flag, and closes the record only if both went out. A
 * missing stream or any failed step leaves status 0, with the failed flag logged.
 */
#include "master/SendCMDaemonsRunsHereOutboundTransaction.h"

#include "log/dprintf.h"
#include "stream/GnStream.h"

void SendCMDaemonsRunsHereOutboundTransaction::do_command() {
    if (!stream) {
        status = 0;
        return;
    }
    stream->encode();
    if (!stream->route(startd_runs_here)) {
        dprintfx(D_ALWAYS, "Cannot send startd_runs_here to Negotiator\n");
        status = 0;
        return;
    }
    if (!stream->route(schedd_runs_here)) {
        dprintfx(D_ALWAYS, "Cannot send schedd_runs_here to Negotiator\n");
        status = 0;
        return;
    }
    status = stream->endofrecord(TRUE) ? 1 : 0;
}
