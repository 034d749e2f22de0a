/*
 * Carries out two orders on the daemon object, if the process has one. A suspend acts on the
 * machine found for the sending stream; an accounting event is first decoded by readBody, which
 * keeps its name in event_ for taken to use.
 */
#include "peers/startd/SuspendInboundTransaction.h"

#include "model/Element.h"
#include "peers/startd/Startd.h"
#include "stream/GnStream.h"
#include "trans/CtlParms.h"

void SuspendInboundTransaction::taken() {
    if (Startd* daemon = Startd::theStartd) daemon->suspendMachines(daemon->machineOf(*stream));
}

bool AcctEventInboundTransaction::readBody(string& fields) {
    auto* parms = new CtlParms(0);
    parms->get_ref(__PRETTY_FUNCTION__);
    stream->decode();
    Element* e = parms;
    const bool ok = Element::route_decode(*stream, e) != 0;
    if (ok) {
        event_ = parms->event_name;
        fields = "event \"" + event_ + "\" of " + parms->user_name;
    }
    // Released whether or not the decoding worked; event_ and fields are filled before this, while
    // parms is still held.
    parms->rel_ref(__PRETTY_FUNCTION__);
    return ok;
}

void AcctEventInboundTransaction::taken() {
    if (Startd* daemon = Startd::theStartd) daemon->captureEvent(event_);
}
