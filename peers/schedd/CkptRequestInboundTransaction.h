#ifndef GANTREL_PEERS_SCHEDD_CKPTREQUESTINBOUNDTRANSACTION_H
#define GANTREL_PEERS_SCHEDD_CKPTREQUESTINBOUNDTRANSACTION_H

// CkptRequestInboundTransaction: a user's checkpoint request (CkptRequest, trans/CkptRequest.h)
// for a step this job-queue daemon holds, taken from the step's owner or an administrator by
// the connection's identity (Schedd::checkpointRequest). A request that waits is answered once
// the checkpoint has ended on every machine of the step, or DONE_NO_STATUS after kWaitSeconds
// or when the daemon stops; the wait holds no lock of the daemon and not the process-wide
// control.
//
// ScheddCkptUpdateInboundTransaction: an execution daemon's checkpoint report (CkptUpdate, 93),
// from root or the daemon account on one of the machines the checkpoint was asked of
// (Schedd::checkpointReport). No answer.

#include "job/CkptUpdateInboundTransaction.h"
#include "trans/InboundTransAction.h"

class CkptRequestInboundTransaction : public InboundTransAction {
public:
    // Below the library's read time-out, so that the answer reaches a waiting command.
    static constexpr int kWaitSeconds = 50;

    CkptRequestInboundTransaction(GnStream& s, Machine* m) : InboundTransAction(s, m) {}
    void set_thread_control() override {}
    void do_command() override;
};

class ScheddCkptUpdateInboundTransaction : public CkptUpdateInboundTransaction {
public:
    ScheddCkptUpdateInboundTransaction(GnStream& s, Machine* m) : CkptUpdateInboundTransaction(s, m) {}
    void set_thread_control() override {}
    void do_command() override;
};

#endif
