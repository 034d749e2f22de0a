#ifndef GANTREL_CM_HOLDANDDEFER_H
#define GANTREL_CM_HOLDANDDEFER_H

// HoldandDefer: the default scheduler. Its cycle is the process object's machine-by-machine
// negotiation (cm::do_negotiations); it keeps the wall-clock queues but stamps no machine
// changes and computes no domains.

#include "cm/sched/Scheduler.h"

class HoldandDefer : public Scheduler {
public:
    HoldandDefer();

    void scheduler_init() override;
    void do_dispatching() override;
    void inform_changes(cmMachine* machine) override;
};

#endif
