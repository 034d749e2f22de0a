#ifndef GANTREL_CM_MACHINE_TASKS_H
#define GANTREL_CM_MACHINE_TASKS_H

// Machine_Tasks: one candidate machine of a packing placement with the number of the step's tasks
// it can take. The placement's list runs from the most free task slots to the fewest, so the
// machines with the most room are filled first and, among equal ones, the one examined first.
//
// A node whose `allocation` is set holds one counted reference on it, given back when the node is
// freed. A placement that moves the allocation into its Accumulator clears `allocation` first, so
// the reference passes to the accumulator.

#include <cstdint>

class Machine_Allocation;

class Machine_Tasks {
public:
    Machine_Tasks() = default;
    Machine_Tasks(const Machine_Tasks&) = delete;
    Machine_Tasks& operator=(const Machine_Tasks&) = delete;
    ~Machine_Tasks();

    // Inserts this node after every node with at least as many tasks.
    void order_insert(Machine_Tasks** head);
    // Called on the head: releases the allocation of every node and frees the nodes, the later
    // ones front to back and the head last.
    void delete_list();

    int32_t tasks = 0;
    Machine_Allocation* allocation = nullptr;  // one reference while set
    Machine_Tasks* next = nullptr;
};

#endif
