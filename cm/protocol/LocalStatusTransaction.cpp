/*
 * Handles the byte block behind a buffered status request, from reading it off the stream to
 * freeing it.
 */
#include "cm/protocol/LocalStatusTransaction.h"

#include <cstdlib>

#include "stream/GnStream.h"

LocalStatusTransaction::LocalStatusTransaction(int command, cmMachine* machine, datum* b)
    : OutboundTransAction(command, GN_STREAM_SOCKET), status_machine(machine), buffer(b) {}

LocalStatusTransaction::~LocalStatusTransaction() {
    // free takes null, so a holder whose data is null needs just the delete below.
    if (buffer) std::free(buffer->data);
    delete buffer;
}

datum* LocalStatusTransaction::receiveBuffer(GnStream& s) {
    datum* d = new datum;
    s.decode();
    if (s.route(d)) return d;
    std::free(d->data);
    delete d;
    return nullptr;
}

void LocalStatusTransaction::freeBuffer(GnStream& s) {
    // In XDR_FREE mode the route call releases the block's memory instead of transferring it.
    s.xdrs->x_op = XDR_FREE;
    s.route(buffer);
}
