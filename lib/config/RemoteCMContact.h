#ifndef GANTREL_CONFIG_REMOTECMCONTACT_H
#define GANTREL_CONFIG_REMOTECMCONTACT_H

// The contact between the central managers of a multi-cluster installation (104,
// "RemoteCMContact"). A central manager that wants to reach a peer cluster asks one of the
// peer's inbound job-queue daemons, which knows its own cluster: the request names the asking
// cluster, the answer names the peer's central-manager hosts. A contact that is answered sets
// the peer's contact bit; one that fails on every attempt clears it and asks the process for a
// down thread for the peer.
//
// Wire form (one record each way):
//   request: the asking cluster's name (string), the request kind (int, 0 an ordinary
//            contact), the cluster the answer is relayed through (string, empty: none), the
//            port of that relay (int, -1: none); end of record.
//   answer:  1 when the daemon takes the asking cluster as one of its peers, else 0 (int); the
//            central-manager hosts of the daemon's cluster (vector of strings); end of record.

#include "config/GnMCluster.h"
#include "config/GnMClusterUsage.h"
#include "trans/OutboundTransAction.h"
#include "util/SimpleVector.h"
#include "util/string.h"

class Machine;

// An order to a peer cluster through its inbound job-queue machines, those of the usage that the
// own record's peer list keeps for the cluster (none without a usage). It holds the cluster's
// record, the usage and those machines (one reference each) until it is destroyed, and is
// attempted at most `attempts` times; after the last failed attempt transactionFailed runs.
class RemoteOutboundTransaction : public OutboundTransAction {
public:
    RemoteOutboundTransaction(int command, GnMCluster* cluster, GnMClusterUsage* usage, int attempts);
    ~RemoteOutboundTransaction() override;

    int reInit(int failures) override;
    // The contact with the cluster failed for good.
    virtual void transactionFailed() {}

    GnMCluster* cluster;  // one reference
    GnMClusterUsage* usage;  // one reference, or null
    // The cluster's inbound job-queue machines, one reference each (null for a name that is no
    // machine).
    SimpleVector<Machine*> inbound_schedds;
    int attempts;
};

class RemoteCMContactOutboundTransaction : public RemoteOutboundTransaction {
public:
    RemoteCMContactOutboundTransaction(GnMCluster* cluster, GnMClusterUsage* usage, const string& own_name, int kind,
                                       const string& relay, int relay_port, int attempts);
    ~RemoteCMContactOutboundTransaction() override;

    void do_command() override;
    // Clears the cluster's contact bit and asks the process for a down thread for it.
    void transactionFailed() override;

    string own_cluster_name;
    int kind;
    string relay;
    int relay_port;
    // Set by GnMCluster::requestRemoteCMContact: this transaction is the cluster's one pending
    // contact request, which its destructor ends.
    bool holds_request = false;
};

#endif
