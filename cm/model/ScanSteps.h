#ifndef GANTREL_CM_SCANSTEPS_H
#define GANTREL_CM_SCANSTEPS_H

// ScanSteps: the step-selection visitor that command handlers and timers derive from. A scan
// of a step tree hands each step, with the list to fill and the visitor, to update_step_list,
// which keeps the steps the visitor accepts; process_step_list then hands each kept step to the
// visitor's process_step and drops the list's references.

#include "util/SimpleVector.h"
#include "util/Vector.h"

class Context;
class Job;
class JobStep;
class cmStep;
template <class T>
class UiLink;

class ScanSteps {
public:
    virtual ~ScanSteps() {}
    // Whether the visitor takes the step; the base takes every step.
    virtual int check_step(cmStep* step);
    // The visitor's work on a taken step; the base does nothing.
    virtual void process_step(cmStep* step);

    // Appends the step to `list` (a SimpleVector<cmStep*>), with a reference for the list, when
    // `visitor` (a ScanSteps) accepts it. A null argument stops the process.
    static void update_step_list(cmStep* step, void* list, void* visitor);

    // The scan callbacks (element, list, visitor) of the global step tree, whose elements are
    // contexts, and of a machine's step trees; both hand their arguments to update_step_list.
    // A context that is not a step counts as a null step.
    static void update_context_list(Context* step, void* list, void* visitor);
    static void update_list(cmStep* step, void* list, void* visitor);

    // Widens a collected list to whole co-scheduled sets. A list without a step of a
    // co-scheduled job (the COSCHEDULE mark of its step variables) is left as it is. Otherwise
    // it is rebuilt in its order: a step outside co-scheduling stays; at the first listed
    // co-scheduled step of a job, every co-scheduled step of the job that has not finished
    // (cmJob::getFirstCoscheduleStep, getNextCoscheduleStep) is offered to check_step until one
    // is refused, and the set is taken whole (one reference each) or not at all; the job's
    // later listed co-scheduled steps are passed over. The old entries' references are released. The caller
    // holds "Update Queues", under which the jobs' step lists do not change.
    void check_for_coschedule_steps(Vector<cmStep*>* list);
    // The same for the steps of recurring jobs (a non-zero reservation_recurring): at the first
    // listed one of a job, every step of the job is offered; each step taken is marked as one
    // of a recurring job (reservation_recurring = 1).
    void check_for_recurring_steps(Vector<cmStep*>* list);

    // The processing phase of a collected list: for index 0 upward while below the list's size
    // (read again before every step), a step that check_step takes again and that is not
    // Terminated goes to process_step; every step's list reference is released. The list keeps
    // its elements, which hold no reference afterwards. The size last read is returned.
    int process_step_list(Vector<cmStep*>* list);

private:
    // The widening both of the above share: `grouped` says which steps come in whole jobs,
    // `first` and `next` walk a job's steps of the group.
    void widen(Vector<cmStep*>* list, bool (*grouped)(const cmStep*), JobStep* (*first)(Job*, UiLink<JobStep>*&),
               JobStep* (*next)(Job*, UiLink<JobStep>*&), bool mark_recurring);
};

#endif
