/*
 * Switches the request's stream to decoding and lets the parameters read themselves from it.
 */
#include "job/CkptOrderInboundTransaction.h"

#include "job/CkptParms.h"
#include "stream/GnStream.h"

int CkptOrderInboundTransaction::receiveData(CkptParms* parms) {
    if (!parms || !stream) return 1;
    stream->decode();
    status = parms->route(*stream);
    return status ? 0 : 1;
}
