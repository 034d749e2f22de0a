#ifndef GANTREL_CM_CMCKPTUPDATEINBOUNDTRANSACTION_H
#define GANTREL_CM_CMCKPTUPDATEINBOUNDTRANSACTION_H

// CmCkptUpdateInboundTransaction (CkptUpdate, command 93): a report that a step's checkpoint
// started or ended (CmCkptUpdateData). The record is read and applied at once, under "Update
// Queues" and the step's write lock; nothing is answered. A record that cannot be read, names
// an unknown step or comes from another machine than the step's job-queue machine (by name or
// alias) changes nothing. Runs under the process-wide control.

#include "job/CkptUpdateInboundTransaction.h"

class CmCkptUpdateInboundTransaction : public CkptUpdateInboundTransaction {
public:
    CmCkptUpdateInboundTransaction(GnStream& s, Machine* m) : CkptUpdateInboundTransaction(s, m) {}

    // The library's start log; then a sender whose machine stanza runs a job-queue daemon is
    // marked heard from (cmMachine::schedd_up, which resets a daemon found up for the first
    // time), unless it is fenced. A request without its peer machine stops the process.
    void log_trans_start() override;
    void do_command() override;
};

#endif
