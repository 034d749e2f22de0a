#ifndef GANTREL_PEERS_STARTD_SUSPENDINBOUNDTRANSACTION_H
#define GANTREL_PEERS_STARTD_SUSPENDINBOUNDTRANSACTION_H

// The administrator's controls of the execution daemon's machine, relayed by this machine's
// master (gnctl suspend, gnctl capture) or sent by an administrator; not answered.
//
// Suspend (48), empty body: the machine is "Suspend": it takes no new step (a start is refused
// with SUSPENDED) and its running steps are stopped (SIGSTOP) until the central manager's
// Resume (46), which continues those that no suspend of their job-queue daemon holds.
//
// AcctEvent (61), body the control parameters (CtlParms): the daemon records the accounting
// event the parameters name in its log, with the steps that run at that moment.

#include "peers/common/MasterOrderInboundTransaction.h"

class SuspendInboundTransaction : public MasterOrderInboundTransaction {
public:
    SuspendInboundTransaction(GnStream& s, Machine* m) : MasterOrderInboundTransaction(s, m) {}

protected:
    void taken() override;
};

class AcctEventInboundTransaction : public MasterOrderInboundTransaction {
public:
    AcctEventInboundTransaction(GnStream& s, Machine* m) : MasterOrderInboundTransaction(s, m) {}

protected:
    bool readBody(string& fields) override;
    void taken() override;

private:
    string event_;
};

#endif
