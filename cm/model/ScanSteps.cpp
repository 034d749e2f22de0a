#include "cm/model/ScanSteps.h"

#include "cm/model/cmStep.h"
#include "log/gnexcept.h"

// The visitors themselves, and the process object's scans that give them these callbacks, are
// the work of the request handlers and timers that select steps.

int ScanSteps::check_step(cmStep*) { return 1; }

void ScanSteps::process_step(cmStep*) {}

void ScanSteps::update_step_list(cmStep* step, void* list, void* visitor) {
    if (!step || !list || !visitor) GN_EXCEPT("Invalid entry to update_step_list (%p %p %p).", step, list, visitor);
    if (!static_cast<ScanSteps*>(visitor)->check_step(step)) return;
    step->get_ref(nullptr);
    static_cast<SimpleVector<cmStep*>*>(list)->insert(step);
}

void ScanSteps::update_context_list(Context* step, void* list, void* visitor) {
    update_step_list(dynamic_cast<cmStep*>(step), list, visitor);
}

void ScanSteps::update_list(cmStep* step, void* list, void* visitor) { update_step_list(step, list, visitor); }

int ScanSteps::process_step_list(Vector<cmStep*>* list) {
    int i = 0;
    for (; i < list->size(); i++) {
        cmStep* step = (*list)[i];
        if (check_step(step) && step->state_code != Step::TERMINATED) process_step(step);
        step->rel_ref(nullptr);
    }
    return i;
}
