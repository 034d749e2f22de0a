#ifndef GANTREL_CM_SCHEDULER_H
#define GANTREL_CM_SCHEDULER_H

// Scheduler: the base of the central manager's schedulers. The members here are those the
// machine and step accounting use; the scheduling passes, the wall-clock queues and the machine
// bitmap are filled by the scheduler-base work.

#include "job/ResourceAmount.h"

class cmStep;

class Scheduler {
public:
    Scheduler() : free_machines(AMOUNT_USED) {}
    virtual ~Scheduler() = default;
    Scheduler(const Scheduler&) = delete;
    Scheduler& operator=(const Scheduler&) = delete;

    // Enters or removes the step in the hard and soft wall-clock queues by its state and end
    // times. Filled by the scheduler-base work.
    virtual void manage_wallclockqueue(cmStep*) {}

    // Machines none of whose regular initiators is in use, real and per virtual space.
    ResourceAmount<int> free_machines;
};

#endif
