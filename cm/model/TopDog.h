#ifndef GANTREL_CM_TOPDOG_H
#define GANTREL_CM_TOPDOG_H

// A top dog: a waiting step for which the backfill scheduler holds future resources. Its
// timeline bookkeeping is filled by the backfill work.

#include "cm/model/ResourceAllocation.h"
#include "job/ResourceAmount.h"

class TopDog : public ResourceAllocation {
public:
    // Non-zero while the top dog's resources are recorded on the timeline.
    unsigned char consumer = 0;
    // The top dog's count on the timeline, per space: the steps that hold it (amount used). The
    // preemption tracker stages its step on it.
    ResourceAmount<int> usage{AMOUNT_USED};
};

#endif
