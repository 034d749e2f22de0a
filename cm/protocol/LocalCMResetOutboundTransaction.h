#ifndef GANTREL_CM_LOCALCMRESETOUTBOUNDTRANSACTION_H
#define GANTREL_CM_LOCALCMRESETOUTBOUNDTRANSACTION_H

// LocalCMResetOutboundTransaction (185, "LocalCMResetCmd"): a scale-across local cluster asks
// the main cluster's central manager to reset its view of this cluster (down, then up). Queued
// with GnMCluster::queueCM on the main cluster.
//
// Body: this cluster's name (an empty text when the local cluster has no multi-cluster record),
// end of record. No answer. Never retried.

#include "trans/OutboundTransAction.h"

class LocalCMResetOutboundTransaction : public OutboundTransAction {
public:
    LocalCMResetOutboundTransaction() : OutboundTransAction(185, GN_STREAM_SOCKET) {}

    void do_command() override;
    int reInit(int) override { return 0; }
};

// The name of the local cluster's multi-cluster record into `name`; false (logged with `fn`,
// the order's name `order` and the peer `to`) when there is none, `name` then left as it is.
bool local_cluster_name(string& name, const char* fn, const char* order, const char* to);
// Writes the cluster name and ends the record; a failure of either is logged with `fn`, `order`
// and `to` and leaves status 0.
void send_cluster_name(OutboundTransAction& t, string& name, const char* fn, const char* order, const char* to);

#endif
