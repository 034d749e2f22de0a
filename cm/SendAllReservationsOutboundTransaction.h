#ifndef GANTREL_CM_SENDALLRESERVATIONSOUTBOUNDTRANSACTION_H
#define GANTREL_CM_SENDALLRESERVATIONSOUTBOUNDTRANSACTION_H

// SendAllReservationsOutboundTransaction: asks a job-queue daemon for all its reservations
// (command 131). Its exchange is filled by the daemon-protocol work.

#include "stream/GnStream.h"
#include "trans/OutboundTransAction.h"

class cmMachine;

class SendAllReservationsOutboundTransaction : public OutboundTransAction {
public:
    explicit SendAllReservationsOutboundTransaction(cmMachine* machine)
        : OutboundTransAction(131, GN_STREAM_SOCKET), schedd_machine(machine) {}

    // Sends the order with an empty body; the exchange that follows is filled by the
    // daemon-protocol work.
    void do_command() override {
        if (stream) stream->endofrecord(TRUE);
    }

    cmMachine* schedd_machine;  // not counted: the machine outlives its queues
};

#endif
