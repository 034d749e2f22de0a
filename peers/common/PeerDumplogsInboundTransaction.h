#ifndef GANTREL_PEERS_PEERDUMPLOGSINBOUNDTRANSACTION_H
#define GANTREL_PEERS_PEERDUMPLOGSINBOUNDTRANSACTION_H

// Dumplogs (170), from this machine's master (gnctl dumplogs) or an administrator: the daemon
// writes the log lines it holds in its in-memory buffer to its log file. Empty body, no answer.

#include "peers/common/MasterOrderInboundTransaction.h"

class PeerDumplogsInboundTransaction : public MasterOrderInboundTransaction {
public:
    PeerDumplogsInboundTransaction(GnStream& s, Machine* m) : MasterOrderInboundTransaction(s, m) {}

protected:
    void taken() override;
};

// CMnotify (67), from this machine's master: the central manager has (re)started, on the
// machine the body names (a string; empty: the one the daemon knows). The daemon takes the
// machine as its central manager when it names another, and tells it at once what it would
// tell after its own start (PeerDaemon::centralManagerUp), so that a central manager that was
// started again has this daemon's state within seconds.
class CmNotifyInboundTransaction : public MasterOrderInboundTransaction {
public:
    CmNotifyInboundTransaction(GnStream& s, Machine* m) : MasterOrderInboundTransaction(s, m) {}

protected:
    bool administratorMay() override { return false; }
    bool readBody(string& fields) override;
    void taken() override;

private:
    string holder_;
};

#endif
