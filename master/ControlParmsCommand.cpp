/*
 * Sends a CtlParms record over a socket stream and closes it with an end-of-record mark, holding a
 * reference on the record from constructor to destructor.
 */
#include "master/ControlParmsCommand.h"

#include "stream/GnStream.h"
#include "trans/CtlParms.h"

ControlParmsCommand::ControlParmsCommand(int command, CtlParms* p)
    : OutboundTransAction(command, GN_STREAM_SOCKET),
      parms(p) {
    if (parms) parms->get_ref(__PRETTY_FUNCTION__);
}

ControlParmsCommand::~ControlParmsCommand() {
    if (parms) parms->rel_ref(__PRETTY_FUNCTION__);
}

void ControlParmsCommand::do_command() {
    if (!stream || !parms) {
        // Without a stream or record the attempt counts as failed, just as when route returns 0.
        status = 0;
        return;
    }
    stream->encode();
    status = parms->route(*stream);
    if (!status) return;
    status = stream->endofrecord(TRUE);
}
