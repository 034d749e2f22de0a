#include "cm/ScanSteps.h"

#include "log/gnexcept.h"

// The visitors, their scans and their step-list processing are filled by the step-scan work.

int ScanSteps::check_step(cmStep*) { return 1; }

void ScanSteps::process_step(cmStep*) {}

void ScanSteps::update_step_list(cmStep* step, void* list, void* visitor) {
    if (!step || !list || !visitor) GN_EXCEPT("Invalid entry to update_step_list (%p %p %p).", step, list, visitor);
    if (static_cast<ScanSteps*>(visitor)->check_step(step)) static_cast<SimpleVector<cmStep*>*>(list)->insert(step);
}
