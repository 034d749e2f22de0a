#ifndef GANTREL_MASTER_SUSPENDCOMMAND_H
#define GANTREL_MASTER_SUSPENDCOMMAND_H

// The suspend order (command 48): sent by the master to its machine's execution daemon, which
// suspends the work it runs. The body is empty (only an end of record) and no answer is read;
// a failed attempt is tried again.

#include "trans/OutboundTransAction.h"

class SuspendCommand : public OutboundTransAction {
public:
    SuspendCommand() : OutboundTransAction(48, GN_STREAM_SOCKET) {}
    void do_command() override;
};

#endif
