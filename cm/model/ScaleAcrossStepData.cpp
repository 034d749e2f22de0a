#include "cm/model/ScaleAcrossStepData.h"

#include "cm/model/cmStep.h"

ScaleAcrossClusterStates::~ScaleAcrossClusterStates() {
    for (StepCluster* c : clusters) delete c;
}

bool ScaleAcrossClusterStates::isPending() const {
    for (const StepCluster* c : clusters)
        if (c->state == ScaleAcross::SENT) return true;
    return false;
}

void ScaleAcrossClusterStates::wait() { event.wait(); }

void ScaleAcrossClusterStates::timeout() {
    // The log line and the report of each timed-out cluster to the process object are filled
    // by the scale-across work.
    for (StepCluster* c : clusters)
        if (c->state == ScaleAcross::SENT) c->state = ScaleAcross::TIMEOUT;
}

ScaleAcrossStepData::ScaleAcrossStepData(cmStep* s) : step(s), states(s->_scale_across_lock, event, timer, "step") {}
