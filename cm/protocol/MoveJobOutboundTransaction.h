#ifndef GANTREL_CM_MOVEJOBOUTBOUNDTRANSACTION_H
#define GANTREL_CM_MOVEJOBOUTBOUNDTRANSACTION_H

// MoveJobOutboundTransaction (143): the move order to the job-queue daemon that holds the job.
// Body: the move request's GnMoveJobParms in its own routed form; end of record. Answer: one
// integer (not examined), end of record. Sent with route fields 3 and 2.
//
// The order owns the record and one reference on each step being moved, released when it is
// destroyed. A failed attempt is tried again while fewer than four were made and the daemon is
// marked up. Then the move is given up: the command is sent "2512-021 Cannot connect to
// Gantr_schedd" as return data with code -2 (when the record names a return address), and
// every step loses its move mark and goes back to its queues; an Idle step without another hold
// is admitted again under its limits. The give-up takes "Update Queues" and then each step's
// write lock, as every other queue change does.

#include "cm/model/cmStep.h"
#include "trans/OutboundTransAction.h"
#include "util/Vector.h"

class GnMoveJobParms;
class cmMachine;
class cmStep;

class MoveJobOutboundTransaction : public OutboundTransAction {
public:
    // Takes over one reference of the record (the caller's) and one of its own on each step.
    MoveJobOutboundTransaction(GnMoveJobParms* record, cmMachine* machine, Vector<cmStep*>& steps);
    ~MoveJobOutboundTransaction() override;

    void do_command() override;
    int reInit(int) override;

    GnMoveJobParms* parameters;
    cmMachine* const target;  // no reference: the machine outlives its queue's orders
    int retry_count = 0;
    int retry_limit = 3;
    Vector<cmStep*> steps{0, 5};

private:
    void giveUp();
};

#endif
