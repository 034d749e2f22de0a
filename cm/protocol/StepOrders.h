#ifndef GANTREL_CM_STEPORDERS_H
#define GANTREL_CM_STEPORDERS_H

// The small orders that keep a job-queue daemon informed of what the central manager decided
// about its steps, and the order that asks an execution daemon to verify its jobs.
//
// Each is built by the operation that made the decision, filled and queued at once: an order
// about a step on the job-queue stream queue of the step's job-queue machine, the verify order
// on the execution stream queue of the machine concerned. On the queue's thread the order
// sends its body, ends the record and, except for the verify order, reads a one-integer
// acknowledgement. A failed attempt (nothing delivered, no acknowledgement, or an
// acknowledgement other than 1 where 1 is required) leaves the status at 0 and the queue tries
// the order again. The orders built on OutboundStepTransAction keep their step alive; the
// others send only the copies they were built with. The orders about a step carry its
// identifier as their order key: they go to the daemon in the order they were queued, while
// other steps' orders go beside them.

#include "cm/protocol/OutboundStepTransAction.h"
#include "util/Vector.h"
#include "util/string.h"

class cmStep;

// The step's hold and favour flags (command 4): the identifier, the flags the daemon keeps
// (Step::SCHEDD_FLAGS_MASK), and by the peer's version the user hold time and start (160 on)
// and the system hold start (161 on).
class JobFlagsCommand : public OutboundStepTransAction {
public:
    explicit JobFlagsCommand(cmStep* s) : OutboundStepTransAction(4, GN_STREAM_SOCKET, s) {}
    void do_command() override;
};

// The step's user priority (command 5).
class JobPrioCommand : public OutboundStepTransAction {
public:
    explicit JobPrioCommand(cmStep* s) : OutboundStepTransAction(5, GN_STREAM_SOCKET, s) {}
    void do_command() override;
};

// A step that will not run (command 65): its identifier and the messages that say why, as the
// step had them when the order was built.
class JobNotRunCommand : public OutboundTransAction {
public:
    explicit JobNotRunCommand(cmStep* step);
    void do_command() override;

    string step_id;
    string step_messages;
};

// Machines of a running step that went down (command 2): the identifier as a string element
// and the machine names as an array of strings. Any acknowledgement counts as delivered.
class MachineDownCommand : public OutboundStepTransAction {
public:
    MachineDownCommand(cmStep* s, const Vector<string>& machines);
    void do_command() override;

    string step_id;
    Vector<string> machine_names;
};

// Removal (kind 0, "JOB_REMOVE") or vacating (kinds 1 to 3, "JOB_VACATE"; 2 and 3 also put
// the step on user or system hold) of a step (command 133), with the requester's name. The
// kinds are the step's termination modes (cmStep::REMOVE, VACATE, VACATE_USER_HOLD,
// VACATE_SYSTEM_HOLD).
class JobTerminateCommand : public OutboundStepTransAction {
public:
    JobTerminateCommand(cmStep* s, const string& who, int kind);
    void do_command() override;
    // The name the kind is sent and logged under.
    static const char* kindName(int kind);

    int terminate_kind;
    string requester;
};

// Preemption of a step (command 95): its identifier, the text naming what preempts it (may be
// empty) and the preempt code. Sent with route fields 3 and 2.
class PreemptJobOutboundTransaction : public OutboundTransAction {
public:
    PreemptJobOutboundTransaction(const string& step_id, const string& preempted_by, int preempt_code);
    void do_command() override;

    string step_id;
    string preempted_by;
    int preempt_code;
};

// Resumption of a preempted step (command 96): its identifier. Sent with route fields 3 and 2.
class ResumeJobOutboundTransaction : public OutboundTransAction {
public:
    explicit ResumeJobOutboundTransaction(const string& step_id);
    void do_command() override;

    string step_id;
};

// Asks an execution daemon to verify the jobs it runs (command 50): an empty body, no answer.
class VerifyJobsOutboundTransaction : public OutboundTransAction {
public:
    VerifyJobsOutboundTransaction() : OutboundTransAction(50, GN_STREAM_SOCKET) {}
    void do_command() override;
};

#endif
