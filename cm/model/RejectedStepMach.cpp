/*
 * Pairs one step reference taken at construction with one released at destruction, skipping null.
 */
#include "cm/model/RejectedStepMach.h"

#include "cm/model/cmStep.h"

RejectedStepMach::RejectedStepMach(cmStep* s, cmMachine* m) : step(s), machine(m) {
    if (step) step->get_ref(nullptr);
}

RejectedStepMach::~RejectedStepMach() {
    if (step) step->rel_ref(nullptr);
    step = nullptr;
}
