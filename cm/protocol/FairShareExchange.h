#ifndef GANTREL_CM_FAIRSHAREEXCHANGE_H
#define GANTREL_CM_FAIRSHAREEXCHANGE_H

// sendFairShareData (153): a job-queue daemon's fair-share usage table, merged into the central
// table (cmFairShareHashtable::receiveNewData) as that daemon's contribution.
//   Request: the table's name (a string), then its records in the table's fast stream form
//            (FairShareHashtable::routeFastPath).
//   Answer:  one integer, then end of record: the fair-share interval in hours while fair share
//            is on, 0 while it is off (the table is read and dropped), -1 when the table could not
//            be read or the sender is no job-queue daemon; nothing is merged then.
// Taken from a daemon (root or the daemon account; the command table checks it) of a machine
// whose stanza runs a job-queue daemon: any host's daemon could otherwise add usage for anyone.

#include "trans/InboundTransAction.h"
#include "util/string.h"

class FairShareHashtable;

class SendFairShareDataInboundTransaction : public InboundTransAction {
public:
    SendFairShareDataInboundTransaction(GnStream& s, Machine* m) : InboundTransAction(s, m) {}
    ~SendFairShareDataInboundTransaction() override;
    void do_command() override;

    string sender;
    FairShareHashtable* table = nullptr;
};

#endif
