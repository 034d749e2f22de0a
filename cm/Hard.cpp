/*
 * Registers as the backfill kind and has JobStartPreemptCollection forget it on destruction; its
 * dispatch cycle is empty.
 */
#include "cm/Hard.h"

#include "cm/JobStartPreemptCollection.h"

Hard::Hard() : Scheduler(BACKFILL_SCHEDULER) {}

Hard::~Hard() { JobStartPreemptCollection::forgetScheduler(this); }

void Hard::do_dispatching() {}

// Filled by the backfill work.
void Hard::groupMachine(cmMachine*) {}
