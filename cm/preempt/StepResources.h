#ifndef GANTREL_CM_STEPRESOURCES_H
#define GANTREL_CM_STEPRESOURCES_H

// StepResources: stages a step's consumable-resource requirements on the resources they name.
// The preemption tracker sets the fields and walks a requirement list with
// ResourceReqList::traverse; for each requirement the functor finds the named resource on the
// machine, among the cluster's floating resources, or in both (by `scope`), and raises or lowers
// the requirement staged on that resource's current amount record by count x the per-task
// amount. It always lets the walk go on.

#include "job/ResourceReqList.h"

class cmMachine;
class GnCluster;
class GnResourceReq;

class StepResources : public ResourceReqFunctor {
public:
    // Bits of `scope`.
    enum {
        SCOPE_MACHINE_THEN_CLUSTER = 0x1,  // the machine's resources, else the cluster's
        SCOPE_MACHINE = 0x2,               // the machine's resources only
        SCOPE_CLUSTER = 0x4                // the cluster's floating resources only
    };

    StepResources() = default;
    bool operator()(GnResourceReq* req) override;

    bool allResources = false;  // clear: only resources of kind 2 count
    int scope = 0;
    cmMachine* _machine = nullptr;
    GnCluster* _cluster = nullptr;
    int count = 0;              // multiplier of the per-task amount
    bool increase = false;      // true adds to the staged requirement, false takes it off
};

#endif
