/*
 * Keeps a node's candidate list ordered and bounded, with insertion and freeing left to the
 * PackingList helpers.
 */
#include "cm/sched/Slot.h"

#include "cm/sched/Machine_Allocation.h"
#include "cm/sched/PackingList.h"

Slot::~Slot() {
    if (allocation) allocation->rel_ref("Slot::~Slot()");
}

void Slot::order_insert(Slot** head) {
    packing_insert(head, this, [this](const Slot& s) { return s.key <= key; });
}

int Slot::within_bound(Slot** head, int bound) {
    Slot* last = *head;
    if (last == nullptr || last->next == nullptr) return 0;
    if (bound < 1) bound = 0;
    // With bound 2 and five slots, last stops at position 2 and the two slots after it are freed.
    for (int kept = 0; kept < bound; kept++) {
        last = last->next;
        if (last->next == nullptr) return 0;
    }
    Slot* cut = last->next;
    last->next = nullptr;
    int freed = 0;
    for (Slot* s = cut; s != nullptr; s = s->next) freed++;
    cut->delete_list();
    return freed;
}

void Slot::find_delete(Slot** head, cmMachine* machine) {
    // link addresses the pointer that leads to the slot, so removing the head needs no separate
    // case.
    for (Slot** link = head; *link != nullptr; link = &(*link)->next) {
        Slot* s = *link;
        if (s->machine != machine) continue;
        *link = s->next;
        delete s;
        return;
    }
}

void Slot::delete_list() { packing_free(this); }
