#include "cm/protocol/OutboundStepTransAction.h"

#include "cm/model/cmStep.h"

OutboundStepTransAction::OutboundStepTransAction(int command, SocketType type, cmStep* s)
    : OutboundTransAction(command, type), step(s) {
    if (!step) return;
    step->get_ref(nullptr);
    // A step's orders keep their order among themselves; other steps' go beside them.
    setOrderKey(step->id());
}

OutboundStepTransAction::~OutboundStepTransAction() {
    if (step) step->rel_ref(nullptr);
}

void OutboundStepTransAction::enqueued(MachineQueue* q) {
    OutboundTransAction::enqueued(q);
    if (step) step->enqueued(this);
}

void OutboundStepTransAction::dequeued() {
    if (step) step->dequeued(this);
    OutboundTransAction::dequeued();
}
