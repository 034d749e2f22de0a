/*
 * Ties a top dog to its step: construction takes a reference and sets the back link, and
 * destruction undoes both.
 */
#include "cm/model/TopDog.h"

#include "cm/model/cmStep.h"

TopDog::TopDog(cmStep* s) : step(s) {
    if (!step) return;
    step->get_ref(nullptr);
    step->top_dog = this;
}

TopDog::~TopDog() {
    if (!step) return;
    // Another top dog may have taken over the link, which then stays. The link is handled before
    // rel_ref because that may release the last reference.
    if (step->top_dog == this) step->top_dog = nullptr;
    step->rel_ref(nullptr);
}

time_t TopDog::expectedEndTime() { return step ? step->expectedEndTime(static_cast<long>(startTime)) : startTime; }
