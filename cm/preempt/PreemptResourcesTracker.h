#ifndef GANTREL_CM_PREEMPTRESOURCESTRACKER_H
#define GANTREL_CM_PREEMPTRESOURCESTRACKER_H

// The preemption tracker: raises and lowers real and per-space resource amounts of the machines
// of steps being preempted and started (their counters and run classes, the steps' records and
// job-queue machines, the CPU, module and core managers, adapter windows and consumable
// resources) in two steps: the step's amounts are staged as requirements, then applied. Its
// staging and locking of machines are filled by the preemption work; the machine marks are the
// steps' own (cmStep::markMachines).

#include <functional>

#include "util/Hashtable.h"
#include "util/string.h"

class cmMachine;
class cmStep;

class PreemptResourcesTracker {
public:
    enum _backfill_preempt_method { SUSPEND = 0, TERMINATE = 1, ASSIGN_STEP = 2, ASSIGN_SUSPENDED_STEP = 3 };
    typedef Hashtable<string, cmMachine*, hashfunction<string>, std::equal_to<string> > MachineTable;

    // Sets machine_marked to 1, or back to 0, on every machine of every node of the step.
    static void markMachinesOf(cmStep* step);
    static void unmarkMachinesOf(cmStep* step);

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
    // What a step that ends gives back, under its machines' locks: its requirements cleared and
    // staged again for TERMINATE and, when `real`, taken off the real and projected amounts.
    static void stageTermination(cmStep* step, bool real);
};

#endif
