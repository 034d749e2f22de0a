#ifndef GANTREL_PEERS_MASTERORDERINBOUNDTRANSACTION_H
#define GANTREL_PEERS_MASTERORDERINBOUNDTRANSACTION_H

// MasterOrderInboundTransaction: the base of what this machine's master sends a stand-in
// daemon: the administrator's controls it relays (Suspend, AcctEvent, Dumplogs) and its notice
// of the central manager (CMnotify). None of them is answered: the master reads nothing back.
//
// Taken from a daemon of this machine (root or the daemon account, connecting from this
// machine) and, for the commands an administrator may also send (administratorMay), from an
// administrator; any other connection is refused with a log line before the body is read, and
// closed. A taken order reads its body (readBody: one that cannot be read is logged and has no
// effect), is logged with its fields and takes its effect (taken).

#include "trans/InboundTransAction.h"
#include "util/string.h"

class MasterOrderInboundTransaction : public InboundTransAction {
public:
    MasterOrderInboundTransaction(GnStream& s, Machine* m) : InboundTransAction(s, m) {}

    // Served without the process-wide control: the daemons' state has locks of its own.
    void set_thread_control() override {}
    int commandFilter() override;
    void do_command() override;

protected:
    // Whether an administrator may send the order directly.
    virtual bool administratorMay() { return true; }
    // Reads the body and describes its fields for the log; false when it cannot be read. The
    // default takes an empty body.
    virtual bool readBody(string& fields);
    virtual void taken() = 0;
    // "<name> (<id>)".
    string orderName();
};

#endif
