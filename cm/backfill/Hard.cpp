#include "cm/backfill/Hard.h"

#include "cm/preempt/JobStartPreemptCollection.h"

Hard::Hard() : Scheduler(BACKFILL_SCHEDULER) {}

Hard::~Hard() { JobStartPreemptCollection::forgetScheduler(this); }

void Hard::do_dispatching() {}
