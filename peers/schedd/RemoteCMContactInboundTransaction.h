#ifndef GANTREL_PEERS_SCHEDD_REMOTECMCONTACTINBOUNDTRANSACTION_H
#define GANTREL_PEERS_SCHEDD_REMOTECMCONTACTINBOUNDTRANSACTION_H

// RemoteCMContact (104), on an inbound job-queue daemon: a peer cluster's central manager asks
// for contact with this daemon's cluster (config/RemoteCMContact.h has the wire form). Taken
// only from a daemon of a central-manager host of a configured peer cluster: any other
// connection is refused with a log line and closed unanswered. The answer is 1 with this
// cluster's central-manager hosts when the request names the sender's own cluster, else 0 with
// an empty list.

#include "trans/InboundTransAction.h"
#include "util/string.h"

class CommandTable;

class RemoteCMContactInboundTransaction : public InboundTransAction {
public:
    RemoteCMContactInboundTransaction(GnStream& s, Machine* m) : InboundTransAction(s, m) {}

    void set_thread_control() override {}
    int commandFilter() override;
    void do_command() override;

private:
    string sender_cluster;  // the peer cluster whose central manager connected (commandFilter)
};

// Enters the orders between clusters that this daemon serves as an inbound job-queue daemon of
// a multi-cluster installation: RemoteCMContact (104) and RemoveDuplicateRemoteJob (148).
void registerClusterContactCommands(CommandTable& table);

#endif
