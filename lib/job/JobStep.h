#ifndef GANTREL_JOB_JOBSTEP_H
#define GANTREL_JOB_JOBSTEP_H

// JobStep: what a job is made of. A `Step` is a job step that is a collection of exactly one
// job step (itself); a `StepList` is the ordered collection of a job's steps. Every job step
// may carry its step variables (`StepVars`, one counted reference) and the list of steps that
// depend on it (its successors, which it does not count).

#include "job/RefList.h"
#include "model/Context.h"
#include "util/UiList.h"

class Job;
class Step;
class StepVars;

class JobStep : public Context {
public:
    JobStep();
    ~JobStep() override;

    // The walk over the job steps of this collection.
    virtual JobStep* getFirstJobStep(UiLink<JobStep>*& cursor) = 0;
    virtual JobStep* getNextJobStep(UiLink<JobStep>*& cursor) = 0;
    virtual int size() = 0;

    // The step variables, or null. Setting takes a reference on the new record and gives back
    // the one on the old.
    StepVars* stepVars() const { return _step_vars; }
    void stepVars(StepVars* v);

    // The successors: appends at the tail; removes and returns s, or null when absent.
    void addSucc(Step* s) { _successors.insert_last(s); }
    Step* removeSucc(Step* s) { return _successors.delete_elem(s); }
    UiList<Step>& successors() { return _successors; }

protected:
    StepVars* _step_vars = nullptr;
    UiList<Step> _successors;
};

// The steps of a job in job order, one counted reference each; the job's link function
// points each step back to the job.
class StepList : public JobStep {
public:
    typedef RefList<JobStep, Job>::link_t link_t;
    explicit StepList(Job* owner = nullptr, link_t link = nullptr) : _steps(owner, link) {}
    ~StepList() override;

    JobStep* getFirstJobStep(UiLink<JobStep>*& cursor) override;
    JobStep* getNextJobStep(UiLink<JobStep>*& cursor) override;
    int size() override { return _steps.count(); }

    void addStep(JobStep* s) { _steps.append(s); }
    // Removes s and gives back the list's reference; 1 when it was in the list.
    int removeStep(JobStep* s) { return _steps.remove(s); }
    void clearList() { _steps.clear(); }
    RefList<JobStep, Job>& refs() { return _steps; }

private:
    RefList<JobStep, Job> _steps;
};

#endif
