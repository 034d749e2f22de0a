#ifndef GANTREL_CM_SENDALLJOBSCOMMAND_H
#define GANTREL_CM_SENDALLJOBSCOMMAND_H

// SendAllJobsCommand: asks a job-queue daemon for all its jobs, after the daemon came up or
// was reset (command 25; 181 for a reset relayed from another cluster), and brings the model
// of the daemon's jobs in line with its answer. Queued on the daemon machine's job-queue stream
// queue; runs under the process-wide control.
//
// Body: none for 25; for 181 the name of the local cluster's multi-cluster record (empty when
// there is none). End of record. Answer: the daemon's jobs as job elements (for 181 each with
// its job maps) ended by an integer element, then the end of the record.
//
// The received jobs are taken in under "Update Queues" while the daemon is still up: new ones
// enter the model, known steps are reconciled with their copies (which clears their verify
// marks), and every step of the daemon still marked for verification is terminated. A daemon
// found down before that gives the pass up without taking anything in, and the order is not
// sent again. An answer that cannot be read fails the attempt; the order is sent again for as
// long as the daemon is up (its steps marked for verification again) and cancelled once it is
// down. On the main cluster of a scale-across setup a processed pass is followed by
// RefetchJobs for the active peer clusters.

#include "trans/OutboundTransAction.h"

class cmMachine;

class SendAllJobsCommand : public OutboundTransAction {
public:
    SendAllJobsCommand(int command, cmMachine* machine)
        : OutboundTransAction(command, GN_STREAM_SOCKET), schedd_machine(machine) {}

    void do_command() override;
    // 1 while the daemon is up (its steps are marked for verification again), 0 once it is
    // down. No retry limit.
    int reInit(int) override;

    cmMachine* schedd_machine;  // not counted: the machine outlives its queues

private:
    // After a processed pass on the main cluster of a scale-across setup: RefetchJobs for the
    // active peer clusters, queued to the daemon when there is at least one.
    void refetchPeerClusters();
};

#endif
