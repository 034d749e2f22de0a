#ifndef GANTREL_CM_ENABLENEGOTIATORQUEUEOUTBOUNDTRANSACTION_H
#define GANTREL_CM_ENABLENEGOTIATORQUEUEOUTBOUNDTRANSACTION_H

// EnableNegotiatorQueueOutboundTransaction: enables a job-queue daemon's queue towards the
// central manager (command 118; 182 for a reset relayed from another cluster). Queued on the
// daemon machine's job-queue stream queue after SendAllJobs; runs under the process-wide
// control.
//
// Body: none, end of record. Answer: one integer, end of record; any value completes the
// order. A failed attempt is sent again for as long as the daemon is up.

#include "trans/OutboundTransAction.h"

class cmMachine;

class EnableNegotiatorQueueOutboundTransaction : public OutboundTransAction {
public:
    EnableNegotiatorQueueOutboundTransaction(int command, cmMachine* machine)
        : OutboundTransAction(command, GN_STREAM_SOCKET), schedd_machine(machine) {}

    void do_command() override;
    // 1 while the daemon is up, 0 once it is down. No retry limit.
    int reInit(int) override;

    cmMachine* schedd_machine;  // not counted: the machine outlives its queues
};

#endif
