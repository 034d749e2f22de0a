// Accumulator: what it holds and gives back when its last reference goes (its chain, the
// allocations of its lists and slots, its bit maps, partition and scale-across share), the walk
// over its allocations and its labelled reference count.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cm/sched/Accumulator.h"
#include "cm/sched/Machine_Allocation.h"
#include "cm/scaleacross/MetaResourceAllocation.h"
#include "cm/sched/Slot.h"
#include "cm/core/cm.h"
#include "cm/model/cmMhPartition.h"
#include "cm/model/cmStep.h"
#include "job/CpuUsage.h"
#include "log/dprintf.h"
#include "support/CapturePrinter.h"
#include "support/CmSteps.h"
#include "util/GenericFunctor.h"

namespace {

// Allocations that the test holds one reference on each (released when the case ends), so that
// their counts can be read after the accumulators that also held them are gone.
struct Allocations {
    ~Allocations() {
        for (Machine_Allocation* a : all) a->rel_ref("test");
    }
    Machine_Allocation* make() {
        Machine_Allocation* a = new Machine_Allocation;
        a->get_ref("test");
        all.push_back(a);
        return a;
    }
    std::vector<Machine_Allocation*> all;
};

Accumulator* held(int max_nodes) {
    Accumulator* a = new Accumulator(max_nodes);
    a->get_ref("test");
    return a;
}

// Puts the allocation into a list with the list's own reference.
void enlist(UiList<Machine_Allocation>& list, Machine_Allocation* m) {
    m->get_ref("list");
    list.insert_last(m);
}

// A torus partition and a scale-across share, each with one reference of the test's; `giveTo`
// hands them to accumulators the way the torus placement and the scale-across code do, and
// `returned` says whether every reference but the test's came back.
struct Shares {
    Shares() {
        partition->get_ref("test");
        share->get_ref("test");
    }
    ~Shares() {
        partition->rel_ref("test");
        share->rel_ref("test");
    }
    void giveTo(Accumulator* holds_partition, Accumulator* holds_share) {
        holds_partition->setPartition(partition);
        holds_share->setMetaResourceAllocation(share);
    }
    bool returned() const { return partition->display_ref() == 1 && share->display_ref() == 1; }
    cmMhPartition* partition = new cmMhPartition;
    MetaResourceAllocation* share = new MetaResourceAllocation;
};

// Records the allocations in the order the walk reaches them.
struct Seen {
    void operator()(Machine_Allocation* a) { order.push_back(a); }
    std::vector<Machine_Allocation*> order;
};

int count_of(const std::string& text, const std::string& part) {
    int n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) n++;
    return n;
}

}  // namespace

TEST(AccumulatorTest, ANewAttemptIsEmptyAndLogsItsSize) {
    ScopedCapture log(D_FULLDEBUG);
    Accumulator* a = held(3);
    EXPECT_EQ(log->all(), "max_nodes from totalTasks requested 3 \n");
    EXPECT_EQ(a->max_nodes, 3);
    EXPECT_EQ(a->checkHistory.size(), 3);
    EXPECT_EQ(a->reusable.size(), 3);
    for (int n = 0; n < 3; n++) {
        EXPECT_EQ(a->runlist[n].count, 0);
        EXPECT_EQ(a->non_pref_list[n].count, 0);
        EXPECT_EQ(a->slots[n], nullptr);
        EXPECT_EQ(a->num_slot[n], 0);
        EXPECT_EQ(a->checkHistory[n], nullptr);
        EXPECT_EQ(a->reusable[n], nullptr);
    }
    EXPECT_EQ(a->non_pref_seq.size(), 0);
    EXPECT_EQ(a->non_pref_seq.capacity(), 0);
    EXPECT_EQ(a->unusable, nullptr);
    EXPECT_EQ(a->taskCount(), 0);
    EXPECT_EQ(a->fabric, 0u);
    EXPECT_EQ(a->coschedule_next, nullptr);
    EXPECT_EQ(a->partition, nullptr);
    EXPECT_EQ(a->meta_allocation, nullptr);
    a->incrementTaskCount(4);
    a->incrementTaskCount(3);
    EXPECT_EQ(a->taskCount(), 7);
    a->setTaskCount(2);
    EXPECT_EQ(a->taskCount(), 2);
    a->rel_ref("test");
}

TEST(AccumulatorTest, ReleasingTheFirstOfAChainOfThreeGivesEveryReferenceBack) {
    Allocations m;
    Machine_Allocation* shared = m.make();  // also in the second accumulator's reserve
    Accumulator* first = held(2);
    Accumulator* second = new Accumulator(1);
    Accumulator* third = new Accumulator(3);
    first->coschedule_next = second;
    second->coschedule_next = third;

    enlist(first->runlist[0], shared);
    enlist(first->runlist[0], m.make());
    enlist(first->non_pref_list[1], m.make());
    enlist(second->non_pref_list[0], shared);
    enlist(third->runlist[2], m.make());
    enlist(third->non_pref_list[0], m.make());
    // A slot holds its own reference on its allocation.
    Slot* slot = new Slot;
    slot->allocation = m.make();
    slot->allocation->get_ref("slot");
    slot->order_insert(&second->slots[0]);
    second->num_slot[0] = 1;
    // Bit maps, a partition and a scale-across share that the chain owns or holds.
    first->checkHistory[0] = new BitVector(64, 0);
    first->reusable[1] = new BitVector(64, 1);
    third->unusable = new BitVector(64, 0);
    third->checkHistory[2] = new BitVector(64, 0);
    Shares shares;
    shares.giveTo(second, third);
    EXPECT_EQ(shares.share->display_ref(), 2);

    EXPECT_EQ(shared->display_ref(), 3);
    {
        ScopedCapture log(D_REFCOUNT);
        EXPECT_EQ(first->rel_ref("test"), 0);
        // One release per list entry and one for the slot, each naming who gave it back.
        EXPECT_EQ(count_of(log->all(), "label Accumulator::~Accumulator()"), 6);
        EXPECT_EQ(count_of(log->all(), "label Slot::~Slot()"), 1);
    }
    EXPECT_EQ(shared->display_ref(), 1);
    for (Machine_Allocation* a : m.all) EXPECT_EQ(a->display_ref(), 1);
    EXPECT_TRUE(shares.returned());
}

// The torus partition slot: setting gives back the partition held and takes a reference on the
// new one (the one held again changes nothing); taking hands the reference over and leaves the
// slot null; the last release gives back what the slot holds.
TEST(AccumulatorTest, ThePartitionSlotHoldsOneReferenceAndHandsItOver) {
    cmMhPartition* first = new cmMhPartition;
    cmMhPartition* second = new cmMhPartition;
    first->get_ref("test");
    second->get_ref("test");
    Accumulator* a = held(1);

    a->setPartition(first);
    EXPECT_EQ(a->partition, first);
    EXPECT_EQ(first->display_ref(), 2);
    a->setPartition(first);
    EXPECT_EQ(first->display_ref(), 2);
    a->setPartition(second);
    EXPECT_EQ(a->partition, second);
    EXPECT_EQ(first->display_ref(), 1);
    EXPECT_EQ(second->display_ref(), 2);

    cmMhPartition* taken = a->takePartition();
    EXPECT_EQ(taken, second);
    EXPECT_EQ(a->partition, nullptr);
    EXPECT_EQ(second->display_ref(), 2) << "the slot's reference is the taker's now";
    EXPECT_EQ(a->takePartition(), nullptr);
    taken->rel_ref(nullptr);
    EXPECT_EQ(second->display_ref(), 1);

    a->setPartition(first);
    a->setPartition(nullptr);
    EXPECT_EQ(a->partition, nullptr);
    EXPECT_EQ(first->display_ref(), 1);
    a->setPartition(first);
    a->rel_ref("test");
    EXPECT_EQ(first->display_ref(), 1);
    first->rel_ref("test");
    second->rel_ref("test");
}

TEST(AccumulatorTest, BitMapsMovedIntoANewerAttemptAreDeletedByItAlone) {
    Accumulator* older = held(2);
    for (int n = 0; n < 2; n++) {
        older->checkHistory[n] = new BitVector(96, 0);
        older->reusable[n] = new BitVector(96, 0);
    }
    older->checkHistory[1]->set(70);
    older->unusable = new BitVector(96, 0);
    older->unusable->set(5);

    // A retry on another fabric inherits what the earlier one examined.
    Accumulator* newer = held(2);
    for (int n = 0; n < 2; n++) {
        newer->checkHistory[n] = older->checkHistory[n];
        older->checkHistory[n] = nullptr;
        newer->reusable[n] = older->reusable[n];
        older->reusable[n] = nullptr;
    }
    newer->unusable = older->unusable;
    older->unusable = nullptr;
    older->rel_ref("after resuing old acc");

    ASSERT_NE(newer->checkHistory[1], nullptr);
    EXPECT_TRUE(newer->checkHistory[1]->test(70));
    EXPECT_EQ(newer->checkHistory[1]->size(), 96);
    EXPECT_TRUE(newer->unusable->test(5));
    EXPECT_EQ(newer->reusable[0]->ones(), 0);
    newer->rel_ref("test");
}

TEST(AccumulatorTest, NoNodesWalksNothingAndGivesBackOnlyItsSingleFields) {
    Accumulator* a = held(0);
    EXPECT_EQ(a->max_nodes, 0);
    EXPECT_EQ(a->checkHistory.size(), 0);
    EXPECT_EQ(a->reusable.size(), 0);
    Seen seen;
    EXPECT_EQ(a->traverseMachineAllocations(seen), 0);
    EXPECT_TRUE(seen.order.empty());
    a->unusable = new BitVector(32, 0);
    Shares shares;
    shares.giveTo(a, a);
    a->rel_ref("test");
    EXPECT_TRUE(shares.returned());
}

TEST(AccumulatorTest, TheWalkTakesEachNodesRunListThenItsReserve) {
    Allocations m;
    std::vector<Machine_Allocation*> a;
    for (int i = 0; i < 6; i++) a.push_back(m.make());
    Accumulator* acc = held(3);
    enlist(acc->non_pref_list[0], a[2]);
    enlist(acc->runlist[0], a[0]);
    enlist(acc->runlist[0], a[1]);
    enlist(acc->non_pref_list[2], a[4]);
    enlist(acc->non_pref_list[2], a[5]);
    enlist(acc->runlist[2], a[3]);
    Seen seen;
    EXPECT_EQ(acc->traverseMachineAllocations(seen), 0);
    EXPECT_EQ(seen.order, a);

    // The placement trims every allocation to one CPU usage per task it runs this way.
    std::vector<CpuUsage*> usages;
    for (int i = 0; i < 3; i++) {
        usages.push_back(new CpuUsage);
        usages.back()->get_ref("test");
    }
    for (Machine_Allocation* x : a) {
        int instances = 3, preference = 0;
        x->addUsages(usages.begin(), usages.end(), instances, preference);
        x->runs = 2;
    }
    a[5]->runs = 3;
    GenericFunctor<Machine_Allocation, void, void (Machine_Allocation::*)(), int****, int*****> scrub(
        &Machine_Allocation::scrubUsages);
    EXPECT_EQ(acc->traverseMachineAllocations(scrub), 0);
    for (int i = 0; i < 5; i++) EXPECT_EQ(a[i]->cpu_usages.size(), 2u) << i;
    EXPECT_EQ(a[5]->cpu_usages.size(), 3u);
    EXPECT_EQ(usages[2]->display_ref(), 2);
    acc->rel_ref("test");
    for (Machine_Allocation* x : m.all) x->rel_ref("test");
    m.all.clear();
    for (CpuUsage* u : usages) {
        EXPECT_EQ(u->display_ref(), 1);
        u->rel_ref("test");
    }
}

TEST(AccumulatorTest, ReferenceLinesNameTheHolderOrNull) {
    Accumulator* a = new Accumulator(1);
    char address[32];
    snprintf(address, sizeof address, "%p", static_cast<void*>(a));
    const std::string at = std::string("REF(Accumulator): ") + address + ": count ";
    ScopedCapture log(D_REFCOUNT);
    EXPECT_EQ(a->get_ref("start do_schedule_step"), 1);
    EXPECT_EQ(a->get_ref(nullptr), 2);
    EXPECT_EQ(a->display_ref(), 2);
    EXPECT_EQ(a->rel_ref(nullptr), 1);
    EXPECT_EQ(a->rel_ref("schedule failed."), 0);
    EXPECT_EQ(log->all(), "+" + at + "incremented to 1, label start do_schedule_step.\n" + "+" + at +
                              "incremented to 2, label NULL.\n" + "-" + at + "decremented to 1, label NULL.\n" +
                              "-" + at + "decremented to 0, label schedule failed..\n");
}

TEST(AccumulatorTest, TheScaleAcrossShareIsTakenBeforeTheOldOneGoes) {
    MetaResourceAllocation* one = new MetaResourceAllocation;
    MetaResourceAllocation* two = new MetaResourceAllocation;
    one->get_ref("test");
    two->get_ref("test");
    Accumulator* a = held(1);
    a->setMetaResourceAllocation(one);
    EXPECT_EQ(one->display_ref(), 2);
    // The share already held: its count does not move (and it is never released to 0 on the way).
    a->setMetaResourceAllocation(one);
    EXPECT_EQ(one->display_ref(), 2);
    EXPECT_EQ(a->meta_allocation, one);
    a->setMetaResourceAllocation(two);
    EXPECT_EQ(one->display_ref(), 1);
    EXPECT_EQ(two->display_ref(), 2);
    a->setMetaResourceAllocation(nullptr);
    EXPECT_EQ(two->display_ref(), 1);
    EXPECT_EQ(a->meta_allocation, nullptr);
    a->rel_ref("test");
    EXPECT_EQ(one->display_ref(), 1);
    EXPECT_EQ(two->display_ref(), 1);
    one->rel_ref("test");
    two->rel_ref("test");

    // A share held by the accumulator alone goes with it.
    Accumulator* b = held(1);
    b->setMetaResourceAllocation(new MetaResourceAllocation);
    b->setMetaResourceAllocation(b->meta_allocation);
    EXPECT_EQ(b->meta_allocation->display_ref(), 1);
    b->rel_ref("test");
}

TEST(AccumulatorTest, AStepGivesBackTheAttemptItWasToStartWith) {
    cm process;
    cmStep* s = makeStep("acc.1.0");
    Accumulator* a = held(1);
    a->get_ref("adjust accForJobStart");
    s->accForJobStart = a;
    ScopedCapture log(D_REFCOUNT);
    s->rel_ref(nullptr);
    EXPECT_EQ(a->display_ref(), 1);
    EXPECT_EQ(count_of(log->all(), "-REF(Accumulator)"), 1);
    EXPECT_EQ(count_of(log->all(), "decremented to 1, label adjust accForJobStart."), 1);
    a->rel_ref("test");
}

// AnyStartExprSteps asks the run lists of the first `nodes` nodes, each from its start whatever
// its own cursor was left at, and not the reserve lists: false at the first machine with
// start-expression steps.
TEST(AccumulatorTest, AnyStartExprStepsAsksTheFirstNodesRunLists) {
    cm process;
    cmStep* s = makeStep("acc.2.0");
    Allocations m;
    std::vector<cmMachine*> machines;
    std::vector<Machine_Allocation*> a;
    for (const char* name : {"sx-0", "sx-1", "sx-2", "sx-3"}) {
        machines.push_back(makeMachine(name));
        a.push_back(m.make());
        a.back()->machine = machines.back();
    }
    Accumulator* acc = held(3);
    enlist(acc->runlist[0], a[0]);
    enlist(acc->runlist[0], a[1]);
    enlist(acc->runlist[1], a[2]);
    enlist(acc->non_pref_list[1], a[3]);
    struct Case {
        int flagged;  // the machine with start-expression steps, -1 none
        int nodes;
        bool answer;
    } cases[] = {
        {-1, 3, true}, {2, 0, true}, {2, -1, true}, {2, 1, true}, {2, 2, false},
        {3, 3, true},  // a reserve is not asked
        {1, 1, false}, {1, 10, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.flagged) + " " + std::to_string(c.nodes));
        for (size_t i = 0; i < machines.size(); i++) machines[i]->startExprSteps(static_cast<int>(i) == c.flagged);
        // A walk left half-way: the question starts at the list's first allocation all the same.
        acc->runlist[0].get_cur() = nullptr;
        acc->runlist[0].next();
        acc->runlist[0].next();
        EXPECT_EQ(s->AnyStartExprSteps(acc, c.nodes), c.answer);
    }
    machines[0]->startExprSteps(1);
    acc->runlist[0].next();
    EXPECT_FALSE(s->AnyStartExprSteps(acc, 1));
    EXPECT_TRUE(s->AnyStartExprSteps(nullptr, 3));
    acc->rel_ref("test");
    for (cmMachine* x : machines) x->rel_ref(nullptr);
    s->rel_ref(nullptr);
}

TEST(AccumulatorDeathTest, ReleaseBelowZeroAborts) {
    EXPECT_DEATH(
        {
            Accumulator* a = new Accumulator(1);
            a->rel_ref(nullptr);
        },
        "");
}
