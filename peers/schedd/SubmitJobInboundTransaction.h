#ifndef GANTREL_PEERS_SCHEDD_SUBMITJOBINBOUNDTRANSACTION_H
#define GANTREL_PEERS_SCHEDD_SUBMITJOBINBOUNDTRANSACTION_H

// A job submission (SubmitJobRequest) received by the job-queue daemon. It reads the job (at
// most the daemon's record limit), has the daemon queue it with the connection's user as its
// owner and answers with the number and the host, or with a negative code and the reason. A
// request that holds no job that decodes (a job of more steps than MAX_JOB_STEPS allows is
// refused at its step count, before any step is made) is read to its end (within a bound) so
// that the answer reaches the peer; the spool is not touched then.

#include "trans/InboundTransAction.h"

class SubmitJobInboundTransaction : public InboundTransAction {
public:
    SubmitJobInboundTransaction(GnStream& s, Machine* m) : InboundTransAction(s, m) {}

    // Served without the process-wide control: it reads its peer, and the queue has a lock of
    // its own.
    void set_thread_control() override {}
    void do_command() override;
};

#endif
