#ifndef GANTREL_CM_LOCALCMSHUTDOWNOUTBOUNDTRANSACTION_H
#define GANTREL_CM_LOCALCMSHUTDOWNOUTBOUNDTRANSACTION_H

// LocalCMShutdownOutboundTransaction (186, "LocalCMShutdownCmd"): tells the main cluster's
// central manager that this cluster no longer takes part as a scale-across local cluster (it
// stops, or a reconfiguration ended its role); the main marks it down. Queued with
// GnMCluster::queueCM on the main cluster.
//
// Body: the cluster name (the one given, else the local cluster's own, else an empty text), end
// of record. No answer. Never retried. The destructor posts the completion semaphore, when one
// was given, so that its creator may wait until the order is gone.

#include "thread/Semaphore.h"
#include "trans/OutboundTransAction.h"
#include "util/string.h"

class LocalCMShutdownOutboundTransaction : public OutboundTransAction {
public:
    // `done`, when not null, is posted by the destructor; `cluster` may be empty.
    LocalCMShutdownOutboundTransaction(Semaphore* done, const string& cluster)
        : OutboundTransAction(186, GN_STREAM_SOCKET),
          completion(done),
          cluster_name(cluster) {}
    ~LocalCMShutdownOutboundTransaction() override;

    void do_command() override;
    int reInit(int) override { return 0; }

    Semaphore* completion;  // not owned
    string cluster_name;
};

#endif
