#ifndef GANTREL_CM_PREEMPTRULES_H
#define GANTREL_CM_PREEMPTRULES_H

// The PREEMPT_CLASS rule walk between steps: which entry of a preempting step's class rule
// covers a victim, and how the entries of a co-scheduled set combine into one extent and one
// method. The walk reads the rules anew at every question; it takes no lock and changes nothing.
//
// A class is seen through `PreemptClassView`: the identity of its class record and its rule
// entries in configured order. The walk over co-scheduled sets is a template over the function
// that gives a step's view, so that the class records' own rule lists plug in unchanged.

#include <vector>

#include "cm/model/cmJob.h"
#include "cm/model/cmStep.h"
#include "job/StepVars.h"
#include "util/string.h"

// Extents and methods of a rule entry.
enum : int { PREEMPT_EXTENT_ALL = 0, PREEMPT_EXTENT_ENOUGH = 1 };
enum : int {
    PREEMPT_SUSPEND = 0,
    PREEMPT_VACATE = 1,
    PREEMPT_REMOVE = 2,
    PREEMPT_SYSTEM_HOLD = 3,
    PREEMPT_USER_HOLD = 4
};

// Ranks by which entries combine; the larger wins. All outranks enough; remove, vacate,
// system hold, user hold, suspend from the strongest down. A value outside the known ones ranks
// below all of them, so it never replaces a known value.
int preemptExtentRank(int extent);
int preemptMethodRank(int method);

// Keeps the stronger of the current extent and e, and of the current method and m; an equal
// rank keeps the current value.
void foldPreemptRule(int e, int m, int& extent, int& method);

struct PreemptRuleEntry {
    string class_name;             // "allclasses" stands for every class
    const void* record = nullptr;  // the victim class's record; null for "allclasses" or no record
    int extent = PREEMPT_EXTENT_ENOUGH;
    int method = PREEMPT_SUSPEND;
};

struct PreemptClassView {
    const void* record = nullptr;  // the class record of the step
    std::vector<PreemptRuleEntry> entries;
};

// The first entry of the rule that covers the victim's class record: an entry naming that record
// or "allclasses". 1 with its extent and method, or 0 with the outputs unchanged.
int firstCoveringEntry(const PreemptClassView& rule, const void* victimRecord, int& extent, int& method);

// The co-scheduled steps of a step's job that are still active, in the job's order; empty when
// the job lists none.
std::vector<cmStep*> coscheduledSteps(cmStep* s);
bool isCoscheduled(const cmStep* s);

// One preemptor, one victim: 0 when both are of one class record, else the first covering entry
// of the preemptor's class rule.
template <class ClassOf>
int preemptRuleForSingleStep(cmStep* preemptor, cmStep* victim, int& extent, int& method, ClassOf classOf) {
    PreemptClassView p = classOf(preemptor);
    PreemptClassView v = classOf(victim);
    if (p.record == v.record) return 0;
    return firstCoveringEntry(p, v.record, extent, method);
}

// The preemptor with its co-scheduled set against the victim with its set: every pair must be
// covered; the outputs are the strongest extent and method over the pairs, from (enough,
// suspend). A co-scheduled preemptor whose job lists no active co-scheduled step gives 1 with the
// initial outputs.
template <class ClassOf>
int preemptRuleForStep(cmStep* preemptor, cmStep* victim, int& extent, int& method, ClassOf classOf) {
    extent = PREEMPT_EXTENT_ENOUGH;
    method = PREEMPT_SUSPEND;
    std::vector<cmStep*> preemptors{preemptor};
    if (isCoscheduled(preemptor)) {
        preemptors = coscheduledSteps(preemptor);
        if (preemptors.empty()) return 1;
    }
    std::vector<cmStep*> victims;
    if (isCoscheduled(victim)) victims = coscheduledSteps(victim);
    for (cmStep* p : preemptors) {
        int e = extent, m = method;
        if (!preemptRuleForSingleStep(p, victim, e, m, classOf)) return 0;
        if (victims.empty()) {
            foldPreemptRule(e, m, extent, method);
            continue;
        }
        for (cmStep* v : victims) {
            int ve = extent, vm = method;
            if (!preemptRuleForSingleStep(p, v, ve, vm, classOf)) return 0;
            foldPreemptRule(ve, vm, extent, method);
        }
    }
    return 1;
}

// Whether the step's class (every class of its co-scheduled set) has a rule with an entry.
template <class ClassOf>
bool canPreemptWith(cmStep* s, ClassOf classOf) {
    if (!isCoscheduled(s)) return !classOf(s).entries.empty();
    for (cmStep* c : coscheduledSteps(s))
        if (classOf(c).entries.empty()) return false;
    return true;
}

#endif
