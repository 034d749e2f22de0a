/*
 * Keeps its step referenced for the transaction's whole life and tells it of entering and leaving
 * a queue.
 */
#include "cm/OutboundStepTransAction.h"

#include "cm/cmStep.h"

OutboundStepTransAction::OutboundStepTransAction(int command, SocketType type, cmStep* s)
    : OutboundTransAction(command, type), step(s) {
    if (step) step->get_ref(nullptr);
}

OutboundStepTransAction::~OutboundStepTransAction() {
    if (step) step->rel_ref(nullptr);
}

void OutboundStepTransAction::enqueued(MachineQueue* q) {
    OutboundTransAction::enqueued(q);
    if (step) step->enqueued(this);
}

void OutboundStepTransAction::dequeued() {
    // Reverse of enqueued: the step is told before the base class.
    if (step) step->dequeued(this);
    OutboundTransAction::dequeued();
}
