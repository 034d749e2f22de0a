#ifndef GANTREL_CM_DSTGSCHEDHELPER_H
#define GANTREL_CM_DSTGSCHEDHELPER_H

// DstgSchedHelper: the data-staging scheduler object, one per process, made by the first
// admission of a step (instance()). It holds the data-staging scheduling windows and decides
// whether a newly admitted step waits for its data-staging dependency. The windows, the
// dependencies of staging jobs and their release are filled by the data-staging work.

#include "thread/Semaphore.h"
#include "util/SimpleVector.h"

class SchedWindow;
class cmStep;

class DstgSchedHelper {
public:
    // The process's object, made on the first call (once, whichever thread comes first).
    static DstgSchedHelper* instance();
    // Null until instance() has made it.
    static DstgSchedHelper* me;

    // 1 when the step's admission goes on as usual; 0 when the step waits for its data-staging
    // dependency, put into its class-user and class-group not queued queues here. A step that
    // neither is a staging step nor has a data-staging dependency always goes on.
    int evaluateDstgDependency(cmStep* step);

    // The number of scheduling windows held, and their deletion (the list is empty after it),
    // each under `lock`.
    int countOfSchedWindows();
    void removeAllSchedWindows();

    SimpleVector<SchedWindow*> sched_windows{0, 5};  // owned
    Semaphore lock{1, 0};
};

#endif
