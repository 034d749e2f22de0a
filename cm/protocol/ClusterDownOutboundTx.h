#ifndef GANTREL_CM_CLUSTERDOWNOUTBOUNDTX_H
#define GANTREL_CM_CLUSTERDOWNOUTBOUNDTX_H

// ClusterDownOutboundTx (187, "ClusterDown"): the main cluster tells a job-queue daemon that a
// peer cluster went down and which of the daemon's steps that touched. Queued on the daemon
// machine's job-queue stream queue by the down marking of the peer.
//
// Body: the cluster name (string), the step ids (vector stream form), end of record. Answer:
// one integer, only logged. A failed attempt is sent again (the base's retry answer).

#include "trans/OutboundTransAction.h"
#include "util/SimpleVector.h"
#include "util/Vector.h"
#include "util/string.h"

class ClusterDownOutboundTx : public OutboundTransAction {
public:
    ClusterDownOutboundTx(const string& cluster, const SimpleVector<string>& steps);
    ~ClusterDownOutboundTx() override;

    void do_command() override;

    string cluster_name;
    Vector<string> step_ids;
};

#endif
