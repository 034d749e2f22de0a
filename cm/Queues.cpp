#include "cm/Queues.h"

#include "cm/cmStep.h"
#include "util/cstr.h"

int step_compare(void* a, void* b) {
    int c = strcmpx(static_cast<cmStep*>(a)->id().c_str(), static_cast<cmStep*>(b)->id().c_str());
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

int step_prio_compare(void* a, void* b) {
    // The priority order (step flags, priority values, arrival) is filled by the step-queue
    // work; until then steps keep the identifier order, so trees built on it stay usable.
    return step_compare(a, b);
}
