#ifndef GANTREL_CM_REMOVEDUPLICATEREMOTEJOBOUTBOUNDTRANSACTION_H
#define GANTREL_CM_REMOVEDUPLICATEREMOTEJOBOUTBOUNDTRANSACTION_H

// RemoveDuplicateRemoteJobOutboundTransaction (148): asks a job-queue daemon to remove its copy
// of a remote job that differs from the copy the central manager holds. Queued on the job-queue
// stream queue of the job's job-queue machine.
//
// Body: the job id (string), end of record. Answer: one integer, 1 when the copy is gone; any
// other answer, or none, is a failed attempt. Retried 5 times (6 attempts at most), then logged
// and given up.

#include "trans/OutboundTransAction.h"
#include "util/string.h"

class RemoveDuplicateRemoteJobOutboundTransaction : public OutboundTransAction {
public:
    explicit RemoveDuplicateRemoteJobOutboundTransaction(const string& id)
        : OutboundTransAction(148, GN_STREAM_SOCKET),
          job_id(id) {}

    void do_command() override;
    int reInit(int) override;

    string job_id;
    int attempts = 0;
    int retry_limit = 5;
};

#endif
