#ifndef GANTREL_CM_METARESOURCEALLOCATION_H
#define GANTREL_CM_METARESOURCEALLOCATION_H

// The share of a scale-across step that one cluster runs: its task allocations. Each class
// answers its own type id and makes a new default-constructed object through createNew, which
// the process object registers with the context factory under that id. Their fields, stream
// forms and list identity are filled by the scale-across work.

#include "model/Context.h"
#include "model/TypeCodes.h"

// The base of one cluster's task allocations. Filled by the scale-across work.
class TaskAllocation : public Context {
public:
    TaskAllocation() = default;
    GN_Type sub_type() const override { return GN_TASK_ALLOCATION; }
    static Context* createNew() { return new TaskAllocation; }
};

// A group of nodes of one cluster that each run the same number of tasks. Filled by the scale-across work.
class TaskNodeAllocation : public TaskAllocation {
public:
    TaskNodeAllocation() = default;
    GN_Type sub_type() const override { return GN_TASK_NODE_ALLOCATION; }
    static Context* createNew() { return new TaskNodeAllocation; }
};

// One cluster's share of a scale-across step. Filled by the scale-across work.
class MetaResourceAllocation : public Context {
public:
    MetaResourceAllocation() = default;
    GN_Type sub_type() const override { return GN_META_RESOURCE_ALLOCATION; }
    static Context* createNew() { return new MetaResourceAllocation; }
};

#endif
