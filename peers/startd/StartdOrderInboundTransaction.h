#ifndef GANTREL_PEERS_STARTD_STARTDORDERINBOUNDTRANSACTION_H
#define GANTREL_PEERS_STARTD_STARTDORDERINBOUNDTRANSACTION_H

// The central manager's orders to the execution daemon about its machine, each an end of
// record alone, answered with nothing:
//   50 VerifyJobs  a fresh StartdInfo, and a verify event to each job-queue daemon
//   47 Flush       the machine is "Flush" and its running steps end
//   46 Resume      the machine takes the state its running count gives
// Taken only from the central manager (CmOrderInboundTransaction); the effect is Startd's
// (Startd::takeOrder).

#include "peers/common/CmOrderInboundTransaction.h"

class StartdOrderInboundTransaction : public CmOrderInboundTransaction {
public:
    StartdOrderInboundTransaction(GnStream& s, Machine* m) : CmOrderInboundTransaction(s, m) {}

protected:
    bool answer() override { return true; }
    void taken() override;
};

#endif
