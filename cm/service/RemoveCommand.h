#ifndef GANTREL_CM_REMOVECOMMAND_H
#define GANTREL_CM_REMOVECOMMAND_H

// RemoveCommand (39, "Remove"): cancels steps. Body: a GnCancelParms; answer: one integer
// (RequestReply), given after the selection because it depends on it.
//
// Selection as the hold's (UserCommand::select_steps): by users, else jobs and steps, else the
// job-queue machines of the host list; a request that names nothing is not answered ("Unknown
// remove command type."). Each selected step is tested for the requester (its owner or an
// administrator) by check_step, which records in the permission flag whether the last step
// examined was permitted. The answer is -1, and nothing is removed, when the last step examined
// since the last job's scan began was refused for the requester; else 0.
//
// The removal of each accepted step (under "Update Queues", after the co-scheduled sets are
// taken whole or not at all): cmStep::terminate with kind 0 (Remove Pending, JobTerminate to
// its job-queue daemon). A step that the main cluster of a scale-across set distributed here
// is not changed: once "Update Queues" is released the cancel is run towards the main cluster
// ("gncancel").
//
// Under the external scheduler (SCHEDULER_TYPE = API), when the first selected step is an Idle
// step of an interactive job, that step alone is not terminated but reported not run: the
// request's message text (or "The job step was canceled by the external scheduler at: <time>")
// joins its messages, JobNotRun goes to its job-queue daemon, and it becomes Not Run, giving
// back its admission as a removal does.
//
// The destructor does not tap the dispatch thread: the removal's work flag waits for the next
// tap or timed cycle.

#include "cm/service/UserCmd.h"

class GnCancelParms;

class RemoveCommand : public UserCommand {
public:
    RemoveCommand(GnStream& s, Machine* peer) : UserCommand(s, peer) {}
    ~RemoveCommand() override = default;

    void do_command() override;
    // 1 to remove the step, 0 to leave it (with the reason logged).
    int check_step(cmStep* step) override;
    // Removes a taken step; the caller holds "Update Queues" for writing.
    void process_step(cmStep* step) override;

    int permitted = 0;

private:
    // The not-run report of the external scheduler's cancel, for the first listed step.
    void notRunByExternalScheduler(cmStep* step, const GnCancelParms& parms);
};

#endif
