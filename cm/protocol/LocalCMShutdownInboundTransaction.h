#ifndef GANTREL_CM_LOCALCMSHUTDOWNINBOUNDTRANSACTION_H
#define GANTREL_CM_LOCALCMSHUTDOWNINBOUNDTRANSACTION_H

// LocalCMShutdownInboundTransaction (186, "LocalCMShutdownCmd"), on the main cluster: a local
// cluster's central manager goes away (or the cluster stops being a local one), so the peer is
// marked down on a thread of its own. Body: the cluster name (string). No answer.
//
// Taken only from a central-manager host of the named cluster (localCMNoticeCluster); a name no
// peer record carries is logged as not configured.

#include "trans/InboundTransAction.h"
#include "util/string.h"

class LocalCMShutdownInboundTransaction : public InboundTransAction {
public:
    LocalCMShutdownInboundTransaction(GnStream& s, Machine* m) : InboundTransAction(s, m) {}

    void do_command() override;

    string cluster_name;
};

#endif
