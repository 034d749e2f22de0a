#ifndef GANTREL_CM_JOBSTATEREPORTS_H
#define GANTREL_CM_JOBSTATEREPORTS_H

// The job-state reports of the job-queue daemons: each tells the central manager of one change
// of a step the daemon runs. A report is served in two halves.
//
// Reception (do_command, on the listener thread, without the process-wide control): the body is
// read (the step identifier, then by report the dispatch time and one more field), the daemon
// is answered 1 at once (before the step is looked up: it learns only that the report arrived),
// the step is found in "global_steppath" with a counted reference and checked: the report must
// come from a daemon (root or the daemon account) of the step's own job-queue machine (by name
// or alias), or, for the ids relayed by the main cluster of a scale-across set (174 to 179),
// from a daemon of a central-manager host of that cluster (fromMainClusterCm); the command
// table has already refused every sender that is no daemon;
// the dispatch time must be the step's where the report compares it; the state must be one the
// report accepts. A report that passes has what it brings noted on the step (the announced
// state, and the completion code, the rejecting machine or the hold-and-vacate mark) and is
// buffered with the step's reference (cm::pendingStatusUpdate). A body that cannot be read gets
// no answer and buffers nothing; any other refusal is answered, logged and dropped, and gives
// the step's reference back.
//
//   id (relayed)   class                            body after the identifier
//   114 (179)      JobStartingInboundTransaction    nothing
//   9 (175)        JobStartedCommand                dispatch time
//   99             JobResumedInboundTransaction     nothing
//   98             JobPreemptedInboundTransaction   nothing
//   12 (177)       JobVacatedCommand                dispatch time; hold-and-vacate flag from a
//                                                   peer of a version above 201
//   11 (174)       JobRejectedCommand               dispatch time, rejecting machine name
//   10 (178)       JobCompletedCommand              dispatch time, completion code (1000 when
//                                                   the record ends before it)
//   8 (176)        JobRemovedCommand                dispatch time (never compared: a removal
//                                                   is final whatever dispatch it ends)
//
// Effect (do_work, on the dispatch thread's pending-work pass, with "Update Queues" held and,
// under the backfill scheduler, the preemption coordinator's lock): the step's state change and
// queue move, under the step's write lock; each effect checks the state again, since it may
// have changed since the reception.
//
// Locks of the reception, each taken alone: the step tree's (inside find_r), the step's write
// lock for the checks and the notes, "pending_status_update_lock" (inside the buffering).

#include "cm/protocol/NegotiatorCmd.h"

class cmStep;

class JobStartingInboundTransaction : public InboundScheddTransAction {
public:
    JobStartingInboundTransaction(GnStream& s, Machine* m) : InboundScheddTransAction(s, m) {}
    void set_thread_control() override;
    void do_command() override;
    // A Pending or Resume Pending step becomes Starting; no work flag.
    static void do_work(cmStep* step);
};

class JobStartedCommand : public InboundScheddTransAction {
public:
    JobStartedCommand(GnStream& s, Machine* m) : InboundScheddTransAction(s, m) {}
    void set_thread_control() override;
    void do_command() override;
    // A Pending or Starting step becomes Running; the preemption coordinator hears of it (backfill);
    // the user, group and class-user records whose limits held steps back and that are now below
    // their limits take held-back steps in; sets the work flag.
    static void do_work(cmStep* step);
};

class JobResumedInboundTransaction : public InboundScheddTransAction {
public:
    JobResumedInboundTransaction(GnStream& s, Machine* m) : InboundScheddTransAction(s, m) {}
    void set_thread_control() override;
    void do_command() override;
    // A Resume Pending step becomes Running; under the backfill scheduler its wall-clock end
    // times move by the time it spent preempted and the coordinator hears of it. No work flag.
    static void do_work(cmStep* step);
};

class JobPreemptedInboundTransaction : public InboundScheddTransAction {
public:
    JobPreemptedInboundTransaction(GnStream& s, Machine* m) : InboundScheddTransAction(s, m) {}
    void set_thread_control() override;
    void do_command() override;
    // A Preempt Pending step that is not a data-staging step becomes Preempted; under the
    // backfill scheduler it gives back its preemptable resources, the coordinator hears of it,
    // its preemption time is now and it leaves both wall-clock queues. No queue move, no work
    // flag.
    static void do_work(cmStep* step);
};

class JobVacatedCommand : public InboundScheddTransAction {
public:
    JobVacatedCommand(GnStream& s, Machine* m) : InboundScheddTransAction(s, m) {}
    void set_thread_control() override;
    void do_command() override;
    // A report that asked for hold and vacate first puts a step that is neither ended nor on
    // user hold on user hold (and tells its daemon the flags, JobFlagsCommand); the mark is
    // consumed there, so that a later plain vacate does not hold the step again. Then a
    // dispatched step (or an Idle scale-across step) goes back to Idle, or on to Hold when it
    // is on hold, gives its machines and dispatch time back, and a distributed share is
    // reported to the main cluster again.
    static void do_work(cmStep* step);
};

class JobRejectedCommand : public InboundScheddTransAction {
public:
    JobRejectedCommand(GnStream& s, Machine* m) : InboundScheddTransAction(s, m) {}
    void set_thread_control() override;
    void do_command() override;
    // A dispatched step goes back to Idle: out of the wall-clock queues and the immediate list,
    // queued again, its dispatch time and job key given back, a cycle asked for. Unless the
    // external scheduler runs, the machine that refused it (its first assigned machine when the
    // name is none of them on a one-node step, its only machine when the name is unknown) is
    // recorded in RejectQueue and at the front of the step's rejected_machs, so that the step
    // is not offered to it again until the record falls due. The rejecting name is emptied.
    static void do_work(cmStep* step);
};

class JobCompletedCommand : public InboundScheddTransAction {
public:
    JobCompletedCommand(GnStream& s, Machine* m) : InboundScheddTransAction(s, m) {}
    void set_thread_control() override;
    void do_command() override;
    // A dispatched or Remove Pending step becomes Completed with the completion code its report
    // carried, leaves the wall-clock queues and the immediate list, gives its machines and
    // dispatch time back; sets the work flag.
    static void do_work(cmStep* step);
};

class JobRemovedCommand : public InboundScheddTransAction {
public:
    JobRemovedCommand(GnStream& s, Machine* m) : InboundScheddTransAction(s, m) {}
    void set_thread_control() override;
    void do_command() override;
    // A step that has not ended becomes Removed (then Canceled when its removal had been
    // requested, Remove Pending) and gives its machines and dispatch time back; a Removed step
    // becomes Canceled where it stands.
    static void do_work(cmStep* step);
};

#endif
