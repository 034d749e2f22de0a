#ifndef GANTREL_CM_PREEMPTCOMMAND_H
#define GANTREL_CM_PREEMPTCOMMAND_H

// PreemptJobInboundTransaction (95, "PreemptJob"): an administrator preempts running steps by a
// method, or resumes steps that his suspend preempted. Body: a GnPreemptParms; answer: one
// integer, -1 to anyone but an administrator (nothing else happens), else 0 before the steps
// are selected. A record with a single step identifier names that step alone.
//
// Selection: by users (with a host list only the steps of jobs submitted to a listed machine),
// else by the job-queue machines of the host list, else by jobs and steps; then whole
// co-scheduled sets. No owner test: the request is an administrator's.
//
// Types: 0 preempt, 1 resume, 2 preempt in the system's name ("Gantrel" as the preempting step);
// any other type selects and tests steps and changes none. Methods: 0 suspend (the preempt
// order: Preempt Pending, in the user-preempted queue for type 0, the system-preempted one for
// type 2), 1 vacate, 2 remove, 3 system hold, 4 user hold (the terminate order with the codes
// 1, 0, 3, 2); an interactive step is removed instead of vacated or held. A type-0 request on a
// step that the system preempted moves it to the user-preempted queue and sends nothing. A
// resume moves a step from the user-preempted to the system-preempted queue, from which the
// scheduler resumes it.
//
// check_step: a resume takes Preempted steps, a preempt Running, Pending, Resume Pending,
// Starting and Preempted ones; under the backfill and the external scheduler (the scheduler made
// at start) a data-staging or non-preemptable step is refused, and under the backfill
// scheduler a suspend of a step without the suspendable mark. process_step refuses scale-across
// and data-staging steps under every scheduler. Under the backfill scheduler process_step holds
// the preemption coordinator's lock, and a suspended step gets its victim record there.
// The destructor taps the dispatch thread.

#include "cm/service/UserCmd.h"

class PreemptJobInboundTransaction : public UserCommand {
public:
    PreemptJobInboundTransaction(GnStream& s, Machine* peer) : UserCommand(s, peer) {}
    ~PreemptJobInboundTransaction() override;

    void do_command() override;
    int check_step(cmStep* step) override;
    void process_step(cmStep* step) override;

    int preemptType = 0;
    int preemptMethod = 0;
};

#endif
