/*
 * Gives the five operations empty bodies, so a call locks no machine, leaves a given table
 * untouched, stages nothing and changes no amount.
 */
#include "cm/PreemptResourcesTracker.h"

// Filled by the preemption-tracker work.
void PreemptResourcesTracker::lockMachinesOf(cmStep*, MachineTable*, bool) {}
void PreemptResourcesTracker::unlockMachinesOf(cmStep*) {}
void PreemptResourcesTracker::initializeRequirementsOnResources(cmStep*, _backfill_preempt_method) {}
void PreemptResourcesTracker::increaseRequirementsOnResourcesBy(cmStep*, _backfill_preempt_method) {}
void PreemptResourcesTracker::decreaseRealResourcesBy(cmStep*, _backfill_preempt_method) {}
