#ifndef GANTREL_MASTER_DRAINCOMMAND_H
#define GANTREL_MASTER_DRAINCOMMAND_H

// The drain order (command 45): sent by the master to the central manager, which marks the
// execution daemon of the master's machine as draining, or to the machine's job-queue daemon,
// which takes no new jobs. The body is empty (only an end of record) and no answer is read; a
// failed attempt is tried again.

#include "trans/OutboundTransAction.h"

class DrainCommand : public OutboundTransAction {
public:
    DrainCommand() : OutboundTransAction(45, GN_STREAM_SOCKET) {}
    void do_command() override;
};

#endif
