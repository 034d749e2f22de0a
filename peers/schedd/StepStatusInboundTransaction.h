#ifndef GANTREL_PEERS_SCHEDD_STEPSTATUSINBOUNDTRANSACTION_H
#define GANTREL_PEERS_SCHEDD_STEPSTATUSINBOUNDTRANSACTION_H

// StepStatus (StepExchange::STEP_STATUS) from an execution daemon: taken only from a machine
// whose stanza runs an execution daemon, or from a peer cluster's machine that runs a share of a
// scale-across step held here, over a connection that authenticated as a daemon (this
// daemon's own user or root); any other connection is logged and closed unanswered. The body
// (StepExchange.h) is read whole; one that cannot be read is logged and closed unanswered.
// A usage that no process could have makes the body one that cannot be read.
// The event is the connection's machine's, whatever machine the body names: a body that names
// another is logged and not taken. Answer: int 1 when the daemon took the event, 0 when it
// concerns no dispatch it holds for that machine; end of record.

#include "trans/InboundTransAction.h"

class StepStatusInboundTransaction : public InboundTransAction {
public:
    StepStatusInboundTransaction(GnStream& s, Machine* m) : InboundTransAction(s, m) {}

    // Served without the process-wide control: the queue has a lock of its own.
    void set_thread_control() override {}
    int commandFilter() override;
    void do_command() override;
};

#endif
