// Node::format: the node's report line, its expressions when set and its assigned machines, each
// line under the caller's prefix, replacing what the output held.

#include <gtest/gtest.h>

#include "job/GnMachine.h"
#include "job/Node.h"
#include "job/Step.h"
#include "job/Task.h"

TEST(NodeFormatTest, ReportsTheNodeItsExpressionsAndMachines) {
    Step* step = new Step;
    step->get_ref(nullptr);
    step->id("c1.4.0");
    Node* node = new Node;
    node->name = "big";
    node->min_instances = 2;
    node->max_instances = 4;
    // The report adds these up: 3 + 1 gives 4 task instances per node, from 2 tasks.
    for (int per : {3, 1}) {
        Task* t = new Task;
        t->instances_per_node = per;
        node->addTask(t);
    }
    step->addNode(node);
    // Set after addNode(), so the report shows 1 whatever adding the node does to the number.
    node->number = 1;

    string out("left over");
    string indent("\t\t");
    EXPECT_EQ(&node->format(out, *step, indent), &out);
    EXPECT_EQ(std::string(out.c_str()),
              "\t\tNode 1 \"big\" of step c1.4.0: instances 2..4, tasks 2, task instances per node 4\n");

    node->requirements = "(Memory >= 64)";
    node->preferences = "(Arch == \"x\")";
    GnMachine* m = new GnMachine;
    m->get_ref(nullptr);
    m->setName("n7");
    Node::machine_cursor_t c = nullptr;
    // The returned usage belongs to the pairing of node and machine; its count and adapter name
    // make up the machine line.
    NodeMachineUsage* u = node->addMachine(m, c);
    u->count(2);
    u->primary_adapter_name = "en0";
    string none;
    node->format(out, *step, none);
    // With an empty prefix, the tab left in front of the detail lines is the one format() adds
    // itself.
    EXPECT_EQ(std::string(out.c_str()),
              "Node 1 \"big\" of step c1.4.0: instances 2..4, tasks 2, task instances per node 4\n"
              "\trequirements = (Memory >= 64)\n"
              "\tpreferences = (Arch == \"x\")\n"
              "\tmachine = n7, count = 2, primary adapter = en0\n");
    // The step goes first and takes the node and its tasks along; our reference keeps the machine
    // alive until then.
    step->rel_ref(nullptr);
    m->rel_ref(nullptr);
}
