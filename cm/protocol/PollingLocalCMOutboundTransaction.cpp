/*
 * Polls one local cluster's central manager and, on a yes, starts the thread that marks it up. The
 * transaction keeps a counted reference on the cluster record from constructor to destructor, so
 * the record can still be read however long the poll waits in a queue.
 */
#include "cm/protocol/PollingLocalCMOutboundTransaction.h"

#include "cm/model/cmShared.h"
#include "config/GnMCluster.h"
#include "log/dprintf.h"
#include "stream/GnStream.h"
#include "trans/GnNetProcess.h"

PollingLocalCMOutboundTransaction::PollingLocalCMOutboundTransaction(GnMCluster* polled)
    : OutboundTransAction(184, GN_STREAM_SOCKET), cluster(polled) {
    cluster->get_ref("PollingLocalCMOutboundTransaction::PollingLocalCMOutboundTransaction(GnMCluster*)");
}

PollingLocalCMOutboundTransaction::~PollingLocalCMOutboundTransaction() {
    cluster->rel_ref("virtual PollingLocalCMOutboundTransaction::~PollingLocalCMOutboundTransaction()");
}

void PollingLocalCMOutboundTransaction::do_command() {
    const char* name = cluster->name().c_str();
    stream->encode();
    stream->endofrecord(TRUE);
    stream->decode();
    int answer = 0;
    int rc = stream->skiprecord();
    if (rc) rc = stream->route(answer);
    if (rc) rc = stream->skiprecord();
    status = rc;
    if (!rc) {
        dprintfx(D_ALWAYS, "SA: can't receive ack from cm of local cluster, %s, errorCode = %d\n", name, rc);
        return;
    }
    dprintfx(D_FULLDEBUG, "SA: Received polling response from cm of local cluster, %s. Cluster %s scale across jobs.\n",
             name, answer == 1 ? "allows" : "does not allow");
    // The up bit is tested when the answer is in, not when the poll was queued: a cluster that
    // came up in between needs no second thread.
    if (answer == 1 && !cluster->flagIsSet(GnMCluster::UP) && cmShared::thecm)
        cmShared::thecm->netProcess().startClusterUpThread(cluster);
}
