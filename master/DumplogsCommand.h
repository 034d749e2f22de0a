#ifndef GANTREL_MASTER_DUMPLOGSCOMMAND_H
#define GANTREL_MASTER_DUMPLOGSCOMMAND_H

// The log dump order (command 170): sent by the master to each daemon of its machine (but the
// keyboard daemon), which writes its buffered log lines to its log file. The body is empty
// (only an end of record) and no answer is read; a failed attempt is not repeated.

#include "trans/OutboundTransAction.h"

class DumplogsCommand : public OutboundTransAction {
public:
    DumplogsCommand() : OutboundTransAction(170, GN_STREAM_SOCKET) {}
    void do_command() override;
    int reInit(int) override { return 0; }
};

#endif
