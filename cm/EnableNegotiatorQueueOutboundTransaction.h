#ifndef GANTREL_CM_ENABLENEGOTIATORQUEUEOUTBOUNDTRANSACTION_H
#define GANTREL_CM_ENABLENEGOTIATORQUEUEOUTBOUNDTRANSACTION_H

// EnableNegotiatorQueueOutboundTransaction: enables a job-queue daemon's queue towards the
// central manager (command 118; 182 for a reset relayed from another cluster). Its exchange
// and its retry test against the daemon's state are filled by the daemon-protocol work.

#include "stream/GnStream.h"
#include "trans/OutboundTransAction.h"

class cmMachine;

class EnableNegotiatorQueueOutboundTransaction : public OutboundTransAction {
public:
    EnableNegotiatorQueueOutboundTransaction(int command, cmMachine* machine)
        : OutboundTransAction(command, GN_STREAM_SOCKET), schedd_machine(machine) {}

    // Sends the order with an empty body; the exchange that follows is filled by the
    // daemon-protocol work.
    void do_command() override {
        if (stream) stream->endofrecord(TRUE);
    }

    cmMachine* schedd_machine;  // not counted: the machine outlives its queues
};

#endif
