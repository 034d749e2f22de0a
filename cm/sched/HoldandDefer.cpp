/*
 * Hands each dispatching cycle to cmShared::thecm, which must exist by then; other hooks do
 * nothing.
 */
#include "cm/sched/HoldandDefer.h"

#include "cm/model/cmShared.h"

HoldandDefer::HoldandDefer() : Scheduler(HOLD_AND_DEFER) {}

void HoldandDefer::scheduler_init() {}

void HoldandDefer::do_dispatching() { cmShared::thecm->do_negotiations(); }

void HoldandDefer::inform_changes(cmMachine*) {}
