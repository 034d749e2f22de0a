#ifndef GANTREL_CM_DISTRIBUTEJOBOUTBOUNDTRANSACTION_H
#define GANTREL_CM_DISTRIBUTEJOBOUTBOUNDTRANSACTION_H

// DistributeJob (173): the main cluster's order to a scale-across job's job-queue daemon to
// forward the job to the listed local clusters. Queued on the job-queue stream queue of the
// job's job-queue machine.
//
// Body: the job id (string), the cluster names as one string array element, end of record.
// Answer: one integer, 0 when the daemon takes the order. Any other answer puts every listed
// cluster still SENT back to NOT_SENT (the next distribution sends to it again). A failed
// delivery is retried 3 times (4 attempts at most), then logged and given up.
//
// The transaction holds a reference on the job for its whole life: the job may leave the
// queues while the attempts go on.

#include "trans/OutboundTransAction.h"
#include "util/Vector.h"
#include "util/string.h"

class cmJob;

class DistributeJobOutboundTransaction : public OutboundTransAction {
public:
    DistributeJobOutboundTransaction(cmJob* job, const Vector<string>& clusters);
    ~DistributeJobOutboundTransaction() override;

    void do_command() override;
    int reInit(int) override;

    int retry_count = 0;
    int retry_limit = 3;
    cmJob* job;
    Vector<string> cluster_names{0, 5};
};

#endif
