#ifndef GANTREL_CM_SCHEDWINDOW_H
#define GANTREL_CM_SCHEDWINDOW_H

// SchedWindow: a data-staging scheduling window. It plans the application step of a staging job
// (or a staging step itself) at a time range of the backfill timeline: from its start, when the
// inbound staging step is expected to end, for as long as the step is expected to run. It keeps
// the placement found for the step at its start (its accumulator), from which the staging steps
// take their host lists.
//
// The window counts its own references; the release of the last one destroys it (there is no
// other way to end it). It holds one reference on its step and one on its accumulator. `lock`
// guards the reference count only; the other fields are changed by the backfill pass's thread.

#include <ctime>

#include "thread/Semaphore.h"
#include "util/string.h"

class Accumulator;
class cmStep;

class SchedWindow final {
public:
    // No step, named "No Name", start, end and creation time now.
    SchedWindow();
    // The same with the step assigned.
    explicit SchedWindow(cmStep* step);
    // The step assigned, from `start` for the step's expected remaining wall-clock time.
    SchedWindow(cmStep* step, long start);
    SchedWindow(const SchedWindow&) = delete;
    SchedWindow& operator=(const SchedWindow&) = delete;

    // The count after the change; the label is not used. A release below 0 aborts the process;
    // the release to 0 destroys the window.
    virtual int get_ref(const char* label);
    virtual int rel_ref(const char* label);
    virtual int display_ref();

    void initSchedWindow();
    // Assigns the step (one reference on it, its sched_window set, the window named after it):
    // 1. A window that has a step already keeps it, traces the refusal and answers 0.
    int assignStep(cmStep* step);
    // Undoes the assignment: 1, or 0 when no step was assigned.
    int unassignStep();
    // Keeps the placement, with one reference on it; the one held before is released.
    void accumulator(Accumulator* a);
    Accumulator* accumulator() const { return _accumulator; }

    cmStep* step() const { return _step; }
    const string& name() const { return _name; }

    time_t startTime = 0;
    time_t endTime = 0;
    time_t createTime = 0;

private:
    // Only the release of the last reference destroys a window.
    ~SchedWindow();

    Semaphore lock{1, 0};
    int ref_count = 0;
    cmStep* _step = nullptr;
    string _name;
    Accumulator* _accumulator = nullptr;
};

#endif
