#ifndef GANTREL_TRANS_COMMANDDRIVER_H
#define GANTREL_TRANS_COMMANDDRIVER_H

// CommandDriver<CMD>::run: the command-table driver of the transaction class CMD. It makes one
// CMD on the request's stream and peer, counts it as inbound on the peer, lets the class's
// filter veto it, executes it until it wants no more executions, gives up the process-wide
// control (a listener thread never keeps it from one request to the next), counts a failure
// and drops its reference. Result 1: the filter let it run, its status is good and the stream
// still has its connection (a vetoed request's answer and body are left unwritten and unread,
// so its connection carries nothing more).

#include "log/dprintf.h"
#include "stream/GnSocket.h"
#include "stream/GnStream.h"
#include "thread/Thread.h"
#include "trans/Machine.h"
#include "trans/TransActionCounter.h"

template <class CMD>
class CommandDriver {
public:
    static int run(GnStream& stream, Machine* machine, void* context) {
        CMD* t = new CMD(stream, machine);
        t->get_ref(nullptr);
        dprintfx(D_REFCOUNT, "%s: Transaction[%p] reference count incremented to %d\n", __PRETTY_FUNCTION__,
                 static_cast<void*>(t), t->display_ref());
        t->context = context;
        if (machine) machine->transactionCounter().incrData(TransActionCounter::INBOUND);
        const bool vetoed = t->commandFilter() != 0;
        if (vetoed) {
            dprintfx(D_CATALOG | D_PROTOCOL, 28, 1, "%1$s: Filter prevented transaction from executing.\n",
                     dprintf_command());
        } else {
            while (!t->reExecute()) {
            }
            Thread::loseControl();
        }
        if (t->status == 0 && machine) machine->transactionCounter().incrData(TransActionCounter::FAILED_INBOUND);
        int rc = !vetoed && t->status != 0 && stream.socket() && stream.get_fd() >= 0 ? 1 : 0;
        dprintfx(D_REFCOUNT, "%s: Transaction[%p] reference count decremented to %d\n", __PRETTY_FUNCTION__,
                 static_cast<void*>(t), t->display_ref() - 1);
        t->rel_ref(nullptr);
        return rc;
    }
};

#endif
