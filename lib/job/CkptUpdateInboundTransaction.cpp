/*
 * Decodes a checkpoint report from the request's stream into a record that the caller supplies.
 */
#include "job/CkptUpdateInboundTransaction.h"

#include "job/CkptUpdateData.h"
#include "stream/GnStream.h"

int CkptUpdateInboundTransaction::receiveData(CkptUpdateData* record) {
    if (!record || !stream) return 1;
    stream->decode();
    // route_decode is given a local pointer variable.
    Element* target = record;
    status = Element::route_decode(*stream, target);
    return status ? 0 : 1;
}
