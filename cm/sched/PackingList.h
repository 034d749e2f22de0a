#ifndef GANTREL_CM_PACKINGLIST_H
#define GANTREL_CM_PACKINGLIST_H

// The two operations that the placement's singly linked lists (Slot, Step_Task, Machine_Tasks)
// share. A list is reached through a pointer to its head node, an empty list is a null head, and
// every node has a `next` pointer (null on the last node). The nodes are heap records owned by
// the list that holds them.

// Inserts `n` after the last node, walking from the head, that it follows: `follows(node)` says
// whether `n` goes after `node`. When it does not follow the head it becomes the head. With a
// `follows` that holds for equal keys, nodes with equal keys keep their insertion order.
template <class N, class Follows>
void packing_insert(N** head, N* n, Follows follows) {
    N* at = *head;
    if (at == nullptr || !follows(*at)) {
        n->next = at;
        *head = n;
        return;
    }
    while (at->next != nullptr && follows(*at->next)) at = at->next;
    n->next = at->next;
    at->next = n;
}

// Frees `first` and every node after it: the later nodes front to back, `first` last.
template <class N>
void packing_free(N* first) {
    N* p = first->next;
    while (p != nullptr) {
        N* after = p->next;
        delete p;
        p = after;
    }
    delete first;
}

#endif
