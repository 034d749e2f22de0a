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
class StartParms;
class cmMachine;
class cmStep;

class StartCommand : public UserCommand {
public:
    StartCommand(GnStream& s, Machine* peer) : UserCommand(s, peer) {}
    // Does not tap the dispatch thread: the start waits for the next cycle.
    ~StartCommand() override;

    // The request: decoded, refused in this order (-6 initialisation, -14 no external
    // scheduler, -7 not an administrator, -5 no such step, -9 not startable, then each
    // machine's check in order, then the usages) or started; one integer answers it.
    // The administrator test names the requester by the connection's authenticated user.
    void do_command() override;

    // One machine for the step: 0 appended to `accepted`; -10 not available or no starter to
    // spare; -11 the class does not run there or has no free initiator; -12 the step's
    // requirements (each node's text as one sub-expression) do not hold. The caller holds
    // "Update Queues", the step's and the machine's locks; "classpath" is taken here.
    int check_mach(cmStep* step, cmMachine* machine, Vector<cmMachine*>* accepted);
    // The adapter-usage lists against the step's shape and the machines: 0, or -13 (task or
    // instance counts, an instance starting on the previous one's machine, a wrong machine in
    // an instance or block, an instance the list ends inside), -15 (a machine's entries not
    // contiguous), -21 (no such adapter), -22 (the device and subsystem lists not as long as the
    // protocol list, or the protocols not a whole number of windows per task), -1 (a window's
    // protocol differs from the first task's), -24 (unknown protocol), -23 (one protocol with
    // two subsystems), -25 (an exclusive protocol combined), -26 (unknown subsystem). Reads only.
    int verifyUsage(cmStep* step, Vector<cmMachine*>* accepted, Vector<string>& devices, Vector<string>& protocols,
                    Vector<string>& subsystems);
    // The adapter-usage form's network id for the requirements that need one ("sn_single", or
    // a name of four or more characters beginning with "ib"): the switch adapter of the first
    // accepted machine named by a usage of the requirement's protocol among the first machine's
    // usages (the last match wins). 0 with `id` set (left 0 when no requirement needs one), or
    // -20 when one needs it and none is found. Runs after verifyUsage passed.
    int chooseNetworkId(cmStep* step, Vector<cmMachine*>& accepted, StartParms& parms, unsigned long long& id);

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

private:
    // The request after the administrator test; the answer.
    int startRequested(StartParms& parms);
    // The machines checked in order, each under its lock; the first refusal's code.
    int checkMachines(cmStep* step, Vector<string>& names, Vector<cmMachine*>& accepted);
    // The network-usage form: one usage per network id, each held once in `usages`; -22 when a
    // parallel list's length differs from the network ids', -48 unknown type, -26 unknown
    // subsystem.
    int convertUsages(StartParms& parms, Vector<GnNetworkUsage*>& usages);
};

#endif
