#ifndef GANTREL_CM_SENDJOBMAPOUTBOUNDTRANSACTION_H
#define GANTREL_CM_SENDJOBMAPOUTBOUNDTRANSACTION_H

// SendJobMapOutboundTransaction (108): hands a job-queue daemon the job map and the credential
// map of a scale-across job whose maps came from another cluster. Queued on the job-queue
// stream queue of the job's job-queue machine; runs under the process-wide control.
//
// Body: this cluster's name, the job id, then for each map (job map first) the integer 1 and
// the buffer, or 0 without it; end of record. Answer: one integer, not examined. A failed
// attempt is tried again up to three times.

#include "stream/NetStream.h"
#include "trans/OutboundTransAction.h"
#include "util/string.h"

class cmJob;

class SendJobMapOutboundTransaction : public OutboundTransAction {
public:
    // Takes over both buffers (either may be null; their bytes are malloc'd). The cluster name
    // is that of the local cluster's multi-cluster record.
    SendJobMapOutboundTransaction(cmJob* job, datum* job_map, datum* cred_map);
    ~SendJobMapOutboundTransaction() override;
    SendJobMapOutboundTransaction(const SendJobMapOutboundTransaction&) = delete;
    SendJobMapOutboundTransaction& operator=(const SendJobMapOutboundTransaction&) = delete;

    // Frees a map buffer and its bytes; nothing for null.
    static void freeBuffer(datum* d);

    void do_command() override;
    // 1 (try again) until the fourth failed attempt, then 0.
    int reInit(int failures) override;

    int retry_count = 0;
    int retry_limit = 3;
    datum* job_map;
    datum* cred_map;
    string cluster_name;
    string job_id;
};

#endif
