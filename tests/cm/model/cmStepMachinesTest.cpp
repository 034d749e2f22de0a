/*
 * Checks how a step works with the machines assigned to its nodes: listing them, sending them,
 * removing them, and asking which are used or shared. machine() makes registry machines, assign()
 * puts them on nodes, and refreshMachineList() then gathers them into the step's own list and
 * places the task instances. updateOldestGNVersion() reads that list and not the nodes, so it
 * needs the refresh first. Machines are shared objects, and much is checked by comparing their
 * addresses and reference counts.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cm/core/cm.h"
#include "cm/model/cmMachine.h"
#include "cm/model/cmStep.h"
#include "job/GnMachine.h"
#include "job/Node.h"
#include "job/Task.h"
#include "job/TaskInstance.h"
#include "log/dprintf.h"
#include "stream/GnStream.h"
#include "support/CapturePrinter.h"
#include "support/CmSteps.h"
#include "support/RoundTrip.h"
#include "util/cstr.h"

namespace {

// Machines of the registry, made by the central manager's allocator; each is given back when
// the test ends.
class CmStepMachinesTest : public ::testing::Test {
protected:
    void SetUp() override { step = makeStep("n.1.0"); }
    // The step goes first, since its nodes hold references to their machines. Each machine then
    // loses the reference that machine() got from the allocator, and after that its place in the
    // registry.
    void TearDown() override {
        step->rel_ref(nullptr);
        for (cmMachine* m : made) {
            m->rel_ref(nullptr);
            Machine::remove_machine(m);
        }
    }
    cmMachine* machine(const char* name, int version = 203) {
        // The allocator returns the general type; the cast shows that a central manager's machine
        // was really made.
        cmMachine* m = dynamic_cast<cmMachine*>(GnMachine::allocate(name));
        EXPECT_NE(m, nullptr);
        m->setLastKnownVersion(version);
        made.push_back(m);
        return m;
    }
    // Assigns the machine to the node with `count` of its instances there.
    static void assign(Node* n, GnMachine* m, int count) {
        // A null cursor is handed in with each call. Machines end up on the node in the order of
        // the calls, which the numbering of task instances depends on.
        Node::machine_cursor_t c = nullptr;
        n->addMachine(m, c)->count(count);
    }
    static std::vector<std::string> machineNames(Node* n) {
        std::vector<std::string> out;
        Node::machine_cursor_t c = nullptr;
        while (auto* a = n->machines()._list.next(c)) out.push_back(a->object->name().c_str());
        return out;
    }

    // The node's task instances, task by task, as "machine:number".
    static std::vector<std::string> instances(Node* n) {
        std::vector<std::string> out;
        UiLink<Task>* tc = nullptr;
        while (Task* t = n->tasks().next(tc)) {
            // A fresh cursor for each task, so that every task's instances are read from the
            // start.
            UiLink<TaskInstance>* ic = nullptr;
            while (TaskInstance* i = t->instances().next(ic))
                out.push_back(std::string(i->machine ? i->machine->name().c_str() : "none") + ":" +
                              std::to_string(i->number));
        }
        return out;
    }

    cm process;
    // In the order of creation, so a test can name a machine by position: made[0] is the first it
    // asked for.
    std::vector<cmMachine*> made;
    cmStep* step = nullptr;
};

}  // namespace

TEST_F(CmStepMachinesTest, ListingOfNodesAndTheirMachines) {
    GnMachine* a = machine("alpha");
    GnMachine* b = machine("beta");
    Node* n0 = addNode(step, 1, 2);
    n0->max_instances = 4;
    n0->resource_reqs.add("ConsumableMemory", 512);
    assign(n0, a, 1);
    assign(n0, b, 3);
    addNode(step, 1, 1);
    // Text that is already there, to show that format() appends and does not overwrite.
    string out("before\n");
    string indent("  ");
    EXPECT_EQ(&step->format(out, indent), &out);
    string usageA, usageB, inner("  \t");
    // Each machine's lines are made by its own usage record, with the step's indent and a tab. The
    // expected text then holds whatever the record writes, in the order of the node's list.
    n0->machines()._list.listFirst->elem->attribute->format(usageA, a, inner);
    n0->machines()._list.listLast->elem->attribute->format(usageB, b, inner);
    std::string expected = std::string("before\n") +
                           "  >>>>>>>>>> Node(0) <<<<<<<<<<\n"
                           "  \tmaxInstances   = 4\n"
                           "  \tinitiatorCount = 2\n"
                           "  \tmachineCount = 2\n"
                           "  \ttaskCount = 1\n"
                           "  \tresourceReqCount = 1\n" +
                           usageA.c_str() + usageB.c_str() +
                           "  >>>>>>>>>> Node(1) <<<<<<<<<<\n"
                           "  \tmaxInstances   = 1\n"
                           "  \tinitiatorCount = 1\n"
                           "  \tmachineCount = 0\n"
                           "  \ttaskCount = 1\n"
                           "  \tresourceReqCount = 0\n";
    EXPECT_EQ(std::string(out.c_str()), expected);
    // Spells one usage line out in full, since the comparison above takes it from the same code
    // that format() uses.
    EXPECT_EQ(std::string(usageB.c_str()), "  \tmachine = beta, count = 3, primary adapter = \n");
    // A step without nodes adds nothing.
    cmStep* bare = makeStep("n.2.0");
    string none("x");
    bare->format(none, indent);
    EXPECT_EQ(none, "x");
    bare->rel_ref(nullptr);
}

TEST_F(CmStepMachinesTest, RemovingMachinesEmptiesEveryNode) {
    GnMachine* a = machine("alpha");
    GnMachine* b = machine("beta");
    // The count before any node has the machine; what the allocator and the registry hold is left
    // out of the comparison that way.
    int refs = a->display_ref();
    Node* n0 = addNode(step);
    Node* n1 = addNode(step);
    Node* n2 = addNode(step);  // without machines
    assign(n0, a, 1);
    assign(n0, b, 1);
    assign(n1, a, 2);
    // One reference for each node that has the machine, whatever its instance count: the 2 on n1
    // adds one, not two.
    EXPECT_EQ(a->display_ref(), refs + 2);
    step->removeMachines();
    EXPECT_EQ(n0->machineCount(), 0);
    EXPECT_EQ(n1->machineCount(), 0);
    EXPECT_EQ(n2->machineCount(), 0);
    EXPECT_EQ(a->display_ref(), refs);
    step->removeMachines();  // nothing left: nothing changes
    EXPECT_EQ(a->display_ref(), refs);
}

TEST_F(CmStepMachinesTest, OldestVersionFollowsTheLowestMachine) {
    Node* n0 = addNode(step);
    Node* n1 = addNode(step);
    assign(n0, machine("alpha", 150), 1);
    assign(n0, machine("beta", 203), 1);
    assign(n1, machine("gamma", 120), 1);
    assign(n1, made[0], 1);  // alpha again on another node: listed once
    step->updateOldestGNVersion();
    // The version is taken from the step's machine list, which is still empty although the nodes
    // have machines.
    EXPECT_EQ(step->oldest_version, 203);  // no machine list yet: unchanged
    step->refreshMachineList();
    // Four assignments but three machines, as alpha is on both nodes.
    EXPECT_EQ(step->machine_list._list.count, 3);
    ScopedCapture cap(D_ALWAYS | D_SCHED);
    step->updateOldestGNVersion();
    // Going down the list, alpha lowers 203 to 150, beta with 203 changes nothing, and gamma
    // lowers 150 to 120. Only a change writes a line, hence two lines for three machines.
    EXPECT_EQ(step->oldest_version, 120);
    auto lines = cap->lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0],
              "The Oldest GN version of Step is 203  and the GN verison  on the machine (alpha) assigned to Step is "
              "150.\n");
    EXPECT_EQ(lines[1],
              "The Oldest GN version of Step is 150  and the GN verison  on the machine (gamma) assigned to Step is "
              "120.\n");
}

TEST_F(CmStepMachinesTest, NodesTravelWithTheirMachines) {
    Node* n0 = addNode(step, 2, 1);
    assign(n0, machine("alpha"), 1);
    assign(n0, machine("beta"), 2);
    addNode(step, 1, 1);
    step->reservation_id = "res.9";
    std::vector<char> sent = encodeRecord(*step);
    cmStep* got = dynamic_cast<cmStep*>(decodeRecord(sent));
    ASSERT_NE(got, nullptr);
    // The decoded step is the test's to release, so it takes a reference first.
    got->get_ref(nullptr);
    ASSERT_EQ(got->nodeCount(), 2);
    UiLink<Node>* c = nullptr;
    Node* g0 = got->nodes().next(c);
    Node* g1 = got->nodes().next(c);
    EXPECT_EQ(machineNames(g0), (std::vector<std::string>{"alpha", "beta"}));
    EXPECT_EQ(g0->machines()._list.listLast->elem->attribute->count(), 2);
    // The machine is found again by the receiver instead of being made from the record. Sender and
    // receiver share one registry here, so it has to be the same object.
    EXPECT_EQ(g0->machines()._list.listFirst->elem->object, made[0]);  // the receiver's own machine
    EXPECT_EQ(g1->machineCount(), 0);
    EXPECT_EQ(got->reservation_id, "res.9");
    // Encoding the copy has to give the same bytes, which also covers the fields that are not
    // compared one by one.
    EXPECT_EQ(encodeRecord(*got), sent);
    got->rel_ref(nullptr);
}

// The step's machines, once refreshed, carry its task instances: per machine and node instance
// the task's instances per node instance, numbered over the step; they travel with the step and
// go with the machines.
TEST_F(CmStepMachinesTest, TaskInstancesFollowTheNodesMachines) {
    cmMachine* a = machine("alpha");
    cmMachine* b = machine("beta");
    Node* n0 = addNode(step, 1, 2);
    Node* n1 = addNode(step);
    Node* idle = addNode(step);
    // n0's task has two instances per node instance. One instance on alpha gives 1 * 2 = 2 of
    // them, numbers 0 and 1, and two on beta give 2 * 2 = 4, numbers 2 to 5. n1 goes on with 6, as
    // the count runs over the whole step.
    assign(n0, a, 1);
    assign(n0, b, 2);
    assign(n1, a, 1);
    step->refreshMachineList();
    const std::vector<std::string> placed = {"alpha:0", "alpha:1", "beta:2", "beta:3", "beta:4", "beta:5"};
    EXPECT_EQ(instances(n0), placed);
    EXPECT_EQ(instances(n1), (std::vector<std::string>{"alpha:6"}));
    EXPECT_TRUE(instances(idle).empty());
    // A refresh has to clear the old instances first; otherwise each would be listed twice and the
    // numbers would go on from 7.
    step->refreshMachineList();  // placed anew, not twice
    EXPECT_EQ(instances(n0), placed);

    std::vector<char> sent = encodeRecord(*step);
    cmStep* got = dynamic_cast<cmStep*>(decodeRecord(sent));
    ASSERT_NE(got, nullptr);
    got->get_ref(nullptr);
    UiLink<Node>* c = nullptr;
    Node* g0 = got->nodes().next(c);
    ASSERT_NE(g0, nullptr);
    EXPECT_EQ(instances(g0), placed);
    EXPECT_EQ(g0->tasks().listFirst->elem->instances().listFirst->elem->machine, a);  // the receiver's own
    got->rel_ref(nullptr);

    // A machine taken away takes its instances along.
    Node::machine_cursor_t mc = nullptr;
    // Removing one machine touches only its own instances: alpha's keep their numbers and nothing
    // is renumbered before the next refresh.
    n0->removeMachine(b, mc);
    EXPECT_EQ(instances(n0), (std::vector<std::string>{"alpha:0", "alpha:1"}));
    step->removeMachines();
    EXPECT_TRUE(instances(n0).empty());
    EXPECT_TRUE(instances(n1).empty());

    // The master task of a parallel step runs once, on the first machine.
    step->job_type = Step::PARALLEL;
    Task* master = new Task;
    master->type = Task::PARALLEL_MASTER;
    master->instances_per_node = 1;
    UiLink<Task>* tc = nullptr;
    Task* worker = n0->tasks().next(tc);
    // The worker is taken out and put back so that the master comes before it in the list. This
    // reference keeps it alive while the node does not hold it.
    worker->get_ref(nullptr);
    n0->removeTask(worker);
    n0->addTask(master);
    n0->addTask(worker);
    worker->rel_ref(nullptr);
    // beta is now assigned before alpha, so it is the node's first machine.
    assign(n0, b, 1);
    assign(n0, a, 1);
    step->refreshMachineList();
    // The master gets number 0 on beta and is not repeated on alpha. The worker follows with 1 * 2
    // instances on each, 1 and 2 on beta, 3 and 4 on alpha. n1 has lost its machines, so it adds
    // none.
    EXPECT_EQ(instances(n0), (std::vector<std::string>{"beta:0", "beta:1", "beta:2", "alpha:3", "alpha:4"}));
}

TEST_F(CmStepMachinesTest, MachineUseByMachineNameAndTree) {
    cmMachine* a = machine("alpha");
    cmMachine* b = machine("beta");
    cmMachine* c = machine("gamma");
    Node* n0 = addNode(step);
    // A node without machines between two that have some: the search for gamma has to go past it.
    addNode(step);
    Node* n2 = addNode(step);
    assign(n0, a, 1);
    assign(n2, c, 1);
    EXPECT_TRUE(step->usesMachine(a));
    EXPECT_TRUE(step->usesMachine(c));
    EXPECT_FALSE(step->usesMachine(b));
    // The cast chooses the overload that takes a machine; a bare nullptr would not name its type.
    EXPECT_FALSE(step->usesMachine(static_cast<cmMachine*>(nullptr)));

    ScopedCapture cap(D_ALWAYS);
    int refs = b->display_ref();
    Vector<string> names;
    // The unknown name stands first, to show that it is logged and the search goes on to the names
    // after it. beta is known but not used by the step, so the answer is still false.
    names.insert("nosuch");
    names.insert("beta");
    EXPECT_FALSE(step->usesMachine(names));
    EXPECT_EQ(cap->all(), "bool cmStep::usesMachine(Vector<string>&): Machine nosuch was not found.\n");
    EXPECT_EQ(b->display_ref(), refs);  // the lookup's reference is given back
    names.insert("GAMMA");               // host names ignore case
    EXPECT_TRUE(step->usesMachine(names));

    // The tree is ordered by machine name, so a lookup in it compares names and not addresses.
    BTreeManager<cmMachine, cmMachine> tree([](void* x, void* y) {
        return strcmpx(static_cast<cmMachine*>(x)->name().c_str(), static_cast<cmMachine*>(y)->name().c_str());
    });
    tree.enqueue(b, nullptr);
    EXPECT_FALSE(step->usesMachine(tree));
    tree.enqueue(c, nullptr);
    EXPECT_TRUE(step->usesMachine(tree));
    // The tree is emptied while the machines still exist, as TearDown gives them back later.
    tree.dequeue(b);
    tree.dequeue(c);
}

TEST_F(CmStepMachinesTest, SharedMachinesAndTheMarksLeftBehind) {
    cmMachine* a = machine("alpha");
    cmMachine* b = machine("beta");
    cmMachine* c = machine("gamma");
    cmStep* other = makeStep("n.3.0");
    assign(addNode(step), a, 1);
    assign(addNode(step), b, 1);
    Node* o0 = addNode(other);
    assign(o0, c, 1);
    // Only `other` uses gamma. A mark of 1 that was not cleared would make it look like a machine
    // of both steps.
    c->machine_marked = 1;  // a mark left from an earlier look is cleared first
    EXPECT_FALSE(step->sharesMachinesWithStep(other));
    assign(o0, b, 1);
    EXPECT_TRUE(step->sharesMachinesWithStep(other));
    EXPECT_TRUE(step->sharesMachinesWithStep(step));
    // The marks live in the machines, which all steps share, so each look has to leave them at 0
    // for the next one.
    for (cmMachine* m : {a, b, c}) EXPECT_EQ(m->machine_marked, 0) << m->name().c_str();
    cmStep* bare = makeStep("n.4.0");
    // Without machines there is nothing to share, even with itself.
    EXPECT_FALSE(bare->sharesMachinesWithStep(bare));
    bare->rel_ref(nullptr);
    other->rel_ref(nullptr);
}
