#ifndef GANTREL_CM_JOBNEWCOMMAND_H
#define GANTREL_CM_JOBNEWCOMMAND_H

// JobNewCommand (7): the jobs that users submitted to a job-queue daemon. The body is a list of
// job elements ended by an integer element; the answer is the integer 1 once the list was read
// (nothing when it could not be). Runs without the process-wide control.
//
// On a local cluster of a scale-across set, a new scale-across job whose maps came from another
// cluster has its job map and credential map forwarded to its job-queue daemon
// (SendJobMapOutboundTransaction) once the intake has put the job in "jobpath": the request
// marks the job, and the intake (cm::process_received_steps, in the request's own thread with
// the external scheduler, in the dispatch thread otherwise) forwards the marked jobs it took in.

#include "cm/protocol/NegotiatorCmd.h"
#include "util/Vector.h"

class JobNewCommand : public InboundScheddTransAction {
public:
    JobNewCommand(GnStream& s, Machine* m) : InboundScheddTransAction(s, m) {}

    void set_thread_control() override;
    void do_command() override;

    // The intake's last step for the jobs it has just taken in: each job of `jobs` that a
    // JobNew marked (cmJob::FORWARD_MAPS) loses the mark and is looked up in "jobpath" (a job
    // that is not there is logged and not forwarded); a held job whose first step is this
    // cluster's copy of a distributed step has its maps queued to its job-queue daemon, which
    // is marked up as a remote daemon on the way. The lookup holds the lock of "jobpath" alone;
    // the maps are made after it and go out on the daemon's queue, not in this call.
    static void forwardNewJobMaps(Vector<cmJob*>* jobs);

protected:
    // On a scale-across local cluster, marks the received jobs whose first step is a
    // scale-across step for the forwarding of their maps.
    void jobs_received() override;
};

#endif
