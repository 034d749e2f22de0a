#include "cm/preempt/PreemptResourcesTracker.h"

#include "cm/model/cmStep.h"

void PreemptResourcesTracker::markMachinesOf(cmStep* step) {
    if (step) step->markMachines(1);
}

void PreemptResourcesTracker::unmarkMachinesOf(cmStep* step) {
    if (step) step->markMachines(0);
}

void PreemptResourcesTracker::stageTermination(cmStep* step, bool real) {
    lockMachinesOf(step, nullptr, false);
    initializeRequirementsOnResources(step, TERMINATE);
    increaseRequirementsOnResourcesBy(step, TERMINATE);
    if (real) decreaseRealResourcesBy(step, TERMINATE);
    unlockMachinesOf(step);
}

// Filled by the preemption-tracker work.
void PreemptResourcesTracker::lockMachinesOf(cmStep*, MachineTable*, bool) {}
void PreemptResourcesTracker::unlockMachinesOf(cmStep*) {}
void PreemptResourcesTracker::initializeRequirementsOnResources(cmStep*, _backfill_preempt_method) {}
void PreemptResourcesTracker::increaseRequirementsOnResourcesBy(cmStep*, _backfill_preempt_method) {}
void PreemptResourcesTracker::decreaseRealResourcesBy(cmStep*, _backfill_preempt_method) {}
