#ifndef GANTREL_CM_FIRSTREMOTECMCONTACTOUTBOUNDTRANSACTION_H
#define GANTREL_CM_FIRSTREMOTECMCONTACTOUTBOUNDTRANSACTION_H

// FirstRemoteCMContactOutboundTransaction (104): a local cluster's first contact with the main
// cluster at start, through the main cluster's first inbound job-queue machine; an ordinary
// contact (kind 0, no relay), attempted at most 6 times. When it is destroyed (answered or given
// up) and the target is the main cluster with the contact bit set, the reset notice
// (LocalCMReset) goes to the main cluster's central manager, whatever its up state.

#include "config/RemoteCMContact.h"

class FirstRemoteCMContactOutboundTransaction : public RemoteCMContactOutboundTransaction {
public:
    FirstRemoteCMContactOutboundTransaction(GnMCluster* main_cluster, const string& own_name)
        : RemoteCMContactOutboundTransaction(main_cluster, own_name, 0, string(), -1, 6) {}
    ~FirstRemoteCMContactOutboundTransaction() override;
};

#endif
