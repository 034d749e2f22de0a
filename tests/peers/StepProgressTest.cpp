#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "job/GnMachine.h"
#include "job/Node.h"
#include "job/Step.h"
#include "job/Task.h"
#include "peers/schedd/StepProgress.h"

namespace {

// A node of `per_instance` task instances per node instance on the machines, each with its
// node-instance count.
void addNode(Step& s, int per_instance, const std::vector<std::pair<const char*, int>>& machines) {
    auto* node = new Node;
    auto* task = new Task;
    task->instances_per_node = per_instance;
    node->addTask(task);
    for (const auto& [name, count] : machines) {
        auto* m = new GnMachine;
        m->setName(string(name));
        Node::machine_cursor_t c = nullptr;
        node->addMachine(m, c)->count(count);
    }
    s.addNode(node);
}

std::vector<std::pair<std::string, int>> shape(const std::vector<StepMachine>& machines) {
    std::vector<std::pair<std::string, int>> out;
    for (const StepMachine& m : machines) out.push_back({m.name.str(), m.tasks});
    return out;
}

}  // namespace

// The machines of a start: those of the nodes with their task instances (a machine of two
// nodes once, with the sum), else one per host-list entry.
TEST(StepProgressTest, MachinesOfAStartComeFromTheNodesElseTheHostList) {
    Step s;
    addNode(s, 2, {{"a", 1}, {"b", 2}});
    addNode(s, 1, {{"a", 1}, {"", 1}});
    EXPECT_EQ(shape(StepProgress::machinesOf(s)), (std::vector<std::pair<std::string, int>>{{"a", 3}, {"b", 4}}));

    Step listed;
    for (const char* h : {"c", "d", "c", ""}) listed.host_list.insert(string(h));
    EXPECT_EQ(shape(StepProgress::machinesOf(listed)), (std::vector<std::pair<std::string, int>>{{"c", 2}, {"d", 1}}));
    Step empty;
    EXPECT_TRUE(StepProgress::machinesOf(empty).empty());
}

// What each mix of machine states makes due.
TEST(StepProgressTest, AcceptedStartedAndDoneByMachineStates) {
    using M = StepMachine;
    struct Case {
        std::vector<int> states;
        bool accepted, started, done;
        size_t active;
    } cases[] = {
        {{M::QUEUED, M::ACCEPTED}, false, false, false, 1},
        {{M::ACCEPTED, M::STARTED}, true, false, false, 2},
        {{M::STARTED, M::ENDED}, true, true, false, 1},
        {{M::ENDED, M::ENDED}, true, true, true, 0},
        {{M::REFUSED, M::STARTED}, false, false, false, 1},
        {{M::REFUSED, M::ENDED}, false, false, true, 0},
    };
    for (const Case& c : cases) {
        StepProgress p;
        for (int st : c.states) {
            M m;
            m.name = string("m") + string(static_cast<int>(p.machines.size()));
            m.state = st;
            p.machines.push_back(m);
        }
        SCOPED_TRACE(c.states[0] * 10 + c.states[1]);
        EXPECT_EQ(p.allAccepted(), c.accepted);
        EXPECT_EQ(p.allStarted(), c.started);
        EXPECT_EQ(p.allDone(), c.done);
        EXPECT_EQ(p.activeMachines().size(), c.active);
    }
}
