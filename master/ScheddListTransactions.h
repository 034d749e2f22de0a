#ifndef GANTREL_MASTER_SCHEDDLISTTRANSACTIONS_H
#define GANTREL_MASTER_SCHEDDLISTTRANSACTIONS_H

// The active job-queue daemon list.
//
// GetActiveScheddsOutboundTransaction (command 14, stream): asks the central manager which
// job-queue daemons are active. The request has no body; the answer is one string element per
// active daemon (its machine's name) and an integer element that ends the list. Names of
// machines the master has no record of are skipped; an answer that breaks off, or one without
// names, leaves the master's list as it was. A failed request is not tried again: the next
// period of the timer asks anew.
//
// GetScheddListInboundTransaction (command 15): answers the public job-queue daemons of the
// list in rotating order (Master::getActivePublicSchedds), as one array element of strings; no
// status precedes it.

#include "trans/InboundTransAction.h"
#include "trans/OutboundTransAction.h"

class GetActiveScheddsOutboundTransaction : public OutboundTransAction {
public:
    static constexpr int kCommand = 14;

    GetActiveScheddsOutboundTransaction() : OutboundTransAction(kCommand, GN_STREAM_SOCKET) {}
    void do_command() override;
    int reInit(int) override { return 0; }
};

class GetScheddListInboundTransaction : public InboundTransAction {
public:
    GetScheddListInboundTransaction(GnStream& s, Machine* m) : InboundTransAction(s, m) {}
    void do_command() override;
};

#endif
