#ifndef GANTREL_CM_STARTCOMMAND_H
#define GANTREL_CM_STARTCOMMAND_H

// StartCommand (84): the external scheduler's start request. Under SCHEDULER_TYPE = API an
// outside program names a step and the machines to run it on; the handler checks the step and
// each machine, turns the described usages into network usages and hands the step to the start
// routines below, whose result is the request's answer.
//
// The start routines run in the request's thread while the handler holds "Update Queues" and
// the step's lock, both for writing; they take one machine's lock (write) at a time.
//
//   verifyNetworkUsage  the network side of a step that is not preempted: usages the request
//                       brought are checked against the step's network statements and the
//                       cluster's networks (-45, -46, -47); without usages a cluster network on
//                       which every chosen machine's adapters serve the step is chosen (-12 when
//                       none). User-space statements are tested at level Average and given back
//                       their own level; the switch adapters are given back their own network id.
//   start_step_ext2     an Idle step: the usages attached, the accepted machines placed as node
//                       instances (one entry per task) and charged, then the core's start
//                       (Pending, start order to the job-queue daemon). A Preempted step is
//                       resumed on its own machines (reassign_step) and a resume order (96) sent.
//   reassign_step       takes a system-preempted step off its queue, makes it Resume Pending and
//                       charges its machines again; -5 when it is not on that queue, -12 when a
//                       machine's adapters refuse it (the step then stays Preempted and queued).

#include "cm/service/UserCmd.h"
#include "util/Vector.h"

class GnNetworkUsage;
class cmMachine;
class cmStep;

class StartCommand : public UserCommand {
public:
    StartCommand(GnStream& s, Machine* peer) : UserCommand(s, peer) {}
    // Does not tap the dispatch thread: the start waits for the next cycle.
    ~StartCommand() override;

    // The request's own checks (the machine check and the adapter-usage verification), with
    // its handling, come with the request.
    int check_mach(cmStep* step, cmMachine* machine, Vector<cmMachine*>* accepted);
    int verifyUsage(cmStep* step, Vector<cmMachine*>* accepted, Vector<string>& devices, Vector<string>& protocols,
                    Vector<string>& subsystems);

    // 0, -12, -45, -46 or -47 (above). `networkId` is written only when a network is chosen;
    // the caller sets it to 0 first.
    int verifyNetworkUsage(cmStep* step, Vector<cmMachine*>* accepted, Vector<GnNetworkUsage*>& usages,
                           unsigned long long& networkId);
    // 0 started or resumed (also a step without nodes, with nothing done), else the refusal of
    // verifyNetworkUsage or reassign_step. `usages`: the usages the request brought, each held
    // by the caller; when empty the step's own are built into it, and this routine takes the
    // reference on each that the caller gives back with the ones it brought.
    int start_step_ext2(cmStep* step, Vector<cmMachine*>* accepted, Vector<GnNetworkUsage*>& usages);
    int reassign_step(cmStep* step);
    // Lowers the preempted initiators (the data-staging ones for a data-staging step) of every
    // machine of the step by the tasks each node runs there.
    void decrement_preempted_initiators(cmStep* step);
};

#endif
