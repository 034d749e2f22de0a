#ifndef GANTREL_CM_JOBNEWCOMMAND_H
#define GANTREL_CM_JOBNEWCOMMAND_H

// JobNewCommand (7): the jobs that users submitted to a job-queue daemon. The body is a list of
// job elements ended by an integer element; the answer is the integer 1 once the list was read
// (nothing when it could not be). Runs without the process-wide control.
//
// On a local cluster of a scale-across set, a new scale-across job whose maps came from another
// cluster has its job map and credential map forwarded to its job-queue daemon
// (SendJobMapOutboundTransaction) once the job is in "jobpath" (at once with the external
// scheduler; a job the dispatch thread has not yet taken in is logged and not forwarded).

#include <vector>

#include "cm/protocol/NegotiatorCmd.h"
#include "util/string.h"

class JobNewCommand : public InboundScheddTransAction {
public:
    JobNewCommand(GnStream& s, Machine* m) : InboundScheddTransAction(s, m) {}

    void set_thread_control() override;
    void do_command() override;
    // The base's intake, then the forwarding of the scale-across jobs' maps.
    void receive_steps(bool recurring) override;

protected:
    // Notes the ids of the received jobs whose first step is a scale-across step.
    void jobs_received() override;

private:
    std::vector<string> scale_across_jobs_;
};

#endif
