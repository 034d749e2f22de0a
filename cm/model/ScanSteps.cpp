/*
 * Collects steps into a list during a tree scan and processes them later, with the subclass
 * deciding through check_step and process_step. The scan callbacks give each accepted entry its
 * own reference, the two check_for functions may then replace entries by whole job sets, and
 * process_step_list releases the references at the end. The order is therefore scan, widen,
 * process, and an entry must own its reference until that last phase. check_step can be asked
 * about the same step in each phase.
 */
#include "cm/model/ScanSteps.h"

#include <algorithm>
#include <vector>

#include "cm/model/cmStep.h"
#include "job/Job.h"
#include "job/StepVars.h"
#include "log/gnexcept.h"

// The visitors themselves, and the process object's scans that give them these callbacks, are
// the work of the request handlers and timers that select steps.

int ScanSteps::check_step(cmStep*) { return 1; }

void ScanSteps::process_step(cmStep*) {}

void ScanSteps::update_step_list(cmStep* step, void* list, void* visitor) {
    if (!step || !list || !visitor) GN_EXCEPT("Invalid entry to update_step_list (%p %p %p).", step, list, visitor);
    // A cast from void* adjusts nothing, so the caller must convert its visitor to ScanSteps*
    // before passing it, not hand over a pointer to the derived class as it is.
    if (!static_cast<ScanSteps*>(visitor)->check_step(step)) return;
    step->get_ref(nullptr);
    static_cast<SimpleVector<cmStep*>*>(list)->insert(step);
}

void ScanSteps::update_context_list(Context* step, void* list, void* visitor) {
    update_step_list(dynamic_cast<cmStep*>(step), list, visitor);
}

void ScanSteps::update_list(cmStep* step, void* list, void* visitor) { update_step_list(step, list, visitor); }

namespace {

bool coscheduled(const cmStep* step) {
    const StepVars* v = step->stepVars();
    return v && v->isSet(StepVars::COSCHEDULE);
}

bool recurring(const cmStep* step) { return step->reservation_recurring != 0; }

}  // namespace

// With co-scheduled steps A1, A2 and A3 of one job and an unrelated step B, the list A1, B, A2
// becomes A1, A2, A3, B. If check_step refuses A3, only B is left.
void ScanSteps::widen(Vector<cmStep*>* list, bool (*grouped)(const cmStep*), JobStep* (*first)(Job*, UiLink<JobStep>*&),
                      JobStep* (*next)(Job*, UiLink<JobStep>*&), bool mark_recurring) {
    bool any = false;
    for (int i = 0; i < list->size() && !any; i++) any = grouped((*list)[i]);
    if (!any) return;
    Vector<cmStep*> rebuilt(0, 5);
    std::vector<Job*> walked;
    for (int i = 0; i < list->size(); i++) {
        cmStep* step = (*list)[i];
        if (!grouped(step)) {
            step->get_ref(nullptr);
            rebuilt.insert(step);
            continue;
        }
        Job* job = step->job();
        // A grouped step without a job is dropped. The job is noted before its set is judged, so a
        // refused set is not offered again at the job's later entries.
        if (!job || std::find(walked.begin(), walked.end(), job) != walked.end()) continue;
        walked.push_back(job);
        std::vector<cmStep*> set;
        bool refused = false;
        UiLink<JobStep>* cursor = nullptr;
        for (JobStep* js = first(job, cursor); js && !refused; js = next(job, cursor)) {
            cmStep* member = dynamic_cast<cmStep*>(js);
            if (!member) continue;
            if (check_step(member))
                set.push_back(member);
            else
                refused = true;
        }
        if (refused) continue;
        for (cmStep* member : set) {
            member->get_ref(nullptr);
            if (mark_recurring) member->reservation_recurring = 1;
            rebuilt.insert(member);
        }
    }
    // The rebuilt list already holds its own references, so this release cannot drop the last one
    // of a step that stays. The loop below hands those references over without taking new ones.
    for (int i = 0; i < list->size(); i++) (*list)[i]->rel_ref(nullptr);
    list->clear();
    for (int i = 0; i < rebuilt.size(); i++) list->insert(rebuilt[i]);
}

void ScanSteps::check_for_coschedule_steps(Vector<cmStep*>* list) {
    widen(
        list, coscheduled, [](Job* j, UiLink<JobStep>*& c) { return j->getFirstCoscheduleStep(c); },
        [](Job* j, UiLink<JobStep>*& c) { return j->getNextCoscheduleStep(c); }, false);
}

void ScanSteps::check_for_recurring_steps(Vector<cmStep*>* list) {
    widen(
        list, recurring, [](Job* j, UiLink<JobStep>*& c) { return j->steps().getFirstJobStep(c); },
        [](Job* j, UiLink<JobStep>*& c) { return j->steps().getNextJobStep(c); }, true);
}

int ScanSteps::process_step_list(Vector<cmStep*>* list) {
    int i = 0;
    for (; i < list->size(); i++) {
        cmStep* step = (*list)[i];
        // The step is asked about again because its state may have changed since the scan. Its
        // reference is released only after process_step, which keeps the step alive during the
        // work.
        if (check_step(step) && step->state_code != Step::TERMINATED) process_step(step);
        step->rel_ref(nullptr);
    }
    return i;
}
