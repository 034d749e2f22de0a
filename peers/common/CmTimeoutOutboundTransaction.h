#ifndef GANTREL_PEERS_CMTIMEOUTOUTBOUNDTRANSACTION_H
#define GANTREL_PEERS_CMTIMEOUTOUTBOUNDTRANSACTION_H

// CmTimeoutOutboundTransaction: CMtimeout (66), a stand-in daemon's report to its machine's
// master that the central manager does not answer. The body is one string, the name of the
// central manager that could not be reached; no answer is read. It is sent once: a report
// that cannot be delivered is logged and given up (the next outage sends another).

#include "trans/OutboundTransAction.h"
#include "util/string.h"

class CmTimeoutOutboundTransaction : public OutboundTransAction {
public:
    explicit CmTimeoutOutboundTransaction(const string& manager)
        : OutboundTransAction(66, GN_STREAM_SOCKET),
          manager_(manager) {}

    void do_command() override;
    int reInit(int failures) override;

private:
    string manager_;
};

#endif
