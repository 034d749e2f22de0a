#ifndef GANTREL_PEERS_CMNOTICEOUTBOUNDTRANSACTION_H
#define GANTREL_PEERS_CMNOTICEOUTBOUNDTRANSACTION_H

// CmNoticeOutboundTransaction: a notice of a stand-in daemon to its central manager that has
// no body and gets no answer (a reset or a shutdown notice): the record that the queue begins
// with the command word is ended at once. A failed attempt is tried again when the notice was
// made with `retry` (sooner at first: PeerDaemon::firstContactFailed), else given up.

#include "trans/OutboundTransAction.h"

class CmNoticeOutboundTransaction : public OutboundTransAction {
public:
    CmNoticeOutboundTransaction(int command, bool retry)
        : OutboundTransAction(command, GN_STREAM_SOCKET),
          retry_(retry) {}

    void do_command() override;
    int reInit(int failures) override;

private:
    bool retry_;
};

#endif
