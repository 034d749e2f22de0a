#ifndef GANTREL_CM_SENDALLJOBSCOMMAND_H
#define GANTREL_CM_SENDALLJOBSCOMMAND_H

// SendAllJobsCommand: asks a job-queue daemon for all its jobs, after the daemon came up or
// was reset (command 25; 181 for a reset relayed from another cluster). The decoding of the
// answer, the retry test against the daemon's state and the route flag of the answer are
// filled by the daemon-protocol work.

#include "stream/GnStream.h"
#include "trans/OutboundTransAction.h"

class cmMachine;

class SendAllJobsCommand : public OutboundTransAction {
public:
    SendAllJobsCommand(int command, cmMachine* machine)
        : OutboundTransAction(command, GN_STREAM_SOCKET), schedd_machine(machine) {}

    // Sends the order with an empty body; the exchange that follows is filled by the
    // daemon-protocol work.
    void do_command() override {
        if (stream) stream->endofrecord(TRUE);
    }

    cmMachine* schedd_machine;  // not counted: the machine outlives its queues
};

#endif
