#ifndef GANTREL_PEERS_SCHEDD_SENDALLJOBSINBOUNDTRANSACTION_H
#define GANTREL_PEERS_SCHEDD_SENDALLJOBSINBOUNDTRANSACTION_H

// SendAllJobs (25), the central manager's order for every job the daemon has queued. No body.
// Answer: each queued job as a job element with its steps (their states, dispatch times,
// machines and flags travel in the steps), then the end element (an integer element, type
// 29); end of record. The jobs answered no longer wait for EnableNegotiatorQueue.

#include "peers/common/CmOrderInboundTransaction.h"

class SendAllJobsInboundTransaction : public CmOrderInboundTransaction {
public:
    SendAllJobsInboundTransaction(GnStream& s, Machine* m) : CmOrderInboundTransaction(s, m) {}

protected:
    bool answer() override;
};

#endif
