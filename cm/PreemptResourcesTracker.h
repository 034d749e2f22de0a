#ifndef GANTREL_CM_PREEMPTRESOURCESTRACKER_H
#define GANTREL_CM_PREEMPTRESOURCESTRACKER_H

// PreemptResourcesTracker: changes the real and projected amounts of every resource a step
// uses (its machines' counters and run classes, its records, its job-queue machine, the CPU,
// module and core managers, adapter windows and consumable resources) in two steps: the step's
// amounts are staged as requirements, then applied. The accounting of a starting or running
// step calls the operations below; their bodies are filled by the preemption-tracker work.

#include <functional>

#include "util/Hashtable.h"
#include "util/string.h"

class cmMachine;
class cmStep;

class PreemptResourcesTracker {
public:
    enum _backfill_preempt_method { SUSPEND = 0, TERMINATE = 1, ASSIGN_STEP = 2, ASSIGN_SUSPENDED_STEP = 3 };
    typedef Hashtable<string, cmMachine*, hashfunction<string>, std::equal_to<string> > MachineTable;

    // Write-locks the machines of the step's nodes, entering each in `table` when one is given.
    static void lockMachinesOf(cmStep* step, MachineTable* table, bool coscheduled);
    static void unlockMachinesOf(cmStep* step);
    // Clears the staged requirement of every resource the step touches.
    static void initializeRequirementsOnResources(cmStep* step, _backfill_preempt_method how);
    // Stages the step's requirements on every resource it touches.
    static void increaseRequirementsOnResourcesBy(cmStep* step, _backfill_preempt_method how);
    // Stages them again and takes them off the real and projected amounts; marks the step as
    // holding real resources.
    static void decreaseRealResourcesBy(cmStep* step, _backfill_preempt_method how);
};

#endif
