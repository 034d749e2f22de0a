#include "job/JobStep.h"

#include "job/StepVars.h"

JobStep::JobStep() = default;

JobStep::~JobStep() {
    if (_step_vars) _step_vars->rel_ref(__PRETTY_FUNCTION__);
}

void JobStep::stepVars(StepVars* v) {
    if (v == _step_vars) return;
    if (v) v->get_ref(__PRETTY_FUNCTION__);
    if (_step_vars) _step_vars->rel_ref(__PRETTY_FUNCTION__);
    _step_vars = v;
}

StepList::~StepList() = default;

JobStep* StepList::getFirstJobStep(UiLink<JobStep>*& cursor) {
    cursor = nullptr;
    return _steps.list().next(cursor);
}

JobStep* StepList::getNextJobStep(UiLink<JobStep>*& cursor) { return _steps.list().next(cursor); }
