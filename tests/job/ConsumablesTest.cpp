#include <gtest/gtest.h>

#include <climits>
#include <vector>

#include "job/Consumables.h"
#include "job/GnMachine.h"
#include "job/GnResource.h"
#include "job/Node.h"
#include "job/Step.h"
#include "job/Task.h"

namespace {

struct Entry {
    const char* name;
    int64_t amount;
    int nameMark;
    int amountMark;
};

struct ParseCase {
    const char* text;
    int unitsOnMemory;
    int bareBytes;
    int result;
    std::vector<Entry> entries;
};

constexpr int64_t MB = 1LL << 20;
constexpr int BAD_NAME = CONSUMABLE_NAME_INVALID;
constexpr int REPEATED = CONSUMABLE_NAME_REPEATED;
constexpr int BAD_AMOUNT = CONSUMABLE_AMOUNT_INVALID;
constexpr int TOO_LARGE = CONSUMABLE_AMOUNT_TOO_LARGE;

TEST(ConsumablesTest, ParserTable) {
    const ParseCase cases[] = {
        // Good entries, blanks anywhere between the parts.
        {"ConsumableCpus(4) Licenses(2)", 1, 0, 0, {{"ConsumableCpus", 4, 0, 0}, {"Licenses", 2, 0, 0}}},
        {"  ConsumableCpus ( 4 )\tLic_2(0)  ", 1, 0, 0, {{"ConsumableCpus", 4, 0, 0}, {"Lic_2", 0, 0, 0}}},
        {"", 1, 0, 0, {}},
        {"   ", 1, 0, 0, {}},
        // Memory is counted in bytes: a bare number is megabytes, unit words in any case.
        {"ConsumableMemory(512)", 1, 0, 0, {{"ConsumableMemory", 512 * MB, 0, 0}}},
        {"ConsumableMemory(2 gb) ConsumableVirtualMemory(3KB) ConsumableLargePageMemory(7 b)",
         1,
         0,
         0,
         {{"ConsumableMemory", 2LL << 30, 0, 0},
          {"ConsumableVirtualMemory", 3072, 0, 0},
          {"ConsumableLargePageMemory", 7, 0, 0}}},
        {"consumablememory(1Eb) CONSUMABLEVIRTUALMEMORY(2 tB)",
         1,
         0,
         0,
         {{"consumablememory", 1LL << 60, 0, 0}, {"CONSUMABLEVIRTUALMEMORY", 2LL << 40, 0, 0}}},
        {"ConsumableMemory(3 pb)", 1, 0, 0, {{"ConsumableMemory", 3LL << 50, 0, 0}}},
        {"ConsumableMemory(4 mb)", 1, 0, 0, {{"ConsumableMemory", 4 * MB, 0, 0}}},
        // The second argument refuses unit words, the last makes bare numbers bytes.
        {"ConsumableMemory(2 gb)", 0, 0, 0, {{"ConsumableMemory", 0, 0, BAD_AMOUNT}}},
        {"ConsumableMemory(512)", 0, 1, 0, {{"ConsumableMemory", 512, 0, 0}}},
        // A repeated name (any case) is marked and kept.
        {"ConsumableCpus(1) consumablecpus(2) ConsumableCpus(3)",
         1,
         0,
         0,
         {{"ConsumableCpus", 1, 0, 0}, {"consumablecpus", 2, REPEATED, 0}, {"ConsumableCpus", 3, REPEATED, 0}}},
        // Invalid names are marked and kept, their amounts read.
        {"1abc(3) a-b(1) _x(2) Lic.2(5)",
         1,
         0,
         0,
         {{"1abc", 3, BAD_NAME, 0}, {"a-b", 1, BAD_NAME, 0}, {"_x", 2, BAD_NAME, 0}, {"Lic.2", 5, BAD_NAME, 0}}},
        {"9x(1) 9x(2)", 1, 0, 0, {{"9x", 1, BAD_NAME, 0}, {"9x", 2, BAD_NAME | REPEATED, 0}}},
        // Invalid amounts.
        {"A(-1) B(+1) C() D(1.5) E(4 kb) F(x) ConsumableMemory(3 zb) ConsumableVirtualMemory(1 kb mb)",
         1,
         0,
         0,
         {{"A", 0, 0, BAD_AMOUNT},
          {"B", 0, 0, BAD_AMOUNT},
          {"C", 0, 0, BAD_AMOUNT},
          {"D", 0, 0, BAD_AMOUNT},
          {"E", 0, 0, BAD_AMOUNT},
          {"F", 0, 0, BAD_AMOUNT},
          {"ConsumableMemory", 0, 0, BAD_AMOUNT},
          {"ConsumableVirtualMemory", 0, 0, BAD_AMOUNT}}},
        // Above INT64_MAX: set to INT64_MAX, also after the unit is applied.
        {"A(9223372036854775807) B(9223372036854775808) C(99999999999999999999999)",
         1,
         0,
         0,
         {{"A", INT64_MAX, 0, 0}, {"B", INT64_MAX, 0, TOO_LARGE}, {"C", INT64_MAX, 0, TOO_LARGE}}},
        {"ConsumableMemory(8 eb) ConsumableVirtualMemory(8796093022208)",
         1,
         0,
         0,
         {{"ConsumableMemory", INT64_MAX, 0, TOO_LARGE}, {"ConsumableVirtualMemory", INT64_MAX, 0, TOO_LARGE}}},
        {"ConsumableVirtualMemory(8796093022207)", 1, 0, 0, {{"ConsumableVirtualMemory", 8796093022207 * MB, 0, 0}}},
        // Not of the form: the entries before the fault are kept.
        {"ConsumableCpus", 1, 0, 1, {}},
        {"ConsumableCpus 4", 1, 0, 1, {}},
        {"A(1) ConsumableCpus(4", 1, 0, 1, {{"A", 1, 0, 0}}},
        {"(4)", 1, 0, 1, {}},
        {"A(1) )", 1, 0, 1, {{"A", 1, 0, 0}}},
        // Entries need no blank between them.
        {"ConsumableCpus(4)Licenses(2)", 1, 0, 0, {{"ConsumableCpus", 4, 0, 0}, {"Licenses", 2, 0, 0}}},
    };
    for (const ParseCase& c : cases) {
        SCOPED_TRACE(c.text);
        int count = -1, result = -1;
        Vector<string> names;
        Vector<int64_t> amounts;
        Vector<int> nameMarks, amountMarks;
        names.insert(string("stale"));  // emptied first
        EXPECT_EQ(ParseConsumableResourceNameCount(c.text, c.unitsOnMemory, count, names, amounts, nameMarks,
                                                   amountMarks, result, c.bareBytes),
                  c.result);
        EXPECT_EQ(result, c.result);
        ASSERT_EQ(count, static_cast<int>(c.entries.size()));
        ASSERT_EQ(names.size(), count);
        ASSERT_EQ(amounts.size(), count);
        ASSERT_EQ(nameMarks.size(), count);
        ASSERT_EQ(amountMarks.size(), count);
        for (int i = 0; i < count; ++i) {
            const Entry& e = c.entries[static_cast<size_t>(i)];
            EXPECT_EQ(names[i], e.name) << i;
            EXPECT_EQ(amounts[i], e.amount) << i;
            EXPECT_EQ(nameMarks[i], e.nameMark) << i;
            EXPECT_EQ(amountMarks[i], e.amountMark) << i;
        }
    }
}

// A step "h.1.0" of two nodes:
//   node 0: minimum 2 instances, no machines; its own ConsumableCpus(4); a parallel master
//           task with ConsumableCpus(9) and 1 instance in the step; a task with no instance
//           count, 3 per node instance, ConsumableCpus(2); a task with 5 instances in the
//           step, ConsumableCpus(1).
//   node 1: minimum 1 instance, 3 machines assigned; its own ConsumableMemory(10 b); a task
//           of 1 per node instance with ConsumableMemory(1 mb) and consumablecpus(3).
class StepConsumablesTest : public ::testing::Test {
protected:
    void SetUp() override {
        step = new Step;
        step->get_ref(nullptr);
        step->id(string("h.1.0"));
        Node* n0 = new Node;
        n0->min_instances = 2;
        n0->resource_reqs.add(string("ConsumableCpus"), 4);
        task(n0, 1, 0, "ConsumableCpus", 9)->type = Task::PARALLEL_MASTER;
        task(n0, 0, 3, "ConsumableCpus", 2);
        task(n0, 5, 1, "ConsumableCpus", 1);
        step->addNode(n0);

        Node* n1 = new Node;
        n1->resource_reqs.add(string("ConsumableMemory"), 10);
        task(n1, 0, 1, "ConsumableMemory", 1 << 20)->addResourceReq(string("consumablecpus"), 3);
        for (int i = 0; i < 3; ++i) {
            auto* m = new GnMachine;
            m->get_ref(nullptr);
            machines.push_back(m);
            Node::machine_cursor_t c = nullptr;
            n1->addMachine(m, c)->count(1);
        }
        step->addNode(n1);
        node1 = n1;
    }
    void TearDown() override {
        step->rel_ref(nullptr);
        for (GnMachine* m : machines) m->rel_ref(nullptr);
    }
    static Task* task(Node* n, int32_t count, int32_t perNode, const char* name, uint64_t amount) {
        Task* t = new Task;
        t->instance_count = count;
        t->instances_per_node = perNode;
        t->addResourceReq(string(name), amount);
        n->addTask(t);
        return t;
    }
    Step* step = nullptr;
    Node* node1 = nullptr;
    std::vector<GnMachine*> machines;
};

TEST_F(StepConsumablesTest, TotalCountsTaskAndNodeRequirementsByTheirInstances) {
    // Node 0: 9 x 1 + 2 x (3 x 2) + 1 x 5 + 4 x 2; node 1: 3 x (1 x 3 machines).
    EXPECT_EQ(accountingTotalConsumableUsed(step, "ConsumableCpus"), 9 + 12 + 5 + 8 + 9);
    EXPECT_EQ(accountingTotalConsumableUsed(step, "CONSUMABLECPUS"), 43);
    EXPECT_EQ(accountingTotalConsumableUsed(step, "ConsumableMemory"), 3 * (1 << 20) + 30);
    EXPECT_EQ(accountingTotalConsumableUsed(step, "Licenses"), 0);
    EXPECT_EQ(accountingTotalConsumableUsed(nullptr, "ConsumableCpus"), 0);
    EXPECT_EQ(accountingTotalConsumableUsed(step, nullptr), 0);

    // A total past the signed range stays at its top.
    node1->resource_reqs.add(string("ConsumableMemory"), UINT64_MAX / 2);
    EXPECT_EQ(accountingTotalConsumableUsed(step, "ConsumableMemory"), INT64_MAX);
}

TEST_F(StepConsumablesTest, PerTaskAmountIsTheLargestOverNonMasterTasks) {
    GnResource cpus(string("ConsumableCpus"), 64);
    EXPECT_EQ(cpus.amountUsedByTask(step), 3);  // the master's 9 is left out
    GnResource memory(string("consumablememory"), 1LL << 40);
    EXPECT_EQ(memory.amountUsedByTask(step), 1 << 20);
    EXPECT_EQ(GnResource(string("Licenses"), 5).amountUsedByTask(step), 0);
    EXPECT_EQ(cpus.amountUsedByTask(nullptr), 0);
    // What the step has consumed is a separate figure.
    cpus.consume(7, step->id());
    EXPECT_EQ(cpus.amountUsedByStep(step), 7u);
    EXPECT_EQ(cpus.amountUsedByTask(step), 3);
}

}  // namespace
