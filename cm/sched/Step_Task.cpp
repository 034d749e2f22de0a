/*
 * Orders and frees the list through the same PackingList helpers as Slot.
 */
#include "cm/sched/Step_Task.h"

#include "cm/sched/PackingList.h"

void Step_Task::order_insert(Step_Task** head) {
    packing_insert(head, this, [this](const Step_Task& t) { return t.key <= key; });
}

void Step_Task::delete_list() { packing_free(this); }
