#ifndef GANTREL_CM_HOLDCOMMAND_H
#define GANTREL_CM_HOLDCOMMAND_H

// HoldCommand (40, "Hold"): puts steps on user or system hold and releases them. Body: a
// GnHoldParms; answer: one integer (RequestReply), given after the request checks and before
// any step is touched.
//
// Hold types: 0 user hold, 1 system hold (an administrator only), 2 release (of a user hold by
// its owner or an administrator, of a system hold by an administrator of the administrator
// list), 3 release of the move mark (checked as 2; changes the mark only for a job-queue
// daemon's request, origin 2).
//
// Answers. None, with a line: a record that does not decode, a refused initialisation for user
// commands, a type above 3, a system hold from a requester outside the administrator list
// (the command reads a missing answer as a request that was not taken). -1: a system hold
// under VKSEC from a requester outside SEC_ADMIN_GROUP. 0 otherwise, also when the lists
// select nothing ("Unknown hold command type" after the answer) or every step is refused.
//
// Selection: by users (with a host list only the steps of jobs submitted to a listed machine),
// else by jobs and steps (filtered alike), else by the job-queue machines of the host list;
// then whole co-scheduled sets or none of them. Each step is judged by check_step at the
// selection and again under "Update Queues", where process_step changes its marks, queues it
// again and tells its job-queue daemon its flags (JobFlagsCommand). The origin code 2 (which
// exempts the request from the owner test and lets type 3 clear the move mark) is taken only
// from a job-queue daemon (CommandSenders::daemonUser on a machine whose stanza runs one);
// from anyone else it counts as 0, logged.
//
// A step that the main cluster of a scale-across setup distributed here is not changed: the
// request is passed on to the main cluster (cm::process_scale_across_step, "gnhold" with -s or
// -r for a system hold or a release) once "Update Queues" is released.
//
// The destructor taps the dispatch thread (cm::tapNegotiatorThread), which runs a cycle when a
// step was changed.

#include "cm/service/UserCmd.h"

class HoldCommand : public UserCommand {
public:
    HoldCommand(GnStream& s, Machine* peer) : UserCommand(s, peer) {}
    ~HoldCommand() override;

    void do_command() override;
    // 1 to take the step, 0 to leave it (with the reason logged).
    int check_step(cmStep* step) override;
    // Changes a taken step. The caller holds "Update Queues" for writing; takes the preemption
    // coordinator's lock (a scale-across step under the backfill scheduler) and then the
    // step's write lock.
    void process_step(cmStep* step) override;

    int origin_code = 0;

private:
    // Passes each distributed step kept by process_step on to the main cluster.
    void forwardDistributedSteps();
};

#endif
