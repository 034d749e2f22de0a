#ifndef GANTREL_CM_REMOVEDUPLICATEREMOTEJOBOUTBOUNDTRANSACTION_H
#define GANTREL_CM_REMOVEDUPLICATEREMOTEJOBOUTBOUNDTRANSACTION_H

// RemoveDuplicateRemoteJobOutboundTransaction (148): asks a job-queue daemon to remove its copy
// of a remote job that differs from the copy the central manager holds. Queued on the job-queue
// stream queue of the job's job-queue machine; it carries the job id, the attempts made (0 at
// first) and a retry limit of 5. The body, the exchange and the retry test are filled by the
// cluster-exchange work.

#include "stream/GnStream.h"
#include "trans/OutboundTransAction.h"
#include "util/string.h"

class RemoveDuplicateRemoteJobOutboundTransaction : public OutboundTransAction {
public:
    explicit RemoveDuplicateRemoteJobOutboundTransaction(const string& id)
        : OutboundTransAction(148, GN_STREAM_SOCKET),
          job_id(id) {}

    // Sends the order with an empty body. Filled by the cluster-exchange work.
    void do_command() override {
        if (stream) stream->endofrecord(TRUE);
    }

    string job_id;
    int attempts = 0;
    int retry_limit = 5;
};

#endif
