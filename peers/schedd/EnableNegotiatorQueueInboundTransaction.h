#ifndef GANTREL_PEERS_SCHEDD_ENABLENEGOTIATORQUEUEINBOUNDTRANSACTION_H
#define GANTREL_PEERS_SCHEDD_ENABLENEGOTIATORQUEUEINBOUNDTRANSACTION_H

// EnableNegotiatorQueue (118): the central manager takes new jobs again. No body. Answer: int
// 1, end of record. Its effect: every job submitted from now on goes to the central manager in
// a JobNew at once, and so do the jobs submitted since the reset that no SendAllJobs answer
// carried.

#include "peers/common/CmOrderInboundTransaction.h"

class EnableNegotiatorQueueInboundTransaction : public CmOrderInboundTransaction {
public:
    EnableNegotiatorQueueInboundTransaction(GnStream& s, Machine* m) : CmOrderInboundTransaction(s, m) {}

protected:
    bool answer() override { return answerInteger(1); }
    void taken() override;
};

#endif
