#ifndef GANTREL_CM_JOBSTARTCOMMAND_H
#define GANTREL_CM_JOBSTARTCOMMAND_H

// JobStartCommand: the order that tells a job-queue daemon to start a step on the machines the
// central manager assigned to it. cm::start_step builds it for a step it has just made Pending
// and queues it on the job-queue stream queue of the step's job-queue machine.
//
// Command ids: 3 for an ordinary step; for a scale-across step 110 on the main cluster of the
// scale-across set and 109 elsewhere. The body: the step's identifier; for 109 the name of this
// cluster's multi-cluster record (empty without one) and the step's dispatch time; for 110 the
// run-cluster list (empty when none was set); then the step in its stream form, routed while
// the stream's route-flag word is the command id plus 0x32000000. The answer is one integer.
//
// An acknowledgement 1 to a plain start moves a step that is still Pending to Starting; any
// other acknowledgement leaves it as it is. An acknowledgement 0 to a scale-across start is the
// daemon's refusal: the order is not tried again, and the step, still Pending, goes back to Idle
// with the refusal as the reason it cannot run here, which the default cycle's machines honour
// from then on. After a failed attempt reInit decides: an ordinary step's order is tried again
// while its job-queue daemon is marked up, a share of a step that another cluster distributed
// here (the scale-across copy mark) at most five times more. Giving up takes a step that is
// still Pending back to Idle, gives its job key back and asks for a dispatch cycle, so that no
// step stays Pending for an order that will never go out.
//
// Locks: do_command holds the step's write lock and read holds on the step's machines (tried,
// as the cycle takes a machine's lock before a step's) while it encodes the step's form with the
// stream's output held, and neither across a socket write or the wait for the answer;
// it runs without the process-wide control, which the dispatch cycle holds: an order waiting
// for the control at each read and write of its exchange would wait for a cycle each time,
// and every later start behind it on the queue. reInit takes the job-queue machine's lock (and
// lets it go), then "Update Queues", then the step's lock; so does a refusal, once do_command
// holds no lock.

#include "cm/protocol/OutboundStepTransAction.h"
#include "util/Vector.h"
#include "util/string.h"

class cmStep;

class JobStartCommand : public OutboundStepTransAction {
public:
    JobStartCommand(int command, cmStep* step);
    ~JobStartCommand() override;

    void set_thread_control() override;
    void do_command() override;
    int reInit(int) override;

    string transaction_name;
    int retry_count = 0;
    int retry_limit = 5;
    Vector<string>* run_clusters = nullptr;  // owned; null unless filled by the creator

private:
    // The step back to Idle when it is still Pending; answers 0. With a refusal, the step keeps
    // it as the reason why it cannot run here (cmStep::start_refused).
    int giveUp(const string* refusal = nullptr);
};

#endif
