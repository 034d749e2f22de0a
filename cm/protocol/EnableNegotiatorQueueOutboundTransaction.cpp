/*
 * Sends an empty record as the order and waits for a one-integer answer. do_command leaves the
 * outcome in status; reInit lets the daemon's state, not a count, decide whether to send again.
 */
#include "cm/protocol/EnableNegotiatorQueueOutboundTransaction.h"

#include "cm/model/cmMachine.h"
#include "log/dprintf.h"
#include "stream/GnStream.h"

void EnableNegotiatorQueueOutboundTransaction::do_command() {
    static const char* const fn = "virtual void EnableNegotiatorQueueOutboundTransaction::do_command()";
    const char* host = schedd_machine->name().c_str();
    stream->encode();
    status = stream->endofrecord(TRUE);
    if (!status) {
        dprintfx(D_ALWAYS, "%s: Failed to send transaction to %s\n", fn, host);
        return;
    }
    // The value is not examined: an answer at all completes the order.
    stream->decode();
    int ack = -1;
    // The answer starts at the next record, so the skip must come first; when it fails, && leaves
    // ack unread at -1.
    status = stream->skiprecord() && stream->route(ack);
    if (status) status = stream->skiprecord();
    if (!status) dprintfx(D_ALWAYS, "%s: Failed to receive acknowledgement from %s\n", fn, host);
}

int EnableNegotiatorQueueOutboundTransaction::reInit(int) {
    if (schedd_machine->check_schedd()) {
        dprintfx(D_ALWAYS, "Resending EnableNegotiatorQueueOutboundTransaction to %s\n",
                 schedd_machine->name().c_str());
        return 1;
    }
    dprintfx(D_ALWAYS, "Canceling EnableNegotiatorQueueOutboundTransaction because schedd on %s is down\n",
             schedd_machine->name().c_str());
    return 0;
}
