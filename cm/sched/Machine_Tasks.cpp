#include "cm/sched/Machine_Tasks.h"

#include "cm/sched/Machine_Allocation.h"
#include "cm/sched/PackingList.h"

// The list is freed only through delete_list, whose name the release carries.
Machine_Tasks::~Machine_Tasks() {
    if (allocation) allocation->rel_ref("void Machine_Tasks::delete_list()");
    allocation = nullptr;
}

void Machine_Tasks::order_insert(Machine_Tasks** head) {
    packing_insert(head, this, [this](const Machine_Tasks& m) { return m.tasks >= tasks; });
}

void Machine_Tasks::delete_list() { packing_free(this); }
