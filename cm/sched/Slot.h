#ifndef GANTREL_CM_SLOT_H
#define GANTREL_CM_SLOT_H

// Slot: one candidate machine that the node-preference functions collect for a node of the step
// being placed. A node's slots form a singly linked list, ascending by `key`, whose head the
// step's Accumulator keeps; the list owns its slots.
//
// A slot that holds an allocation owns one counted reference on it: whoever records the
// allocation in a slot takes that reference, and freeing the slot (delete_list, within_bound,
// find_delete) gives it back. A slot without an allocation releases nothing.

#include <cstdint>

class Machine_Allocation;
class cmMachine;

class Slot {
public:
    Slot() = default;
    Slot(const Slot&) = delete;
    Slot& operator=(const Slot&) = delete;
    ~Slot();

    // Inserts this slot after every slot whose key is not greater than its own, so slots with
    // equal keys keep the order in which they came.
    void order_insert(Slot** head);
    // Keeps the slots at positions 0 to `bound` of the list at `head` (only the head when `bound`
    // is below 1) and frees the rest; a list of one slot is never cut. Returns how many were freed.
    static int within_bound(Slot** head, int bound);
    // Unlinks and frees the first slot of the list at `head` that holds `machine`; nothing when
    // there is none.
    static void find_delete(Slot** head, cmMachine* machine);
    // Frees this slot and every slot after it.
    void delete_list();

    int32_t machine_number = 0;
    cmMachine* machine = nullptr;  // not owned
    int32_t key = 0;
    int32_t prefer = 0;  // non-zero: a machine the step prefers
    Machine_Allocation* allocation = nullptr;  // one reference while set
    Slot* next = nullptr;
};

#endif
