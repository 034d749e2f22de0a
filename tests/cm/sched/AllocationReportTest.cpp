// The allocation report: Accumulator::format and Machine_Allocation::format, byte for byte.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "cm/sched/Accumulator.h"
#include "cm/sched/Machine_Allocation.h"
#include "cm/core/cm.h"
#include "cm/model/cmMachine.h"
#include "cm/model/cmStep.h"
#include "job/GnAdapter.h"
#include "job/Node.h"
#include "job/Task.h"
#include "support/CmSteps.h"

namespace {

// Ends the first line of each allocation, its newline included, so the expected strings go
// straight on with the adapter line.
const std::string NOTE = " num_tasks(Note: for by_node step, this means num_nodeInstance.)\n";

class AllocationReportTest : public ::testing::Test {
protected:
    void SetUp() override {
        n1 = makeMachine("n1");
        n2 = makeMachine("n2");
        step = makeStep("c.1.0");
    }
    // allocation() takes no reference of its own on the machine it stores, so the allocations are
    // released before the machines they point to.
    void TearDown() override {
        for (Machine_Allocation* a : made) a->rel_ref("test");
        step->rel_ref(nullptr);
        n1->rel_ref(nullptr);
        n2->rel_ref(nullptr);
    }
    // Hands out an allocation with one reference labelled "test", which the fixture keeps through
    // `made` and gives back in TearDown. Callers must not release that reference themselves.
    Machine_Allocation* allocation(cmMachine* m, int runs) {
        Machine_Allocation* a = new Machine_Allocation;
        a->get_ref("test");
        a->machine = m;
        a->runs = runs;
        made.push_back(a);
        return a;
    }
    // The list entry gets a reference apart from the fixture's, so that TearDown still has its own
    // to give back after the accumulator has been released.
    static void enlist(UiList<Machine_Allocation>& list, Machine_Allocation* a) {
        a->get_ref("list");
        list.insert_last(a);
    }
    // The program's own string class is turned into std::string, so that expectations compare by
    // content and print readable differences.
    static std::string text(const string& s) { return s.c_str(); }

    cm process;
    cmMachine* n1 = nullptr;
    cmMachine* n2 = nullptr;
    cmStep* step = nullptr;
    std::vector<Machine_Allocation*> made;
};

}  // namespace

// The step has two nodes, yet no node shows up in the report: nodes are reached through the
// entries of the lists, and here there are none.
TEST_F(AllocationReportTest, AnEmptyAttemptHasThreeLines) {
    addNode(step);
    addNode(step);
    Accumulator* a = new Accumulator(2);
    a->get_ref("test");
    // Starts with text in it to show that format replaces the content and does not append to it.
    string out("what was there before");
    string none;
    EXPECT_EQ(&a->format(out, *step, none), &out);
    EXPECT_EQ(text(out), ">>>>>>>>>> Acc for cm_step \"c.1.0\" <<<<<<<<<<\n\ttask_count     = 0\n\n");
    // Every line but the closing empty one starts with the prefix.
    string prefix("# ");
    // The same accumulator and the same output string go through a second time, so the first
    // report has to disappear too.
    a->setTaskCount(12);
    a->format(out, *step, prefix);
    EXPECT_EQ(text(out), "# >>>>>>>>>> Acc for cm_step \"c.1.0\" <<<<<<<<<<\n# \ttask_count     = 12\n\n");
    a->rel_ref("test");
}

TEST_F(AllocationReportTest, AnAllocationReportsItsRunsAndAdapterRecords) {
    Machine_Allocation* a = allocation(n1, 4);
    string out("old");
    string none;
    // A default node is enough, since nothing of it shows in the expected text.
    Node node;
    EXPECT_EQ(&a->format(out, node, none), &out);
    EXPECT_EQ(text(out), ">>> n1\truns 4" + NOTE + "\t Adapter Allocations number = 0\n");

    std::unique_ptr<GnAdapter> en0(new GnAdapter), sn0(new GnAdapter);
    en0->adapterName(string("en0"));
    sn0->adapterName(string("sn0"));
    // Asking for a record creates it. The one of en0 then counts 2 requirements, while the one of
    // sn0 is only created and stays at 0.
    a->getAdapterAllocation(*en0)->addSatisfiedReqs(2);
    a->getAdapterAllocation(*sn0);
    // The records in table order: bucket by bucket from the first.
    std::string records;
    // The order is read from the table itself, because it follows the buckets and not the order in
    // which the records were made.
    for (AdapterAllocationTable::iterator it = a->adapter_allocations.begin(); it != a->adapter_allocations.end(); ++it)
        records += std::string("> \t\tAdapter ") + (*it)->adapter().adapterName().c_str() +
                   ((*it)->satisfiedReqs() == 2 ? ": 2" : ": 0") + " requirement(s) satisfied\n";
    string prefix("> ");
    a->format(out, node, prefix);
    EXPECT_EQ(text(out), "> >>> n1\truns 4" + NOTE + "> \t Adapter Allocations number = 2\n" + records);
    // The records refer to en0 and sn0, which are destroyed at the end of this test, while the
    // allocation lives on until TearDown. So the records have to go first.
    a->clearAdpAllocations();
}

TEST_F(AllocationReportTest, NodesAreListedByWhereTheirEntriesAre) {
    // Node 0 with one task, node 1 with two: the step's node total is 3.
    Node* first = addNode(step);
    first->name = "head";
    Node* second = addNode(step, 2, 1);
    second->max_instances = 3;
    second->number = 1;
    second->addTask(new Task);
    // Four places per list array, so index 3 exists. What keeps its entries out of the report is
    // the step's node total of 3, since the last index listed is 2.
    Accumulator* a = new Accumulator(4);
    a->get_ref("test");
    a->setTaskCount(3);
    enlist(a->runlist[0], allocation(n1, 2));
    enlist(a->runlist[0], allocation(n2, 1));
    enlist(a->non_pref_list[1], allocation(n2, 5));  // reserve only: only in the reserve section
    enlist(a->runlist[2], allocation(n1, 1));        // past the node list: no node text
    enlist(a->runlist[3], allocation(n2, 9));        // past the node total: not listed
    enlist(a->non_pref_list[3], allocation(n2, 9));

    string out;
    string none;
    a->format(out, *step, none);
    EXPECT_EQ(step->max_nodes, 3);
    // The runlist sections come first by index, then an empty line, then the non_pref_list
    // sections; an index without entries gets no section. An allocation is formatted with three
    // tabs as its prefix, so its adapter line, which begins with a tab of its own, shows four.
    const std::string expected =
        ">>>>>>>>>> Acc for cm_step \"c.1.0\" <<<<<<<<<<\n"
        "\ttask_count     = 3\n"
        "\t>>>>> runlist[0] <<<<<\n"
        "\t\tsize = 2\n"
        "\t\tNode 0 \"head\" of step c.1.0: instances 1..1, tasks 1, task instances per node 1\n"
        "\t\t\t>>> n1\truns 2" + NOTE +
        "\t\t\t\t Adapter Allocations number = 0\n"
        "\t\t\t>>> n2\truns 1" + NOTE +
        "\t\t\t\t Adapter Allocations number = 0\n"
        "\t>>>>> runlist[2] <<<<<\n"
        "\t\tsize = 1\n"
        "\t\t\t>>> n1\truns 1" + NOTE +
        "\t\t\t\t Adapter Allocations number = 0\n"
        "\n"
        "\t>>>>> non_pref_list[1] <<<<<\n"
        "\t\tsize = 1\n"
        "\t\tNode 1 \"\" of step c.1.0: instances 2..3, tasks 2, task instances per node 2\n"
        "\t\t\t>>> n2\truns 5" + NOTE +
        "\t\t\t\t Adapter Allocations number = 0\n";
    EXPECT_EQ(text(out), expected);

    // A smaller attempt stops at its own size.
    Accumulator* one = new Accumulator(1);
    one->get_ref("test");
    enlist(one->non_pref_list[0], allocation(n1, 1));
    one->format(out, *step, none);
    // The empty line after the task count stands there even when no runlist section comes before
    // it.
    EXPECT_EQ(text(out), ">>>>>>>>>> Acc for cm_step \"c.1.0\" <<<<<<<<<<\n\ttask_count     = 0\n\n"
                         "\t>>>>> non_pref_list[0] <<<<<\n\t\tsize = 1\n"
                         "\t\tNode 0 \"head\" of step c.1.0: instances 1..1, tasks 1, task instances per node 1\n"
                         "\t\t\t>>> n1\truns 1" + NOTE + "\t\t\t\t Adapter Allocations number = 0\n");
    one->rel_ref("test");
    // Only the accumulators are released here; the fixture's references keep the allocations until
    // TearDown.
    a->rel_ref("test");
}
