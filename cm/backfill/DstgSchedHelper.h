#ifndef GANTREL_CM_DSTGSCHEDHELPER_H
#define GANTREL_CM_DSTGSCHEDHELPER_H

// DstgSchedHelper: the data-staging scheduler object, one per process, made by the first
// admission of a step (instance()). It holds the data-staging scheduling windows and follows the
// data-staging dependencies of the steps of a staging job: an inbound staging step (the job's
// first step, copying the input data in), an application step that depends on it and an
// outbound staging step that copies the results out after it.
//
// A dependent step waits for the steps its dependency names: their identifiers, resolved from
// the step names of its expression when the job arrives (resolveDstgDependencies), are kept in
// the step's dstg_dependency_ids. Admission holds a step with an unresolved dependency back in
// the not queued queues of its class-user and class-group records; the identifiers leave the
// list as the steps end, and a step whose list becomes empty is released into the queues. A
// failed inbound step takes the steps that wait for it down with it.
//
// The dependency operations run in the threads and under the locks of their callers (the
// admission of steps and the handling of a step that stopped running, both under "Update
// Queues" and the ended or admitted step's write lock); they take the write lock of each other
// step they change, one at a time.

#include <ctime>

#include "thread/Semaphore.h"
#include "util/SimpleVector.h"

class Accumulator;
class Job;
class SchedWindow;
class SchedWindowAllocation;
class cmStep;

class DstgSchedHelper {
public:
    // The process's object, made on the first call (once, whichever thread comes first).
    static DstgSchedHelper* instance();
    // Null until instance() has made it.
    static DstgSchedHelper* me;

    // The roles within the step's job, or null: the inbound step is the job's first step when it
    // is marked inbound; the outbound step the first step marked outbound; the application step
    // the first step marked dependent, with a non-empty list, whose step number is 1.
    cmStep* getDstgInStep(cmStep* step);
    cmStep* getDstgOutStep(cmStep* step);
    cmStep* getDstgAppStep(cmStep* step);
    // Fills the dependency list of every step of a newly arrived job that has a data-staging
    // dependency: the identifiers of the job's steps whose names (compared without regard to
    // case, as the job command file checks names) the expression looks up, in the order they
    // are written. A name that is no step of the job is left out with a log line.
    void resolveDstgDependencies(Job* job);

    // 1 when the step's admission goes on as usual; 0 when the step waits for its data-staging
    // dependency, put into its class-user and class-group not queued queues here. cm::add_to_user
    // has made sure the step is in neither. Under DSTG_TIME = JIT the application step (number 1)
    // goes on: the scheduler plans it. A dependent step still queued under AT_SUBMIT stops the
    // process.
    int evaluateDstgDependency(cmStep* step);
    // Takes the identifiers of the job's steps that have ended out of the step's list; nothing
    // for an inbound step.
    void verifyDstgDependencies(cmStep* step);
    // Takes ended's identifier out of dependent's list; when nothing is left and the dependent
    // has not ended, it leaves its record queues, is admitted again and queued. Returns 0.
    int removeDstgDependency(cmStep* dependent, cmStep* ended);
    // What the end of `ended` means for the other steps of its job: an inbound step that
    // completed releases its dependants, one that failed removes them for the job's owner; the
    // end of another step (not a return to Idle, a vacate, a rejection, a hold or a preemption)
    // releases the outbound step's dependency on it. Returns 1.
    int checkDstgDependentSteps(cmStep* ended);

    // Scheduling windows (cm/backfill/SchedWindow.h). Under DSTG_TIME = JIT the backfill pass
    // plans a staging job as a whole: the application step in a window that begins when its
    // inbound step is expected to end, the staging steps on the window's machines.

    // What checkScheduleDstgStep leaves to the per-step decision.
    enum _ret_codes {
        NOT_DECIDED = 0,  // the ordinary decision goes on (start now, preemption, top dog)
        STARTED = 1,      // the staging step was started now
        PLANNED = 2,      // the application step is planned in its window
        WAIT = 3,         // nothing more for this step in this pass
    };
    // The data-staging road of the per-step decision for a step of a staging job that is no
    // scale-across step. The caller holds the step's lock as a promotable read lock and the
    // decision's virtual-space range (its first space V0), and gets both back as they were.
    _ret_codes checkScheduleDstgStep(cmStep* step);
    // Places the step's window (made when the step has none) at the step's earliest start and
    // records its hold for the pass; null when the step does not fit there. The caller holds the
    // step's promotable read lock.
    SchedWindowAllocation* scheduleDstgStep(cmStep* step);
    // The earliest start of the step as far as its job's inbound step is concerned.
    time_t getEarliestStartTime(cmStep* step);
    // Starts a staging step that fits now with `a` (the preemption coordinator's plain start);
    // its window goes.
    void startDstgStep(cmStep* step, Accumulator* a);
    // Records the holds of the listed windows that begin strictly between `from` and `to` and
    // have none yet, for the top-dog search (`step` is not used).
    void insertSchedWindowVirtualSpaces(cmStep* step, time_t from, time_t to);
    // The step's messages for the job query: why it waits and when its window starts.
    void setQueryReport(cmStep* step);
    // Gives the staging steps of the job the machines of the application step's placement kept
    // in `window` (and the application step a host list of them when it has none). `step` is
    // the inbound step, whose promotable read lock the caller holds.
    void setHostListForStagingSteps(cmStep* step, SchedWindow* window);

    // The window list: the index of the step's window or -1; insertion (refused when the step
    // has one listed, without taking a reference) and removal (the list's reference released).
    int findSchedWindowInList(cmStep* step);
    bool insertSchedWindowInList(SchedWindow* w, cmStep* step);
    bool removeSchedWindowInList(cmStep* step);
    // The recorded hold (space 1 or more) of the step's window in the resource-allocation list.
    SchedWindowAllocation* findSchedWindowAllocationInResourceList(cmStep* step);
    // Drops the step's hold and its window.
    void removeSchedWindowForStep(cmStep* step);
    // The number of windows listed, and the release of every one (0 left, returned).
    int countOfSchedWindows();
    int removeAllSchedWindows();

    // The windows, one reference each; the lock is traced as "_schedWindowListLock".
    SimpleVector<SchedWindow*> sched_windows{0, 5};
    Semaphore lock{1, 0};
};

// Orders of windows and of window allocations by start time: -1, 0 or 1 (an allocation without a
// window starts now).
int schedWindowCompare(void* a, void* b);
int schedWindowAllocationCompare(void* a, void* b);

#endif
