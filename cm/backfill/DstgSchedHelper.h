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

class Job;
class SchedWindow;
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
    // The data-staging scheduling of a step of a staging job in the backfill pass: non-zero when
    // it dealt with the step, 0 to leave the step to the plain attempt. Filled by the scheduling
    // windows' work; until then every step takes the plain attempt.
    int checkScheduleDstgStep(cmStep* step);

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

    // The number of scheduling windows held, and their deletion (the list is empty after it),
    // each under `lock`.
    int countOfSchedWindows();
    void removeAllSchedWindows();
    // Enters into the backfill timeline the scheduling windows that begin strictly between
    // `start` and `end`, for the top-dog search of `step`. Filled by the scheduling-window work:
    // until then no window is ever held, so the search never reaches it.
    void insertSchedWindowVirtualSpaces(cmStep* step, time_t start, time_t end);

    SimpleVector<SchedWindow*> sched_windows{0, 5};  // owned
    Semaphore lock{1, 0};
};

#endif
