#ifndef GANTREL_JOB_TASK_H
#define GANTREL_JOB_TASK_H

// Task: one kind of process a node instance runs: its program (task variables), how many
// instances of it one node instance runs, and the instances themselves (one counted reference
// each). A task belongs to one node (not counted: the node holds the task).

#include <cstdint>

#include "job/RefList.h"
#include "job/ResourceReqList.h"
#include "model/FieldTable.h"

class GnMachine;
class Node;
class TaskInstance;

constexpr GN_Type GN_TASK = 188;
constexpr GN_Type GN_TASK_VARS = 189;

enum : GN_Specification {
    SPEC_TASK_NAME = 6101,
    SPEC_TASK_TYPE = 6102,
    SPEC_TASK_INSTANCE_COUNT = 6103,
    SPEC_TASK_INSTANCES_PER_NODE = 6104,
    SPEC_TASK_VARS = 6105,
    SPEC_TASK_INSTANCE_LIST_COUNT = 6106,
    SPEC_TASK_INSTANCE = 6107,
    SPEC_TASK_RESOURCE_REQS = 6108,
    SPEC_TASK_DSTG_NODE = 6109,
    SPEC_TASK_VARS_EXECUTABLE = 6121,
    SPEC_TASK_VARS_ARGUMENTS = 6122,
};

// The program a task runs and its arguments.
class TaskVars : public FieldContext<TaskVars> {
public:
    GN_Type sub_type() const override { return GN_TASK_VARS; }
    static const FieldTable<TaskVars>& fields();
    string executable;
    string arguments;

private:
    static const bool _fields_registered;
};

class Task : public FieldContext<Task> {
public:
    // Task types: the master task of a parallel step is passed over by the floating-resource
    // sorter.
    enum : int32_t { ORDINARY = 0, PARALLEL_MASTER = 1 };

    Task();
    ~Task() override;

    GN_Type sub_type() const override { return GN_TASK; }

    Node* node() const { return _node; }
    void node(Node* n) { _node = n; }
    TaskVars& taskVars() { return _task_vars; }

    // Instances, each held with one reference; an instance added here belongs to this task.
    void addInstance(TaskInstance* e);
    int removeInstance(TaskInstance* e);
    // Gives up every instance, or those placed on the machine.
    void clearInstances();
    void removeInstancesOn(const GnMachine* m);
    UiList<TaskInstance>& instances() { return _instances.list(); }
    int instanceListCount() const { return _instances.count(); }

    // The consumable-resource requirements of one instance of the task; they travel with the
    // task and decode into this list. The amount of the
    // requirement of that name becomes `amount`; a new one is appended when there is none.
    GnResourceReq* addResourceReq(const string& req_name, uint64_t amount) { return resource_reqs.add(req_name, amount); }
    ResourceReqList resource_reqs;

    // Stream form.
    int encode(GnStream& s) override;
    int decode(GN_Specification id, GnStream& s) override;
    int insert(GN_Specification id, Element* e) override;

    string name;
    int32_t type = ORDINARY;
    int32_t instance_count = 0;      // instances of the task in the whole step
    int32_t instances_per_node = 1;  // instances one node instance runs
    // 1 or 2 for the task of a data-staging step: 1 stages on the application's master machine
    // only, 2 on every machine of the application; 0 for any other task.
    int32_t dstgNode = 0;

    static const FieldTable<Task>& fields();

private:
    static const bool _registered;
    Node* _node = nullptr;
    TaskVars _task_vars;
    RefList<TaskInstance, Task> _instances;
};

#endif
