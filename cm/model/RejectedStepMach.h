#ifndef GANTREL_CM_REJECTEDSTEPMACH_H
#define GANTREL_CM_REJECTEDSTEPMACH_H

// RejectedStepMach: a machine refused a step. While the record exists the step is not offered
// to that machine again. The record sits in the process object's RejectQueue until its due time
// and at the front of the step's list of rejection records; the queue's processing takes it off
// both and releases it.
//
// The record holds one reference on its step, so that the step outlives every record that
// names it; it holds none on the machine.

#include <sys/time.h>

#include "cm/model/cmContext.h"

class cmMachine;
class cmStep;

class RejectedStepMach : public cmContext {
public:
    // Takes a reference on step.
    RejectedStepMach(cmStep* s, cmMachine* m);
    // Releases the step.
    ~RejectedStepMach() override;
    RejectedStepMach(const RejectedStepMach&) = delete;
    RejectedStepMach& operator=(const RejectedStepMach&) = delete;

    cmStep* step;
    cmMachine* machine;
    // When the record is forgotten; set when it enters the reject queue.
    struct timeval due_time = {0, 0};
};

#endif
