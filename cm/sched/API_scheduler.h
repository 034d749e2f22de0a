#ifndef GANTREL_CM_API_SCHEDULER_H
#define GANTREL_CM_API_SCHEDULER_H

// API_scheduler: the external scheduler. An outside program decides which steps start and
// orders each start through the start request, so no dispatch cycle starts a step, no step
// enters the wall-clock queues, machine changes are not stamped and no domains are computed.

#include "cm/sched/Scheduler.h"

class API_scheduler : public Scheduler {
public:
    API_scheduler();

    void scheduler_init() override;
    void do_dispatching() override;
    void inform_changes(cmMachine* machine) override;
    void manage_wallclockqueue(cmStep* step) override;
};

#endif
