#ifndef GANTREL_CM_SCHEDULER_H
#define GANTREL_CM_SCHEDULER_H

// Scheduler: the base of the central manager's schedulers. The members here are those the
// machine and step accounting and the process object use; the scheduling passes and the
// machine bitmap are filled by the scheduler-base work.

#include "job/ResourceAmount.h"
#include "util/Vector.h"
#include "util/string.h"

class cmMachine;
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
    // Told of every known machine and its number each time the configuration is read. The
    // schedulers keep this empty hook.
    virtual void addMachine(int, cmMachine&) {}

    // Machines none of whose regular initiators is in use, real and per virtual space.
    ResourceAmount<int> free_machines;
};

// The distinct reason texts of the fit checks.
class SchedulingReasons {
public:
    // Two empty texts at start; a check appends its text once. Filled by the scheduler-base
    // work.
    static Vector<string> reasons;
};

#endif
