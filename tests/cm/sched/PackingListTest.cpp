// The placement's packing lists: the order of Slot and Step_Task (ascending, ties in arrival
// order) and of Machine_Tasks (descending, ties in arrival order), cutting and deleting slots,
// and the references that slots and Machine_Tasks nodes give back.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cm/sched/Machine_Allocation.h"
#include "cm/sched/Machine_Tasks.h"
#include "cm/sched/Slot.h"
#include "cm/sched/Step_Task.h"
#include "cm/core/cm.h"
#include "cm/model/cmMachine.h"
#include "log/dprintf.h"
#include "support/CapturePrinter.h"
#include "support/CmSteps.h"

namespace {

// Keys (or task counts) in list order, each with the order in which its node was inserted.
template <class N, class K>
std::vector<std::pair<int, int>> order_of(N* head, K key, const std::vector<N*>& made) {
    std::vector<std::pair<int, int>> out;
    for (N* n = head; n; n = n->next) {
        int arrival = 0;
        while (made[arrival] != n) arrival++;
        out.push_back({key(*n), arrival});
    }
    return out;
}

template <class N, class Set>
N* build(const std::vector<int>& values, std::vector<N*>& made, Set set) {
    N* head = nullptr;
    for (int v : values) {
        N* n = new N;
        set(*n, v);
        made.push_back(n);
        n->order_insert(&head);
    }
    return head;
}

int length(Slot* s) {
    int n = 0;
    for (; s; s = s->next) n++;
    return n;
}

// Slots for machines m0, m1, ... (the machine pointers are only compared).
Slot* slots(int n, std::vector<cmMachine*>& machines) {
    Slot* head = nullptr;
    for (int i = 0; i < n; i++) {
        Slot* s = new Slot;
        s->machine_number = i;
        s->machine = machines[i];
        s->order_insert(&head);
    }
    return head;
}

}  // namespace

TEST(PackingListTest, InsertionOrderAndTies) {
    struct Case {
        const char* name;
        std::vector<int> inserted;
        std::vector<std::pair<int, int>> slot_order;   // ascending, ties by arrival
        std::vector<std::pair<int, int>> tasks_order;  // descending, ties by arrival
    } cases[] = {
        {"keys 2, 0, 2, 1", {2, 0, 2, 1}, {{0, 1}, {1, 3}, {2, 0}, {2, 2}}, {{2, 0}, {2, 2}, {1, 3}, {0, 1}}},
        {"counts 4, 8, 4, 8", {4, 8, 4, 8}, {{4, 0}, {4, 2}, {8, 1}, {8, 3}}, {{8, 1}, {8, 3}, {4, 0}, {4, 2}}},
        {"all equal keep arrival", {0, 0, 0}, {{0, 0}, {0, 1}, {0, 2}}, {{0, 0}, {0, 1}, {0, 2}}},
        {"one node", {5}, {{5, 0}}, {{5, 0}}},
        {"a smaller key at the end", {3, 4, 1}, {{1, 2}, {3, 0}, {4, 1}}, {{4, 1}, {3, 0}, {1, 2}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Slot*> s;
        Slot* sh = build<Slot>(c.inserted, s, [](Slot& n, int v) { n.key = v; });
        EXPECT_EQ(order_of(sh, [](Slot& n) { return n.key; }, s), c.slot_order);
        sh->delete_list();

        std::vector<Step_Task*> t;
        Step_Task* th = build<Step_Task>(c.inserted, t, [](Step_Task& n, int v) { n.key = v; });
        EXPECT_EQ(order_of(th, [](Step_Task& n) { return n.key; }, t), c.slot_order);
        th->delete_list();

        std::vector<Machine_Tasks*> m;
        Machine_Tasks* mh = build<Machine_Tasks>(c.inserted, m, [](Machine_Tasks& n, int v) { n.tasks = v; });
        EXPECT_EQ(order_of(mh, [](Machine_Tasks& n) { return n.tasks; }, m), c.tasks_order);
        mh->delete_list();
    }
}

TEST(PackingListTest, WithinBoundKeepsPositionsUpToTheBound) {
    cm process;
    std::vector<cmMachine*> machines;
    for (int i = 0; i < 3; i++) machines.push_back(makeMachine(("m" + std::to_string(i)).c_str()));
    struct Case {
        int slots;
        int bound;
        int freed;
    } cases[] = {{3, 0, 2}, {3, 1, 1}, {3, 2, 0}, {3, 5, 0}, {3, -4, 2}, {1, 0, 0}, {1, 1, 0}, {1, -1, 0}, {0, 0, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.slots) + " slots, bound " + std::to_string(c.bound));
        Slot* head = slots(c.slots, machines);
        Slot* first = head;
        EXPECT_EQ(Slot::within_bound(&head, c.bound), c.freed);
        EXPECT_EQ(head, first);
        EXPECT_EQ(length(head), c.slots - c.freed);
        if (head) {
            EXPECT_EQ(head->machine, machines[0]);
        }
        if (head) head->delete_list();
    }
    for (cmMachine* m : machines) m->rel_ref(nullptr);
}

TEST(PackingListTest, FindDeleteTakesOutTheFirstSlotOfTheMachine) {
    cm process;
    std::vector<cmMachine*> machines;
    for (int i = 0; i < 4; i++) machines.push_back(makeMachine(("m" + std::to_string(i)).c_str()));
    Slot* head = slots(3, machines);
    Slot* second = head->next;
    // The head's machine: the second slot becomes the head.
    Slot::find_delete(&head, machines[0]);
    EXPECT_EQ(head, second);
    EXPECT_EQ(length(head), 2);
    // A machine not in the list: nothing changes.
    Slot::find_delete(&head, machines[3]);
    EXPECT_EQ(head, second);
    EXPECT_EQ(length(head), 2);
    // One in the middle of the list, through a slot of it (the list given is the one searched).
    Slot* again = new Slot;
    again->machine = machines[2];
    again->key = 1;
    again->order_insert(&head);
    head->find_delete(&head, machines[2]);
    ASSERT_EQ(length(head), 2);
    EXPECT_EQ(head->machine, machines[1]);
    EXPECT_EQ(head->next, again);
    Slot* empty = nullptr;
    Slot::find_delete(&empty, machines[0]);
    EXPECT_EQ(empty, nullptr);
    head->delete_list();
    for (cmMachine* m : machines) m->rel_ref(nullptr);
}

TEST(PackingListTest, NodesGiveBackTheAllocationsTheyHold) {
    std::vector<Machine_Allocation*> a;
    for (int i = 0; i < 7; i++) {
        a.push_back(new Machine_Allocation);
        a.back()->get_ref("test");
    }
    // The recording function takes one reference per slot; cutting, finding and deleting give it
    // back, and a slot without an allocation gives back nothing.
    Slot* head = nullptr;
    for (int i = 0; i < 5; i++) {
        Slot* s = new Slot;
        s->machine_number = i;
        if (i != 3) {
            s->allocation = a[i];
            a[i]->get_ref("slot");
        }
        s->order_insert(&head);
    }
    EXPECT_EQ(a[4]->display_ref(), 2);
    EXPECT_EQ(Slot::within_bound(&head, 2), 2);  // slots 3 (empty) and 4
    EXPECT_EQ(a[4]->display_ref(), 1);
    Slot::find_delete(&head, nullptr);  // the first slot, with a[0]
    EXPECT_EQ(a[0]->display_ref(), 1);
    EXPECT_EQ(a[1]->display_ref(), 2);
    {
        ScopedCapture log(D_REFCOUNT);
        head->delete_list();
        EXPECT_NE(log->all().find("label Slot::~Slot()"), std::string::npos);
    }
    for (int i = 0; i < 5; i++) EXPECT_EQ(a[i]->display_ref(), 1) << i;

    // Machine_Tasks: set allocations are released, cleared ones passed on.
    Machine_Tasks* tasks = nullptr;
    for (int i = 5; i < 7; i++) {
        Machine_Tasks* t = new Machine_Tasks;
        t->tasks = i;
        t->allocation = a[i];
        a[i]->get_ref("packing");
        t->order_insert(&tasks);
    }
    Machine_Allocation* moved = tasks->allocation;  // a[6], most tasks, taken by the placement
    tasks->allocation = nullptr;
    {
        ScopedCapture log(D_REFCOUNT);
        tasks->delete_list();
        EXPECT_NE(log->all().find("decremented to 1, label void Machine_Tasks::delete_list()."), std::string::npos);
    }
    EXPECT_EQ(a[5]->display_ref(), 1);
    EXPECT_EQ(moved->display_ref(), 2);
    moved->rel_ref("packing");
    for (Machine_Allocation* x : a) x->rel_ref("test");
}
