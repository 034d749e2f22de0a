#ifndef GANTREL_CM_HARD_H
#define GANTREL_CM_HARD_H

// Hard: the backfill scheduler (kind 1). It adds no fields: its state lives in the process object
// and in the preemption coordinator (cm/preempt/JobStartPreemptCollection.h), which records it when it is
// made. It keeps the base's class domains, change stamps and wall-clock queues.

#include "cm/sched/Scheduler.h"

class cmMachine;

class Hard : public Scheduler {
public:
    Hard();
    // The preemption coordinator forgets the scheduler when it still points to this one.
    ~Hard() override;

    // The backfill pass. Filled by the backfill work.
    void do_dispatching() override;
    // Regroups one machine after its execution daemon's report (cm/backfill/HardMachineGroup.cpp);
    // called with no lock held.
    void groupMachine(cmMachine* m);
    // The START_CLASS tests of the backfill scheduler are filled by the backfill work.
};

#endif
