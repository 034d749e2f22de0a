#ifndef GANTREL_PEERS_CMORDERINBOUNDTRANSACTION_H
#define GANTREL_PEERS_CMORDERINBOUNDTRANSACTION_H

// CmOrderInboundTransaction: the base of the central manager's orders to a stand-in daemon.
//
// An order is taken only from the central manager (PeerDaemon::fromCentralManager): any other
// connection is refused with a log line before the order runs, and closed. A taken order
//   1. reads its body (readBody); one that cannot be read is logged, not answered, and has no
//      effect;
//   2. is logged with its body fields, and makes its change (change);
//   3. is answered as the daemon's test controls say for its id (PeerControls): as built
//      (answer), not at all, with an integer in place of the answer, or late;
//   4. takes its effect (taken), answered or not;
//   5. is followed by the request a test control names for it (after[ID]).

#include "trans/InboundTransAction.h"
#include "util/string.h"

class CmOrderInboundTransaction : public InboundTransAction {
public:
    CmOrderInboundTransaction(GnStream& s, Machine* m) : InboundTransAction(s, m) {}

    // Served without the process-wide control: the daemon's state has locks of its own, and
    // a late answer waits on this thread only.
    void set_thread_control() override {}
    int commandFilter() override;
    void do_command() override;

protected:
    // Reads the order's body and describes its fields for the log; false when it cannot be
    // read. The default takes an empty body: any word left in the record is a body that
    // cannot be read.
    virtual bool readBody(string& fields);
    // The order's change to the daemon's state, made before the answer is written or withheld.
    virtual void change() {}
    // Writes the answer the daemon builds; false when the exchange failed.
    virtual bool answer() = 0;
    // The order's effect, after the answer was written or withheld.
    virtual void taken() {}

    // Writes one integer and ends the record.
    bool answerInteger(int value);
    // "<name> (<id>)".
    string orderName();
};

#endif
