#ifndef GANTREL_TRANS_RESUMECOMMAND_H
#define GANTREL_TRANS_RESUMECOMMAND_H

// The resume order (command 46) to a machine's execution daemon: it takes work again after a drain, suspend or flush.
// The body is empty (only an end of record) and no answer is read. The central manager and the
// master queue it on a machine's execution-daemon stream queue; a failed attempt is retried by
// the queue as for any order.

#include "trans/OutboundTransAction.h"

class ResumeCommand : public OutboundTransAction {
public:
    ResumeCommand() : OutboundTransAction(46, GN_STREAM_SOCKET) {}
    void do_command() override;
};

#endif
