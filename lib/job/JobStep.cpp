/*
 * Keeps the counted reference on a step's variables balanced, and walks a job's steps with a
 * caller-owned cursor that getFirstJobStep resets.
 */
#include "job/JobStep.h"

#include "job/StepVars.h"

JobStep::JobStep() = default;

JobStep::~JobStep() { stepVars(nullptr); }

void JobStep::stepVars(StepVars* v) { replace_ref(_step_vars, v, __PRETTY_FUNCTION__); }

StepList::~StepList() = default;

JobStep* StepList::getFirstJobStep(UiLink<JobStep>*& cursor) {
    cursor = nullptr;
    return _steps.list().next(cursor);
}

JobStep* StepList::getNextJobStep(UiLink<JobStep>*& cursor) { return _steps.list().next(cursor); }
