#ifndef GANTREL_CM_PREEMPTCOORDINATOR_H
#define GANTREL_CM_PREEMPTCOORDINATOR_H

// PreemptCoordinator: the preemption coordinator as the records reach it, the process's one
// JobStartPreemptCollection (cm/preempt/JobStartPreemptCollection.h) seen through what a record
// does with it when a step ends: it takes the coordinator's lock, tells it of the end and, once
// the step is queued again, lets it follow the end up. The records get it from
// cmShared::coordinator().

#include <list>

#include "thread/Semaphore.h"

class StartingCMStepContainer;
class cmStep;

class PreemptCoordinator {
public:
    // A place in the coordinator's list of starting steps.
    typedef std::list<StartingCMStepContainer*>::iterator position_t;

    PreemptCoordinator(const PreemptCoordinator&) = delete;
    PreemptCoordinator& operator=(const PreemptCoordinator&) = delete;

    // The step has ended; the place of the starting step that waited for it is returned. The
    // caller holds `lock` for writing.
    virtual position_t terminateSuccessEventHandler(cmStep* step) = 0;
    // The follow-up of an ended step at the place terminateSuccessEventHandler returned. The
    // caller holds `lock` for writing.
    virtual void postTerminateSuccessEventHandler(cmStep* step, position_t position) = 0;

    // "JobStartPreemptCollection": guards the coordinator's records; after "Update Queues",
    // before machine and step locks.
    Semaphore lock;

protected:
    PreemptCoordinator() : lock(1, 0) {}
    ~PreemptCoordinator() = default;
};

#endif
