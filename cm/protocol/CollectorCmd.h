#ifndef GANTREL_CM_COLLECTORCMD_H
#define GANTREL_CM_COLLECTORCMD_H

// The collector side of the central manager: the status requests of the execution and
// job-queue daemons. Their lock lines of "Update Queues" and of a machine's lock
// (lockUpdateQueues, lockGnMachine and their releases) are the shared state's
// (cm/model/cmShared.h).

#include "cm/model/cmShared.h"
#include "trans/InboundTransAction.h"

class cmMachine;

// InboundColTransAction: the base of the status requests. Before the request runs, its start
// log sets the sending machine's collector-contact flag (cmMachine::SCHEDD_HEARD_FROM, 0x200)
// under the machine's lock; the status broadcast, the class and machine queries and
// reconfiguration look at that flag. A relayed job-queue daemon reset (180) marks nothing on
// its sender; its handler notes the main cluster once the sender passed its check.
class InboundColTransAction : public InboundTransAction {
public:
    InboundColTransAction(GnStream& s, Machine* m) : InboundTransAction(s, m) {}
    // The library's start log, then the mark above. A request without its peer machine cannot
    // happen (the listener refuses unknown hosts first) and stops the process.
    void log_trans_start() override;
};

#endif
