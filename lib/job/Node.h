#ifndef GANTREL_JOB_NODE_H
#define GANTREL_JOB_NODE_H

// Node: one kind of machine a step asks for, with how many instances of it (minimum and
// maximum), the requirements and preferences expressions its machines must meet, the tasks
// each instance runs (one counted reference each) and the machines assigned to it, each with
// its usage record. A node belongs to one step (not counted: the step holds the node).

#include <cstdint>

#include "job/GnMachine.h"
#include "job/NodeMachineUsage.h"
#include "job/RefList.h"
#include "job/ResourceReqList.h"
#include "model/AttributedList.h"
#include "model/FieldTable.h"

class Step;
class Task;

constexpr GN_Type GN_NODE = 187;

enum : GN_Specification {
    SPEC_NODE_NAME = 6002,
    SPEC_NODE_MIN_INSTANCES = 6003,
    SPEC_NODE_MAX_INSTANCES = 6004,
    SPEC_NODE_REQUIREMENTS = 6005,
    SPEC_NODE_PREFERENCES = 6006,
    SPEC_NODE_PREFERENCE_COUNT = 6007,
    SPEC_NODE_HOSTLIST_INDEX = 6008,
    SPEC_NODE_NUMBER = 6009,
    SPEC_NODE_TASK_COUNT = 6010,
    SPEC_NODE_TASK = 6011,
    SPEC_NODE_MACHINES = 6012,
    SPEC_NODE_RESOURCE_REQS = 6013,
};

class Node : public FieldContext<Node> {
public:
    Node();
    ~Node() override;

    GN_Type sub_type() const override { return GN_NODE; }

    Step* step() const { return _step; }
    void step(Step* s) { _step = s; }

    int32_t minInstances() const { return min_instances; }
    int32_t maxInstances() const { return max_instances; }
    // The task instances one instance of the node runs: the sum of its tasks' instances per
    // node instance. Mode 0 is the only one asked for.
    int initiatorCount(int mode) const;

    // Tasks, each held with one reference; a task added here belongs to this node.
    void addTask(Task* e);
    int removeTask(Task* e);
    UiList<Task>& tasks() { return _tasks.list(); }
    int taskCount() const { return _tasks.count(); }

    // The node's own consumable-resource requirements, per node instance; they travel with
    // the node and decode into this list.
    ResourceReqList resource_reqs;

    // The assigned machines: each appears once, with its usage record.
    typedef AttributedList<GnMachine, NodeMachineUsage> MachineList;
    typedef MachineList::cursor_t machine_cursor_t;
    MachineList& machines() { return _machines; }
    int machineCount() const { return _machines._list.count; }
    // Assigns the machine, or finds it when it is already assigned; either way the cursor is
    // left on its association and its usage record is returned.
    NodeMachineUsage* addMachine(GnMachine* m, machine_cursor_t& c);
    // Takes the machine's assignment away, with the task instances placed on it; 1 when it was
    // assigned, 0 otherwise.
    int removeMachine(GnMachine* m, machine_cursor_t& c);
    // Compacts the machine list: entries without a machine go, and a machine listed more than
    // once keeps its first entry, which takes the instance counts and CPU usages of the others.
    void compactMachines();

    // The node's report for the allocation texts, every line starting with `indent`:
    //   Node <number> "<name>" of step <id>: instances <min>..<max>, tasks <n>, task instances per node <k>
    // then "\trequirements = ..." and "\tpreferences = ..." when set, then one line per assigned
    // machine as its usage record writes it (indented one tab more). Replaces what `out` held.
    string& format(string& out, Step& step, string& indent);

    // Stream form.
    int encode(GnStream& s) override;
    int decode(GN_Specification id, GnStream& s) override;
    int insert(GN_Specification id, Element* e) override;

    string name;
    int32_t number = 0;  // the node's place in its step
    int32_t min_instances = 1;
    int32_t max_instances = 1;
    string requirements;
    string preferences;
    int32_t preference_count = 0;
    int32_t hostlist_index = -1;  // where the node's share of the step's host list starts; -1 none

    static const FieldTable<Node>& fields();

private:
    static const bool _registered;
    Step* _step = nullptr;
    RefList<Task, Node> _tasks;
    MachineList _machines;
};

#endif
