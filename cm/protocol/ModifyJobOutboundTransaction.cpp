/*
 * Sends one modify record to the job-queue daemon as a single stream record, reporting the outcome
 * through status, and releases its reference on destruction.
 */
#include "cm/protocol/ModifyJobOutboundTransaction.h"

#include "log/dprintf.h"
#include "stream/GnStream.h"
#include "trans/GnModifyParms.h"

ModifyJobOutboundTransaction::ModifyJobOutboundTransaction(GnModifyParms* record)
    : OutboundTransAction(COMMAND, GN_STREAM_SOCKET), parameters(record) {}

ModifyJobOutboundTransaction::~ModifyJobOutboundTransaction() {
    if (parameters) parameters->rel_ref("virtual ModifyJobOutboundTransaction::~ModifyJobOutboundTransaction()");
}

void ModifyJobOutboundTransaction::do_command() {
    dprintfx(D_FULLDEBUG, "ModifyJobOutboundTransaction::do_command: Sending Modify data to Schedd.\n");
    if (!stream || !parameters) {
        // Without a stream or a record nothing is sent, and status gets the same 0 that a failed
        // route leaves.
        status = 0;
        dprintfx(D_ALWAYS, "ModifyJobOutboundTransaction::do_command: Error routing data.\n");
        return;
    }
    GnStream& s = *stream;
    s.encode();
    status = parameters->route(s);
    // The end of record is sent only after the whole body was routed; a failure of either is
    // logged once below.
    if (status) status = s.endofrecord(TRUE);
    if (!status) dprintfx(D_ALWAYS, "ModifyJobOutboundTransaction::do_command: Error routing data.\n");
}
