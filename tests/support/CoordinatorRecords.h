#ifndef GANTREL_TESTS_COORDINATORRECORDS_H
#define GANTREL_TESTS_COORDINATORRECORDS_H

// The process's one preemption coordinator emptied of the records a case linked: the starting
// list, the pending containers and the list of steps to be preempted.

#include "cm/preempt/JobStartPreemptCollection.h"

inline void emptyCoordinator() {
    JobStartPreemptCollection* c = JobStartPreemptCollection::theInstance();
    while (!c->startingList.empty()) c->removeStartingCMStep(c->startingList.front(), c->startingList.begin());
    for (PreemptPendingCMStepContainer* v : c->preemptPendingSet) delete v;
    c->preemptPendingSet.clear();
    c->toBePreemptedList.clear();
}

#endif
