#ifndef GANTREL_PEERS_SCHEDD_PURGEINBOUNDTRANSACTION_H
#define GANTREL_PEERS_SCHEDD_PURGEINBOUNDTRANSACTION_H

// Control (71) to the job-queue daemon, an administrator's (the command table refuses anyone
// else with the answer -1): gnctl purge <machinelist>. Body: the control parameters (CtlParms).
// Answer: int 0 when the request is taken, -1 for a control code other than purge or a purge
// without machines; end of record. A body that cannot be read is logged and not answered.
// Once answered, every step of the queue with tasks on a listed machine is vacated, as after a
// MachineDown of that machine (Schedd::purgeMachines): the machines are gone for good, and so
// are the tasks that ran there.

#include "trans/InboundTransAction.h"

class PurgeInboundTransaction : public InboundTransAction {
public:
    PurgeInboundTransaction(GnStream& s, Machine* m) : InboundTransAction(s, m) {}

    // The job queue has a lock of its own.
    void set_thread_control() override {}
    void do_command() override;
};

#endif
