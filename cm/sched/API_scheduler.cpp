/*
 * Identifies itself as API_SCHEDULER and leaves the four overridden hooks without any effect.
 */
#include "cm/sched/API_scheduler.h"

API_scheduler::API_scheduler() : Scheduler(API_SCHEDULER) {}

void API_scheduler::scheduler_init() {}

void API_scheduler::do_dispatching() {}

void API_scheduler::inform_changes(cmMachine*) {}

void API_scheduler::manage_wallclockqueue(cmStep*) {}
