#include "trans/ProtocolResetCommand.h"

#include "log/dprintf.h"
#include "stream/GnStream.h"
#include "trans/Machine.h"

void InProtocolResetCommand::do_command() {
    stream->decode();
    int v = 0;
    string n;
    if (!stream->route(v) || !stream->route(n)) {
        dprintfx(D_ALWAYS, "Protocol reset: the request cannot be read; nothing is changed.\n");
        status = 0;
        return;
    }
    value = v;
    name = n;
    status = 1;
    Machine* m = Machine::find_machine(name.c_str(), 1);
    if (!m) {
        dprintfx(D_ALWAYS, "Protocol reset: no machine %s is known; nothing is changed.\n", name.c_str());
        return;
    }
    m->setLastKnownVersion(value);
    dprintfx(D_FULLDEBUG, "Protocol reset: the protocol version of %s is now %d.\n", name.c_str(), value);
    m->rel_ref("virtual void InProtocolResetCommand::do_command()");
}

void OutProtocolResetCommand::do_command() {
    if (!stream) {
        status = 0;
        return;
    }
    stream->encode();
    status = stream->route(value) && stream->route(name) && stream->endofrecord(TRUE) ? 1 : 0;
}
