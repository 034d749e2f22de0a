#ifndef GANTREL_CM_OUTBOUNDSTEPTRANSACTION_H
#define GANTREL_CM_OUTBOUNDSTEPTRANSACTION_H

// OutboundStepTransAction: the base of the orders about one job step. The order holds one
// counted reference on its step from construction to destruction, so the step outlives every
// order about it, and stands on the step's active-transaction list while a machine queue holds
// it, so that terminating the step can purge what is still waiting. Its order key is the step's
// identifier: the orders about one step go in their order, those about other steps beside
// them. The step may be null: the order then takes no reference, touches no step list and
// has no key.

#include "trans/OutboundTransAction.h"

class cmStep;
class MachineQueue;

class OutboundStepTransAction : public OutboundTransAction {
public:
    OutboundStepTransAction(int command, SocketType type, cmStep* step);
    ~OutboundStepTransAction() override;

    // The library's queue bookkeeping, then the step's list takes the order (and a reference).
    void enqueued(MachineQueue* q) override;
    // The step's list drops the order (and its reference) when it still lists it, then the
    // library's bookkeeping.
    void dequeued() override;

    cmStep* const step;
};

#endif
