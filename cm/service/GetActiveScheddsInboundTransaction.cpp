/*
 * Turns the stream to sending, has the machine walk call send_schedd_list with this transaction as
 * its argument, and closes the list with the ending integer.
 */
#include "cm/service/GetActiveScheddsInboundTransaction.h"

#include "cm/model/cmMachine.h"
#include "cm/model/cmShared.h"
#include "log/dprintf.h"
#include "model/Element.h"
#include "stream/GnStream.h"

void GetActiveScheddsInboundTransaction::do_command() {
    dprintfx(D_COMMAND, "@@@ GetActiveScheddsCmd\n");
    stream->encode();
    cmShared::send_status(send_schedd_list, this);
    send_ending_integer();
}

int GetActiveScheddsInboundTransaction::send_schedd_list(cmMachine* machine, void* transaction) {
    if (!machine || machine->schedd_state() != SCHEDD_AVAIL) return 1;
    auto* self = static_cast<GetActiveScheddsInboundTransaction*>(transaction);
    Element* name = Element::allocate_string(machine->name());
    const int sent = name->route(*self->stream);
    if (!sent) dprintfx(D_ALWAYS, "Cannot send schedd name %s\n", machine->name().c_str());
    // The element is given back whether or not the write succeeded; only then does the result
    // decide if the walk goes on.
    name->deallocate();
    return sent ? 1 : 0;
}
