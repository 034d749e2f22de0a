/*
 * Sends one on/off integer over the transaction's stream and reads the daemon's integer reply,
 * leaving the outcome in status, while reInit says whether another attempt may follow.
 */
#include "trans/BinaryControlCommand.h"

#include "log/dprintf.h"
#include "model/Element.h"
#include "stream/GnStream.h"
#include "trans/TransactionName.h"

void BinaryControlCommand::do_command() {
    const char* name = transaction_name(static_cast<AllCommands>(_command));
    dprintfx(D_FULLDEBUG, "Turning %s %s.\n", name, value == 1 ? "on" : "off");
    // Without a stream nothing can be sent, so the attempt ends at once as failed.
    if (!stream) {
        status = 0;
        return;
    }
    stream->encode();
    Element* e = Element::allocate_int(value == 1 ? 1 : 0);
    if (!e->route(*stream)) dprintfx(D_ALWAYS, "Error sending control value for %s command\n", name);
    e->deallocate();
    status = stream->endofrecord(TRUE);
    if (!status) dprintfx(D_ALWAYS, "Unable to send endofrecord for %s command\n", name);
    // The daemon's answer: begin its record, read the integer, skip what follows it.
    stream->decode();
    int answer = -1;
    status = stream->skiprecord() && stream->route(answer) && stream->skiprecord();
}

// The count is tested before it is lowered: from 3, three calls return 1 and the fourth returns 0.
int BinaryControlCommand::reInit(int) { return retries_left-- > 0 ? 1 : 0; }
