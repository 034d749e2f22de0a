/*
 * Ranks turn extents and methods into comparable strengths, because the enum values do not run in
 * order of strength. firstCoveringEntry picks one entry for a victim, and the header's templates
 * fold such picks over the pairs of steps that coscheduledSteps supplies.
 */
#include "cm/model/PreemptRules.h"

int preemptExtentRank(int extent) {
    switch (extent) {
    case PREEMPT_EXTENT_ALL: return 1;
    case PREEMPT_EXTENT_ENOUGH: return 0;
    default: return -1;
    }
}

int preemptMethodRank(int method) {
    switch (method) {
    case PREEMPT_SUSPEND: return 0;
    case PREEMPT_VACATE: return 3;
    case PREEMPT_REMOVE: return 4;
    case PREEMPT_SYSTEM_HOLD: return 2;
    case PREEMPT_USER_HOLD: return 1;
    default: return -1;
    }
}

void foldPreemptRule(int e, int m, int& extent, int& method) {
    if (preemptExtentRank(e) > preemptExtentRank(extent)) extent = e;
    // From suspend (rank 0), user hold (value 4, rank 1) wins; vacate (value 1, rank 3) then
    // replaces it despite its smaller value.
    if (preemptMethodRank(m) > preemptMethodRank(method)) method = m;
}

int firstCoveringEntry(const PreemptClassView& rule, const void* victimRecord, int& extent, int& method) {
    // Configured order decides: an "allclasses" entry hides the entries after it.
    for (const PreemptRuleEntry& e : rule.entries) {
        // An entry without a record names a class that has none; it covers no victim by record.
        bool covers = (e.record && e.record == victimRecord) || e.class_name == "allclasses";
        if (!covers) continue;
        extent = e.extent;
        method = e.method;
        return 1;
    }
    return 0;
}

bool isCoscheduled(const cmStep* s) {
    // A step without step variables counts as not co-scheduled.
    StepVars* v = s->stepVars();
    return v && v->isSet(StepVars::COSCHEDULE);
}

std::vector<cmStep*> coscheduledSteps(cmStep* s) {
    std::vector<cmStep*> out;
    cmJob* j = dynamic_cast<cmJob*>(s->job());
    if (!j) return out;
    UiLink<JobStep>* cursor = nullptr;
    for (JobStep* c = j->getFirstCoscheduleStep(cursor); c; c = j->getNextCoscheduleStep(cursor))
        if (cmStep* cs = dynamic_cast<cmStep*>(c)) out.push_back(cs);
    return out;
}
