#ifndef GANTREL_PEERS_SCHEDD_SCHEDDDRAININBOUNDTRANSACTION_H
#define GANTREL_PEERS_SCHEDD_SCHEDDDRAININBOUNDTRANSACTION_H

// The administrator's drain (45) and resume (46) of the job-queue daemon, relayed by this
// machine's master (gnctl's DRAINSCHEDD and RESUMESCHEDD) or sent by an administrator; empty
// body, not answered (MasterOrderInboundTransaction). Drained, the daemon refuses new
// submissions and reports itself Draining while it holds jobs and Drained once it holds none;
// resumed, it takes submissions again and reports itself available (Schedd::setDrained).

#include "peers/common/MasterOrderInboundTransaction.h"

class ScheddDrainInboundTransaction : public MasterOrderInboundTransaction {
public:
    ScheddDrainInboundTransaction(GnStream& s, Machine* m) : MasterOrderInboundTransaction(s, m) {}

protected:
    void taken() override;
};

#endif
