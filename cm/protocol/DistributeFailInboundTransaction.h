#ifndef GANTREL_CM_DISTRIBUTEFAILINBOUNDTRANSACTION_H
#define GANTREL_CM_DISTRIBUTEFAILINBOUNDTRANSACTION_H

// DistributeFailInboundTransaction (183, "DistributeFailCmd"), on the main cluster: the job-queue
// daemon that was ordered to forward a scale-across job could not forward it to one cluster.
// Body: the step id (string), the reason (int: 1 try again, any other value failure), the
// cluster name (string). Answer: 1 and end of record, written once the body is read.
//
// Reason 1 puts the cluster's arrival state from SENT back to NOT_SENT (the next distribution
// sends to it again); any other reason makes SENT a TIMEOUT, which distributions leave alone.
// The report is applied only when it comes from the step's job-queue machine, the daemon that
// got the order; from any other host it is logged and changes nothing.

#include "trans/InboundTransAction.h"

class DistributeFailInboundTransaction : public InboundTransAction {
public:
    DistributeFailInboundTransaction(GnStream& s, Machine* m) : InboundTransAction(s, m) {}

    void do_command() override;
};

#endif
