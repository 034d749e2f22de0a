#ifndef GANTREL_PEERS_STARTD_STARTDCKPTUPDATEINBOUNDTRANSACTION_H
#define GANTREL_PEERS_STARTD_STARTDCKPTUPDATEINBOUNDTRANSACTION_H

// A checkpoint report (CkptUpdate, 93) of this machine's master about a checkpoint the
// execution daemon ordered (Startd::checkpointStep): taken only from root on this machine, and
// only for a step whose checkpoint was ordered here; passed on to the step's job-queue daemon
// (Startd::checkpointReported).

#include "job/CkptUpdateInboundTransaction.h"

class StartdCkptUpdateInboundTransaction : public CkptUpdateInboundTransaction {
public:
    StartdCkptUpdateInboundTransaction(GnStream& s, Machine* m) : CkptUpdateInboundTransaction(s, m) {}
    int commandFilter() override;
    void do_command() override;
};

#endif
