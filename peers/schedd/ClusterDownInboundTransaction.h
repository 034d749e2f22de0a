#ifndef GANTREL_PEERS_SCHEDD_CLUSTERDOWNINBOUNDTRANSACTION_H
#define GANTREL_PEERS_SCHEDD_CLUSTERDOWNINBOUNDTRANSACTION_H

// ClusterDown (187): the main cluster's notice that a peer cluster went down, with the ids of this
// daemon's steps that it touched. Body: the cluster name (string), the step ids (vector of
// strings). Answer: int 0, end of record. The stand-in logs the cluster and each step id; what a
// job-queue daemon does with the steps lies outside the system.

#include "peers/common/CmOrderInboundTransaction.h"
#include "util/Vector.h"
#include "util/string.h"

class ClusterDownInboundTransaction : public CmOrderInboundTransaction {
public:
    ClusterDownInboundTransaction(GnStream& s, Machine* m) : CmOrderInboundTransaction(s, m), names(0, 5) {}

protected:
    bool readBody(string& fields) override;
    bool answer() override { return answerInteger(0); }

    string cluster;
    Vector<string> names;
};

#endif
