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
//   Flush (47), Resume (46)  an order, from an administrator or a daemon of the machine (its
//                      master relays an administrator's; the command table refuses anyone
//                      else), to the execution daemon of the machine the
//                      request comes from: the central manager queues the flush or resume order
//                      (lib/trans FlushCommand, ResumeCommand) on that machine's execution
//                      stream queue. No body, no answer.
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

#endif
