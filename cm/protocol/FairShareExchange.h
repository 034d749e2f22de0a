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

//
// FairShareOrder (155 out): the central manager's order to one job-queue daemon, queued on the
// daemon's stream queue: the order code (0 reset; 1 restore, then the table's name and records),
// end of record; the daemon answers one integer, 0 when it took the order. A restore taken is
// merged into the central table as that daemon's contribution. The order owns its table.

#include "trans/InboundTransAction.h"
#include "trans/OutboundTransAction.h"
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

class FairShareOrderOutboundTransaction : public OutboundTransAction {
public:
    enum { RESET = 0, RESTORE = 1 };
    // Takes the table (null for a reset).
    FairShareOrderOutboundTransaction(int order, FairShareHashtable* table);
    ~FairShareOrderOutboundTransaction() override;
    void do_command() override;

    int order;
    FairShareHashtable* table;
};

#endif
