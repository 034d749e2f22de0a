#ifndef GANTREL_CM_MACHINEORDERCMD_H
#define GANTREL_CM_MACHINEORDERCMD_H

// Requests that act on whole machines:
//   CleanMachCmd (21)  a list of machine names (one routed element whose vector form is the
//                      list) is taken down: each machine's running steps are noted down on that
//                      machine, the machine goes down (cmMachine::machine_down), and each step's
//                      job-queue daemon, when it is up, gets one MachineDown order naming every
//                      listed machine that ran the step. Any user may send it; a requester who
//                      is not a Gantrel administrator is answered -1 before the list is read and
//                      nothing changes. Otherwise the answer is 0, once the list is read (a list
//                      that does not decode is not answered), and names that are no machine are
//                      logged and passed over. Its end asks for a dispatch cycle.
//   Drain (45), Resume (46), Flush (47)  the administrator's orders on the execution daemon of
//                      the machine the request comes from (its master relays them), each with an
//                      empty body and no answer, all under that machine's write lock:
//                        drain   renews the machine's last status time and sets its execution
//                                daemon's state "Drain", then re-places it in the server path
//                                (a drained machine leaves it);
//                        resume  from "Suspend" or "Flush" queues the resume order
//                                (lib/trans ResumeCommand) on the machine's execution stream
//                                queue; renews the last status time and sets the state "Idle"
//                                (nothing running), "Running" (fewer starters in use than the run
//                                policy's MAX_STARTERS) or "Busy"; re-places it in the server path;
//                        flush   queues the flush order (FlushCommand); the state is left to the
//                                execution daemon's next report.
//   DrainClass (85), ResumeClass (86)  the classes of a control record (CtlParms, its class
//                      list; "allclasses" first names every class) marked drained on the
//                      requesting machine, or no longer, in its run policy; then the machine's
//                      initiators are rebuilt, the scheduler is told of the change and the
//                      machine re-placed in the server path. A record that does not decode, or
//                      an empty list, changes nothing (a log line each); a class the machine does
//                      not run is passed over. No answer.
//   All five are taken from an administrator or a daemon of the machine (root or the daemon
//   account): the command table refuses anyone else before the body is read.
// They run under the process-wide control; CleanMach holds "Update Queues" for its whole run
// and takes one machine's lock (then one step's) at a time inside it.

#include "cm/service/UserCmd.h"
#include "trans/InboundTransAction.h"

class CleanMachCommand : public InboundTransAction {
public:
    CleanMachCommand(GnStream& s, Machine* m) : InboundTransAction(s, m) {}
    // Taps the dispatch thread (cm::tapNegotiatorThread).
    ~CleanMachCommand() override;
    void do_command() override;
};

class DrainInboundTransaction : public UserCommand {
public:
    DrainInboundTransaction(GnStream& s, Machine* m) : UserCommand(s, m) {}
    void do_command() override;
};

class FlushInboundTransaction : public UserCommand {
public:
    FlushInboundTransaction(GnStream& s, Machine* m) : UserCommand(s, m) {}
    void do_command() override;
};

class ResumeInboundTransaction : public UserCommand {
public:
    ResumeInboundTransaction(GnStream& s, Machine* m) : UserCommand(s, m) {}
    void do_command() override;
};

class DrainClassInboundTransaction : public UserCommand {
public:
    DrainClassInboundTransaction(GnStream& s, Machine* m) : UserCommand(s, m) {}
    void do_command() override;
};

class ResumeClassInboundTransaction : public UserCommand {
public:
    ResumeClassInboundTransaction(GnStream& s, Machine* m) : UserCommand(s, m) {}
    void do_command() override;
};

#endif
