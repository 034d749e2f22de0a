#ifndef GANTREL_CM_STEP_TASK_H
#define GANTREL_CM_STEP_TASK_H

// Step_Task: a node of a singly linked list ascending by `key`, with the insertion rule of Slot:
// nodes with equal keys keep the order in which they came. The list owns its nodes.

#include <cstdint>

class Step_Task {
public:
    Step_Task() = default;
    explicit Step_Task(int32_t k) : key(k) {}
    Step_Task(const Step_Task&) = delete;
    Step_Task& operator=(const Step_Task&) = delete;

    // Inserts this node after every node whose key is not greater than its own.
    void order_insert(Step_Task** head);
    // Frees this node and every node after it.
    void delete_list();

    int32_t key = 0;
    Step_Task* next = nullptr;
};

#endif
