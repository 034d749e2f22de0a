// The backfill placements' node preference and machine reuse on one attempt's accumulator: the
// examination history per node, the candidate slots of the rows below the top row, the move of
// the top rows into the run lists, and the fill of the run lists from the reserves. Every case
// ends by releasing the accumulator and checking that each allocation it touched is back to the
// one reference the test holds.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cm/backfill/Hard.h"
#include "cm/core/cm.h"
#include "cm/model/ClassRec.h"
#include "cm/model/cmMachine.h"
#include "cm/model/cmStep.h"
#include "cm/sched/Accumulator.h"
#include "cm/sched/Machine_Allocation.h"
#include "cm/sched/Slot.h"
#include "job/Node.h"
#include "log/dprintf.h"
#include "support/CapturePrinter.h"
#include "support/CmSteps.h"
#include "support/LogText.h"

namespace {

constexpr uint64_t kAll = D_FULLDEBUG | D_SCHED | D_RESERVATION;
constexpr const char* kPreferenceLabel = "label int Hard::preference_nodes(cmStep*, Accumulator*, int)";

struct Shape {
    int min;
    int max;
    int initiators;
};

class HardPreference : public ::testing::Test {
protected:
    void TearDown() override {
        if (acc) release();
        if (step) {
            step->class_rec = nullptr;
            step->rel_ref(nullptr);
        }
        for (Machine_Allocation* a : held) a->rel_ref("test");
        for (cmMachine* m : machines) m->rel_ref(nullptr);
    }

    // The step "s.1.0" with one node per shape and the row table `rows`, and an attempt over
    // `max_nodes` node indexes (the node count when not given).
    void plan(const std::vector<Shape>& shapes, const std::vector<int>& rows, int max_nodes = -1) {
        step = makeStep("s.1.0");
        for (const Shape& s : shapes) {
            Node* n = addNode(step, s.min, s.initiators);
            n->max_instances = s.max;
        }
        for (int r = 0; r < static_cast<int>(rows.size()); r++) step->node_order[r] = rows[r];
        acc = new Accumulator(max_nodes < 0 ? static_cast<int>(shapes.size()) : max_nodes);
        acc->get_ref("test");
    }
    Node* node(int i) {
        UiLink<Node>* c = nullptr;
        Node* n = step->nodes().next(c);
        while (i-- > 0) n = step->nodes().next(c);
        return n;
    }
    void preferences() { node(0)->preference_count = 1; }
    void masterAlone() {
        cls.flags |= ClassRec::CLASS_MASTER_NODE;
        step->class_rec = &cls;
    }

    cmMachine* machine(const std::string& name) {
        cmMachine* m = makeMachine(name.c_str());
        machines.push_back(m);
        return m;
    }
    // An allocation on a new machine of that name; the test holds one reference on it.
    Machine_Allocation* on(const std::string& name) { return of(machine(name)); }
    Machine_Allocation* of(cmMachine* m) {
        Machine_Allocation* a = new Machine_Allocation;
        a->get_ref("test");
        a->machine = m;
        held.push_back(a);
        return a;
    }
    // Puts the allocation into a list as the placement does, with the entry's own reference.
    static void enlist(UiList<Machine_Allocation>& list, Machine_Allocation* a) {
        a->get_ref("placement");
        list.insert_last(a);
    }
    // A slot for node n holding its own reference on the allocation (or none without one).
    Slot* slot(int n, Machine_Allocation* a, int key = 0, int prefer = 1, cmMachine* m = nullptr) {
        Slot* s = new Slot;
        s->allocation = a;
        if (a) a->get_ref("slot");
        s->machine = a ? a->machine : m;
        s->machine_number = s->machine->machineIndex();
        s->key = key;
        s->prefer = prefer;
        s->order_insert(&acc->slots[n]);
        acc->num_slot[n]++;
        return s;
    }
    static std::vector<Machine_Allocation*> entries(UiList<Machine_Allocation>& list) {
        std::vector<Machine_Allocation*> out;
        UiLink<Machine_Allocation>* c = nullptr;
        while (Machine_Allocation* a = list.next(c)) out.push_back(a);
        return out;
    }
    static std::vector<Machine_Allocation*> slotted(Slot* s) {
        std::vector<Machine_Allocation*> out;
        for (; s; s = s->next) out.push_back(s->allocation);
        return out;
    }
    static int slotCount(Slot* s) { return static_cast<int>(slotted(s).size()); }

    // Gives back the test's reference on the attempt: every allocation is then held by the test
    // alone.
    void release() {
        EXPECT_EQ(acc->rel_ref("test"), 0);
        acc = nullptr;
        for (Machine_Allocation* a : held) EXPECT_EQ(a->display_ref(), 1) << (a->machine ? a->machine->name().c_str() : "no machine");
    }

    cm process;
    Hard hard;
    ClassRec cls{"batch"};
    cmStep* step = nullptr;
    Accumulator* acc = nullptr;
    std::vector<cmMachine*> machines;
    std::vector<Machine_Allocation*> held;
};

// ---------------------------------------------------------------------------------------------
// Examination history

struct ReuseCase {
    const char* what;
    bool unusable, checked, reusable;
    int result;
    const char* marks;
};

TEST_F(HardPreference, ReuseCheckAnswersFromTheThreeMarks) {
    const ReuseCase cases[] = {
        {"first examination", false, false, false, 0, "[-,-,-]"},
        {"unusable", true, false, false, -2, "[X,-,-]"},
        {"unusable although examined before", true, true, false, -2, "[X,X,-]"},
        {"examined, not reusable", false, true, false, -1, "[-,X,-]"},
        {"examined and reusable", false, true, true, 1, "[-,X,X]"},
        {"unusable although reusable", true, true, true, -2, "[X,X,X]"},
    };
    plan({{1, 1, 1}}, {0});
    cmMachine* m = machine("n1");
    const int number = m->machineIndex();
    for (const ReuseCase& c : cases) {
        SCOPED_TRACE(c.what);
        delete acc->unusable;
        delete acc->checkHistory[0];
        delete acc->reusable[0];
        acc->unusable = new BitVector(number + 1, 0);
        acc->checkHistory[0] = new BitVector(number + 1, 0);
        acc->reusable[0] = new BitVector(number + 1, 0);
        if (c.unusable) acc->unusable->set(number);
        if (c.checked) acc->checkHistory[0]->set(number);
        if (c.reusable) acc->reusable[0]->set(number);
        ScopedCapture log(kAll);
        EXPECT_EQ(hard.reuse_check(step, acc, 0, m), c.result);
        std::string line = "Machine " + std::to_string(number) +
                           " n1 bit map state: < unusable, checkHistory[0], reusable[0] > = " + c.marks +
                           "  for step s.1.0\n";
        EXPECT_TRUE(has(log->all(), line)) << log->all();
        EXPECT_EQ(has(log->all(), "Machine n1 is marked checked for step s.1.0\n"), c.result == 0);
        EXPECT_EQ(acc->checkHistory[0]->test(number), c.checked || c.result == 0);
    }
}

TEST_F(HardPreference, ReuseCheckRemembersEachNodeApart) {
    plan({{1, 1, 1}, {1, 1, 1}}, {0, 1});
    // Maps narrower than the machine numbers: the machines read as never examined.
    std::vector<cmMachine*> ms = {machine("a"), machine("b"), machine("c")};
    for (int n = 0; n < 2; n++) {
        acc->checkHistory[n] = new BitVector(1, 0);
        acc->reusable[n] = new BitVector(1, 0);
    }
    acc->unusable = new BitVector(1, 0);
    cmMachine* m = ms[2];
    ASSERT_GE(m->machineIndex(), 1);

    EXPECT_EQ(hard.reuse_check(step, acc, 0, m), 0);
    EXPECT_GT(acc->checkHistory[0]->size(), m->machineIndex());
    EXPECT_EQ(hard.reuse_check(step, acc, 0, m), -1);
    // Another node has its own history.
    EXPECT_EQ(hard.reuse_check(step, acc, 1, m), 0);
    // The placement marks the machine usable again for node 1.
    acc->reusable[1]->set(m->machineIndex());
    EXPECT_EQ(hard.reuse_check(step, acc, 1, m), 1);
    EXPECT_EQ(hard.reuse_check(step, acc, 0, m), -1);
    EXPECT_EQ(hard.reuse_check(step, acc, 0, ms[1]), 0);
}

// ---------------------------------------------------------------------------------------------
// Candidate slots of the rows below the top row

TEST_F(HardPreference, ASecondaryMachineForARowWithoutSlotsStandsForThatRowAlone) {
    plan({{1, 1, 1}, {1, 1, 1}, {1, 1, 1}}, {0, 1, 2});
    Machine_Allocation* a = on("a");
    Machine_Allocation* b = on("b");
    slot(2, b);
    ScopedCapture log(kAll);
    EXPECT_EQ(hard.process_secondary_nodes(step, acc, a, 1, 1), 0);
    EXPECT_EQ(slotted(acc->slots[1]), std::vector<Machine_Allocation*>{a});
    EXPECT_EQ(acc->slots[1]->machine, a->machine);
    EXPECT_EQ(acc->slots[1]->machine_number, a->machine->machineIndex());
    EXPECT_EQ(acc->slots[1]->key, 0);
    EXPECT_EQ(acc->slots[1]->prefer, 1);
    EXPECT_EQ(acc->num_slot[1], 1);
    // Row 2's node keeps what it had.
    EXPECT_EQ(slotted(acc->slots[2]), std::vector<Machine_Allocation*>{b});
    EXPECT_EQ(a->display_ref(), 2);
    EXPECT_TRUE(inOrder(log->all(), {"Process_secondary_nodes: Step s.1.0, master 0, worker 0, seq 1, top row 0, prefer 1\n",
                                     "Process_secondary_nodes: Step s.1.0, n 1, r 0, num_slot 1, seq 2, top row 0\n"}));
    EXPECT_EQ(count(log->all(), "Process_secondary_nodes: Step s.1.0, n "), 1);
}

TEST_F(HardPreference, AMachineStandsForTheFollowingRowsWithCandidatesEachCutToItsBound) {
    // Rows 0..3 name nodes 0, 2, 3, 1; the top row is 1.
    plan({{1, 1, 1}, {1, 1, 1}, {1, 1, 1}, {1, 1, 1}}, {0, 2, 3, 1});
    acc->top_row = 1;
    Machine_Allocation* a = on("a");  // first candidate of rows 2 and 3 (nodes 3 and 1)
    Machine_Allocation* d = on("d");
    Machine_Allocation* e = on("e");
    Machine_Allocation* f = on("f");
    EXPECT_EQ(hard.process_secondary_nodes(step, acc, a, 1, 3), 0);
    EXPECT_EQ(hard.process_secondary_nodes(step, acc, a, 1, 2), 0);
    EXPECT_EQ(slotted(acc->slots[3]), std::vector<Machine_Allocation*>{a});
    // Row 2 had no candidate: it stopped there, row 3 has one slot.
    EXPECT_EQ(slotted(acc->slots[1]), std::vector<Machine_Allocation*>{a});
    // Row 1 (node 2) then gets d, e and f; each stands for rows 2 and 3 as well.
    EXPECT_EQ(hard.process_secondary_nodes(step, acc, d, 0, 1), 0);
    EXPECT_EQ(slotted(acc->slots[2]), std::vector<Machine_Allocation*>{d});
    EXPECT_EQ(slotCount(acc->slots[3]), 1);
    EXPECT_EQ(hard.process_secondary_nodes(step, acc, e, 0, 1), 0);
    ScopedCapture log(kAll);
    EXPECT_EQ(hard.process_secondary_nodes(step, acc, f, 0, 1), 0);
    // Row 1 keeps at most two candidates, row 2 three, row 3 four.
    EXPECT_EQ(slotted(acc->slots[2]), (std::vector<Machine_Allocation*>{d, e}));
    EXPECT_EQ(slotted(acc->slots[3]), (std::vector<Machine_Allocation*>{a, e, f}));
    EXPECT_EQ(slotted(acc->slots[1]), (std::vector<Machine_Allocation*>{a, e, f}));
    for (int n = 1; n < 4; n++) EXPECT_EQ(acc->num_slot[n], slotCount(acc->slots[n])) << n;
    EXPECT_TRUE(inOrder(log->all(), {"Process_secondary_nodes: Step s.1.0, n 2, r 1, num_slot 2, seq 2, top row 1\n",
                                     "Process_secondary_nodes: Step s.1.0, n 3, r 0, num_slot 3, seq 3, top row 1\n",
                                     "Process_secondary_nodes: Step s.1.0, n 1, r 0, num_slot 3, seq 4, top row 1\n"}));
    // f's slot cut from row 1's list gave its reference back; the two others hold one each.
    EXPECT_EQ(f->display_ref(), 3);
    EXPECT_EQ(e->display_ref(), 4);
    EXPECT_EQ(a->display_ref(), 3);
}

TEST_F(HardPreference, WithAMasterNodeRequirementNoRowOfNodeZeroGetsASlot) {
    plan({{1, 1, 1}, {1, 1, 1}, {1, 1, 1}}, {1, 0, 2});
    masterAlone();
    Machine_Allocation* a = on("a");
    Machine_Allocation* b = on("b");
    slot(1, b);
    slot(2, b);
    EXPECT_EQ(hard.process_secondary_nodes(step, acc, a, 1, 0), 0);
    EXPECT_EQ(acc->slots[0], nullptr);
    EXPECT_EQ(acc->num_slot[0], 0);
    EXPECT_EQ(slotCount(acc->slots[1]), 2);
    EXPECT_EQ(slotCount(acc->slots[2]), 2);
}

// ---------------------------------------------------------------------------------------------
// Moving the top rows into the run lists

TEST_F(HardPreference, TheTopRowStaysWhileItsNodeHasNoKeyZeroSlot) {
    plan({{1, 1, 1}, {1, 1, 1}}, {0, 1});
    for (int keyed : {0, 1}) {
        SCOPED_TRACE(keyed);
        if (keyed) slot(0, on("k"), 5);
        int nodesToGo = 2;
        EXPECT_EQ(hard.move_top_row_down(step, acc, nodesToGo), 0);
        EXPECT_EQ(nodesToGo, 2);
        EXPECT_EQ(acc->top_row, 0);
        EXPECT_EQ(acc->runlist[0].count + acc->runlist[1].count + acc->non_pref_list[0].count, 0);
        EXPECT_EQ(acc->taskCount(), 0);
    }
}

TEST_F(HardPreference, AnUnpreferredTopRowMachineGoesToTheCommonReserve) {
    plan({{1, 1, 1}, {1, 1, 1}, {1, 1, 1}}, {2, 0, 1});
    preferences();
    Machine_Allocation* p = on("p");
    Machine_Allocation* u = on("u");
    slot(2, p, 0, 1);
    slot(0, u, 0, 0);
    slot(1, p, 0, 1);
    int nodesToGo = 3;
    ScopedCapture log(kAll);
    EXPECT_EQ(hard.move_top_row_down(step, acc, nodesToGo), 0);
    // Row 0 moved; row 1's machine is not preferred: reserve, and the top row stays at 1.
    EXPECT_EQ(entries(acc->runlist[2]), std::vector<Machine_Allocation*>{p});
    EXPECT_EQ(entries(acc->non_pref_list[0]), std::vector<Machine_Allocation*>{u});
    EXPECT_EQ(acc->runlist[0].count, 0);
    EXPECT_EQ(acc->runlist[1].count, 0);
    EXPECT_EQ(acc->non_pref_seq[u->machine->machineIndex()], 1);
    EXPECT_EQ(acc->top_row, 1);
    EXPECT_EQ(nodesToGo, 2);
    EXPECT_EQ(u->display_ref(), 3);
    EXPECT_TRUE(has(log->all(), "Move_top_row_down: Step s.1.0 has preference - machine u is saved in non pref. list, "
                                "list size 1, more 1, m 0\n"))
        << log->all();
}

TEST_F(HardPreference, MovingEveryRowWithTheMasterPlacedEndsThePlacement) {
    plan({{1, 1, 2}, {1, 1, 3}, {1, 1, 4}}, {1, 2, 0});
    Machine_Allocation* a = on("a");
    Machine_Allocation* b = on("b");
    cmMachine* bare = machine("bare");
    slot(1, a);
    slot(2, b);
    slot(0, nullptr, 0, 1, bare);  // a slot without an allocation gets a new one
    acc->workers = 3;
    int nodesToGo = 3;
    ScopedCapture log(kAll);
    EXPECT_EQ(hard.move_top_row_down(step, acc, nodesToGo), 1);
    EXPECT_EQ(nodesToGo, 0);
    EXPECT_EQ(acc->taskCount(), 9);
    EXPECT_EQ(acc->top_row, 3);
    EXPECT_EQ(acc->workers, 0);
    EXPECT_EQ(entries(acc->runlist[1]), std::vector<Machine_Allocation*>{a});
    EXPECT_EQ(entries(acc->runlist[2]), std::vector<Machine_Allocation*>{b});
    ASSERT_EQ(acc->runlist[0].count, 1);
    Machine_Allocation* made = entries(acc->runlist[0])[0];
    EXPECT_EQ(made->machine, bare);
    EXPECT_EQ(made->display_ref(), 1);
    EXPECT_EQ(a->display_ref(), 3);
    EXPECT_TRUE(has(log->all(), "Move_top_row_down: Moving one row down  - Step s.1.0 node 0, master 0, worker 0, "
                                "nodes_to_go 0, more 2, top row 3\n"))
        << log->all();
}

TEST_F(HardPreference, TheMasterRowIsSteppedOverAndAMasterToPlaceKeepsThePlacementGoing) {
    plan({{1, 1, 1}, {1, 1, 1}, {1, 1, 1}}, {0, 1, 2});
    masterAlone();
    acc->master = 1;
    slot(0, on("m"));
    slot(1, on("a"));
    slot(2, on("b"));
    int nodesToGo = 2;
    EXPECT_EQ(hard.move_top_row_down(step, acc, nodesToGo), 0);
    EXPECT_EQ(nodesToGo, 0);
    EXPECT_EQ(acc->top_row, 3);
    EXPECT_EQ(acc->runlist[0].count, 0);
    EXPECT_EQ(acc->runlist[1].count, 1);
    EXPECT_EQ(acc->runlist[2].count, 1);
}

// ---------------------------------------------------------------------------------------------
// Filling the run lists from the reserves

TEST_F(HardPreference, AMachineTakenByOneNodeLeavesTheLaterReserves) {
    plan({{1, 1, 1}, {1, 1, 1}}, {0, 1});
    Machine_Allocation* x = on("x");
    Machine_Allocation* y = on("y");
    enlist(acc->non_pref_list[0], x);
    enlist(acc->non_pref_list[1], x);
    enlist(acc->non_pref_list[1], y);
    EXPECT_EQ(x->display_ref(), 3);
    ScopedCapture log(kAll | D_REFCOUNT);
    EXPECT_EQ(hard.preference_nodes(step, acc, 0), 0);
    EXPECT_EQ(entries(acc->runlist[0]), std::vector<Machine_Allocation*>{x});
    EXPECT_EQ(entries(acc->runlist[1]), std::vector<Machine_Allocation*>{y});
    EXPECT_EQ(acc->non_pref_list[1].count, 0);
    EXPECT_EQ(x->display_ref(), 2);
    EXPECT_EQ(y->display_ref(), 2);
    EXPECT_EQ(count(log->all(), kPreferenceLabel), 1);
    EXPECT_EQ(acc->taskCount(), 2);
    EXPECT_TRUE(inOrder(log->all(),
                        {"AR: Hard::preference_nodes: step s.1.0: nodes_to_go = 2\n",
                         "AR: Hard::preference_nodes: step s.1.0: non_pref_list[0].size()=1, run_list[0].size()=0, "
                         "cm_step->theNode(0)->minInstances()=1\n",
                         "AR: Hard::preference_nodes: step s.1.0: nodes_to_go = 1\n",
                         "AR: Hard::preference_nodes: step s.1.0: nodes_to_go = 0\n"}));
}

TEST_F(HardPreference, TheTopUpKeepsWithinTheTaskBoundOnlyWhenAskedTo) {
    struct Case {
        int argument;
        std::vector<int> node0;  // machines of node 0's run list afterwards, by index into ms
        int tasks;
        bool exceeded;
    };
    for (const Case& c : {Case{1, {0, 1}, 6, true}, Case{0, {0, 1, 2}, 8, false}}) {
        SCOPED_TRACE(c.argument);
        plan({{1, 3, 2}, {1, 2, 1}}, {0, 1});
        step->max_tasks_bound = 6;
        std::vector<Machine_Allocation*> ms = {on("a"), on("b"), on("c"), on("d"), on("e")};
        for (int i = 0; i < 3; i++) enlist(acc->non_pref_list[0], ms[i]);
        for (int i = 3; i < 5; i++) enlist(acc->non_pref_list[1], ms[i]);
        ScopedCapture log(kAll);
        EXPECT_EQ(hard.preference_nodes(step, acc, c.argument), 0);
        std::vector<Machine_Allocation*> want;
        for (int i : c.node0) want.push_back(ms[i]);
        EXPECT_EQ(entries(acc->runlist[0]), want);
        // The next node is filled all the same.
        EXPECT_EQ(entries(acc->runlist[1]), (std::vector<Machine_Allocation*>{ms[3], ms[4]}));
        EXPECT_EQ(acc->taskCount(), c.tasks);
        EXPECT_EQ(has(log->all(), "AR: Hard::preference_nodes: assigned_tasks(7) exceeded max_cluster_tasks_virtual(6).\n"),
                  c.exceeded)
            << log->all();
        release();
        step->rel_ref(nullptr);
        step = nullptr;
    }
}

TEST_F(HardPreference, ANodeShortOfItsMinimumFailsBothChecks) {
    struct Case {
        const char* what;
        int reserve;  // machines in node 1's reserve
        int result;
    };
    for (const Case& c : {Case{"reserve fills it", 2, 0}, Case{"reserve empty", 0, -1}}) {
        SCOPED_TRACE(c.what);
        plan({{1, 1, 1}, {2, 2, 1}}, {0, 1});
        enlist(acc->runlist[0], on("r"));
        enlist(acc->runlist[1], on("s"));
        for (int i = 0; i < c.reserve; i++) enlist(acc->non_pref_list[1], on("t" + std::to_string(i)));
        EXPECT_EQ(hard.preference_nodes(step, acc, 0), c.result);
        EXPECT_EQ(hard.minimum_nodes(step, acc), c.result);
        release();
        step->rel_ref(nullptr);
        step = nullptr;
    }
    // Before any fill, a node without machines is short.
    plan({{1, 1, 1}}, {0});
    EXPECT_EQ(hard.minimum_nodes(step, acc), -1);
}

TEST_F(HardPreference, ARunListPastItsMinimumCountsAsReachedAndIsToppedUp) {
    plan({{2, 8, 1}}, {0});
    for (const char* name : {"p1", "p2", "p3"}) enlist(acc->runlist[0], on(name));
    Machine_Allocation* reserve = on("r");
    enlist(acc->non_pref_list[0], reserve);
    EXPECT_EQ(hard.minimum_nodes(step, acc), 0);
    EXPECT_EQ(hard.preference_nodes(step, acc, 0), 0);
    EXPECT_EQ(acc->runlist[0].count, 4);
    EXPECT_EQ(entries(acc->runlist[0]).back(), reserve);
    EXPECT_EQ(acc->non_pref_list[0].count, 0);
}

TEST_F(HardPreference, AReserveEntryWithoutAMachineIsPassedOver) {
    plan({{1, 1, 1}, {1, 1, 1}}, {0, 1});
    Machine_Allocation* blank = of(nullptr);
    Machine_Allocation* x = on("x");
    enlist(acc->non_pref_list[0], blank);
    enlist(acc->non_pref_list[0], x);
    enlist(acc->non_pref_list[1], blank);
    enlist(acc->non_pref_list[1], x);
    // Node 1 takes nothing from its reserve but the duplicate of x goes; it has no machine left.
    EXPECT_EQ(hard.preference_nodes(step, acc, 0), -1);
    EXPECT_EQ(entries(acc->runlist[0]), std::vector<Machine_Allocation*>{x});
    EXPECT_EQ(entries(acc->non_pref_list[0]), std::vector<Machine_Allocation*>{blank});
    EXPECT_EQ(entries(acc->non_pref_list[1]), std::vector<Machine_Allocation*>{blank});
    EXPECT_EQ(acc->runlist[1].count, 0);
}

// ---------------------------------------------------------------------------------------------
// Task geometry

TEST_F(HardPreference, AShortRowWithAnEmptyReserveFailsAtOnce) {
    plan({{1, 1, 1}, {1, 1, 1}}, {0, 1});
    slot(1, on("later"));
    EXPECT_EQ(hard.preference_nodes_for_tg(step, acc), -1);
    EXPECT_EQ(acc->runlist[1].count, 0);
    EXPECT_EQ(acc->taskCount(), 0);
}

TEST_F(HardPreference, AReserveMachineServesOnlyRowsAtOrBelowTheOneItWasSavedAt) {
    plan({{1, 1, 2}, {1, 1, 3}}, {1, 0});
    Machine_Allocation* late = on("late");
    Machine_Allocation* early = on("early");
    enlist(acc->non_pref_list[0], late);
    enlist(acc->non_pref_list[0], early);
    acc->non_pref_seq[late->machine->machineIndex()] = 1;
    acc->non_pref_seq[early->machine->machineIndex()] = 0;
    acc->workers = 2;
    ScopedCapture log(kAll);
    EXPECT_EQ(hard.preference_nodes_for_tg(step, acc), 0);
    // Row 0 (node 1) passes over "late" and takes "early"; row 1 (node 0) takes "late".
    EXPECT_EQ(entries(acc->runlist[1]), std::vector<Machine_Allocation*>{early});
    EXPECT_EQ(entries(acc->runlist[0]), std::vector<Machine_Allocation*>{late});
    EXPECT_EQ(acc->non_pref_list[0].count, 0);
    EXPECT_EQ(acc->taskCount(), 5);
    EXPECT_EQ(acc->workers, 0);
    EXPECT_EQ(late->display_ref(), 2);
    EXPECT_TRUE(inOrder(log->all(), {"preference_nodes_for_tg: - Step s.1.0, nodes_to_go 2\n",
                                     "preference_nodes_for_tg: - Step s.1.0, seq 0, n 1, nodes_to_go 2, non_pref_list size 2\n",
                                     "preference_nodes_for_tg: - Step s.1.0, list size 2, i 0, machine late\n",
                                     "preference_nodes_for_tg: - Step s.1.0, list size 2, i 1, machine early\n",
                                     "preference_nodes_for_tg: - Step s.1.0, seq 1, n 0, nodes_to_go 1, non_pref_list size 1\n"}))
        << log->all();
}

TEST_F(HardPreference, KeyZeroSlotsComeBeforeTheReserveWhileRowsStayAtTheirMinimum) {
    struct Case {
        const char* what;
        int before;          // entries of node 0's run list before the call (minimum 1)
        bool slotOfNode2;    // node 2's machine comes from its slot
    };
    for (const Case& c : {Case{"rows at their minimum", 0, true}, Case{"a row past its minimum", 2, false}}) {
        SCOPED_TRACE(c.what);
        plan({{1, 3, 1}, {1, 1, 1}, {1, 1, 1}}, {0, 1, 2});
        Machine_Allocation* s0 = on("s0");
        Machine_Allocation* s2 = on("s2");
        Machine_Allocation* r = on("r");
        Machine_Allocation* q = on("q");
        for (int i = 0; i < c.before; i++) enlist(acc->runlist[0], on("pre" + std::to_string(i)));
        slot(0, s0);
        slot(2, s2);
        slot(2, on("second"));
        enlist(acc->non_pref_list[0], r);
        enlist(acc->non_pref_list[0], q);
        ScopedCapture log(kAll);
        EXPECT_EQ(hard.preference_nodes_for_tg(step, acc), 0) << log->all();
        // Node 1 has no slot: it takes the reserve's first machine.
        EXPECT_EQ(entries(acc->runlist[1]), std::vector<Machine_Allocation*>{r});
        if (c.slotOfNode2) {
            EXPECT_EQ(entries(acc->runlist[0]), std::vector<Machine_Allocation*>{s0});
            EXPECT_EQ(entries(acc->runlist[2]), std::vector<Machine_Allocation*>{s2});
            EXPECT_EQ(s2->display_ref(), 3);
            EXPECT_TRUE(has(log->all(), "preference_nodes_for_tg : get node from slot - Step s.1.0 node 2, worker -3, "
                                        "nodes_to_go 0\n"));
        } else {
            EXPECT_EQ(acc->runlist[0].count, 2);
            EXPECT_EQ(entries(acc->runlist[2]), std::vector<Machine_Allocation*>{q});
            EXPECT_EQ(s2->display_ref(), 2);
        }
        release();
        step->rel_ref(nullptr);
        step = nullptr;
    }
}

// ---------------------------------------------------------------------------------------------
// Rows, node lists and attempts that do not match

TEST_F(HardPreference, RowsNamingNoNodeOfTheStepArePassedOver) {
    // Row 1 names node 7; the table has one row fewer than the step has nodes.
    plan({{1, 1, 1}, {1, 1, 1}, {1, 1, 1}}, {0, 7});
    Machine_Allocation* a = on("a");
    slot(0, a);
    EXPECT_EQ(hard.process_secondary_nodes(step, acc, a, 1, 1), 0);
    for (int n = 0; n < 3; n++) EXPECT_EQ(acc->num_slot[n], n == 0 ? 1 : 0);
    int nodesToGo = 3;
    EXPECT_EQ(hard.move_top_row_down(step, acc, nodesToGo), 0);
    EXPECT_EQ(entries(acc->runlist[0]), std::vector<Machine_Allocation*>{a});
    // The bad row is behind the top row for good: a second move puts nothing twice.
    EXPECT_EQ(acc->top_row, 2);
    EXPECT_EQ(hard.move_top_row_down(step, acc, nodesToGo), 0);
    EXPECT_EQ(acc->runlist[0].count, 1);
    enlist(acc->non_pref_list[0], on("r"));
    // Node 1 and 2 have no row: not every node can be reached.
    EXPECT_EQ(hard.preference_nodes_for_tg(step, acc), -1);
    EXPECT_EQ(acc->non_pref_list[0].count, 1);
}

TEST_F(HardPreference, NodesBeyondTheAttemptsArraysHoldNothing) {
    plan({{1, 1, 1}, {0, 1, 1}, {1, 1, 1}}, {0, 1, 2}, 1);
    enlist(acc->runlist[0], on("a"));
    EXPECT_EQ(hard.minimum_nodes(step, acc), -1);
    EXPECT_EQ(hard.preference_nodes(step, acc, 0), -1);
    EXPECT_EQ(hard.reuse_check(step, acc, 2, machine("b")), 0);
    EXPECT_EQ(hard.preference_nodes_for_tg(step, acc), -1);
}

}  // namespace
