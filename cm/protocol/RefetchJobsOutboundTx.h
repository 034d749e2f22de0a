#ifndef GANTREL_CM_REFETCHJOBSOUTBOUNDTX_H
#define GANTREL_CM_REFETCHJOBSOUTBOUNDTX_H

// RefetchJobsOutboundTx (116): asks a job-queue daemon to fetch again the jobs of the named
// peer clusters of a scale-across setup. Queued on the daemon machine's job-queue stream
// queue; runs under the process-wide control.
//
// Body: the integer 1 when the cluster-name list holds a name, else 0; with 1 the list in the
// vector stream form (count, growth increment, each name as a string). End of record. Answer:
// one integer, not examined. A failed attempt is sent again for as long as the daemon is up.

#include "trans/OutboundTransAction.h"
#include "util/Vector.h"
#include "util/string.h"

class RefetchJobsOutboundTx : public OutboundTransAction {
public:
    RefetchJobsOutboundTx() : OutboundTransAction(116, GN_STREAM_SOCKET), cluster_names(0, 5) {}

    void do_command() override;
    // 1 while the job-queue daemon of the queue's machine is marked up, 0 otherwise.
    int reInit(int) override;

    Vector<string> cluster_names;
};

#endif
