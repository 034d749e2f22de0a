#ifndef GANTREL_TRANS_FLUSHCOMMAND_H
#define GANTREL_TRANS_FLUSHCOMMAND_H

// The flush order (command 47) to a machine's execution daemon: it stops starting new work and ends what it runs.
// The body is empty (only an end of record) and no answer is read. The central manager and the
// master queue it on a machine's execution-daemon stream queue; a failed attempt is retried by
// the queue as for any order.

#include "trans/OutboundTransAction.h"

class FlushCommand : public OutboundTransAction {
public:
    FlushCommand() : OutboundTransAction(47, GN_STREAM_SOCKET) {}
    void do_command() override;
};

#endif
