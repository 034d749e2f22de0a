#ifndef GANTREL_CM_PREEMPTRESOURCESTRACKER_H
#define GANTREL_CM_PREEMPTRESOURCESTRACKER_H

// The preemption tracker: raises and lowers real and per-space resource amounts of the
// machines of steps being preempted and started. Its staging and locking of machines are
// filled by the preemption work; the machine marks are here.

class cmStep;

class PreemptResourcesTracker {
public:
    // Sets machine_marked to 1, or back to 0, on every machine of every node of the step.
    static void markMachinesOf(cmStep* step);
    static void unmarkMachinesOf(cmStep* step);
};

#endif
