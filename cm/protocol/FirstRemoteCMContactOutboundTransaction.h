#ifndef GANTREL_CM_FIRSTREMOTECMCONTACTOUTBOUNDTRANSACTION_H
#define GANTREL_CM_FIRSTREMOTECMCONTACTOUTBOUNDTRANSACTION_H

// FirstRemoteCMContactOutboundTransaction (104): a local cluster's first contact with the main
// cluster at start, through the first inbound job-queue machine of the usage that the own
// record's peer list keeps for the main cluster; an ordinary
// contact (kind 0, no relay), attempted at most 6 times. When it is destroyed (answered or given
// up) and the target is the main cluster with the contact bit set, the reset notice
// (LocalCMReset) goes to the main cluster's central manager, whatever its up state.

#include "config/RemoteCMContact.h"

class FirstRemoteCMContactOutboundTransaction : public RemoteCMContactOutboundTransaction {
public:
    // `main_usage`: what the own record's peer list keeps for the main cluster, or null.
    FirstRemoteCMContactOutboundTransaction(GnMCluster* main_cluster, GnMClusterUsage* main_usage, const string& own_name)
        : RemoteCMContactOutboundTransaction(main_cluster, main_usage, own_name, 0, string(), -1, 6) {}
    ~FirstRemoteCMContactOutboundTransaction() override;
};

#endif
