/*
 * Describes a task and its program variables through field tables, and keeps the task's instances
 * in a reference list. Encoding writes the tabled fields first, then the instance count and the
 * instances; on the way back, `decode` makes an object for an instance id, `insert` hands the
 * count to the list, and other ids fall through to the field table.
 */
#include "job/Task.h"

#include <vector>

#include "job/TaskInstance.h"

const FieldTable<TaskVars>& TaskVars::fields() {
    static const FieldTable<TaskVars> t{
        {SPEC_TASK_VARS_EXECUTABLE, "TaskExecutable", &TaskVars::executable},
        {SPEC_TASK_VARS_ARGUMENTS, "TaskArguments", &TaskVars::arguments},
    };
    return t;
}
// The comma expression runs `fields()` for its side effect, so the table is built during static
// initialization, not at first use.
const bool TaskVars::_fields_registered = (TaskVars::fields(), true);

const FieldTable<Task>& Task::fields() {
    typedef FieldRow<Task>::object_t object_t;
    static const FieldTable<Task> t{
        {SPEC_TASK_NAME, "TaskName", &Task::name},
        {SPEC_TASK_TYPE, "TaskType", &Task::type},
        {SPEC_TASK_INSTANCE_COUNT, "TaskInstanceCount", &Task::instance_count},
        {SPEC_TASK_INSTANCES_PER_NODE, "TaskInstancesPerNode", &Task::instances_per_node},
        {SPEC_TASK_DSTG_NODE, "TaskDstgNode", &Task::dstgNode},
        {SPEC_TASK_VARS, "TaskVars", object_t([](Task& k) -> Context& { return k._task_vars; })},
        {SPEC_TASK_RESOURCE_REQS, "TaskResourceReqs", object_t([](Task& k) -> Context& { return k.resource_reqs; })},
    };
    return t;
}

namespace {
bool registerTaskNames() {
    register_specification_name(SPEC_TASK_INSTANCE_LIST_COUNT, "TaskInstanceListCount");
    register_specification_name(SPEC_TASK_INSTANCE, "TaskInstance");
    return true;
}
}  // namespace
const bool Task::_registered = (Task::fields(), registerTaskNames());

// The function given to the list is what sets an instance's back pointer to this task.
Task::Task() : _instances(this, [](TaskInstance& i, Task* t) { i.task(t); }) {}

Task::~Task() = default;

void Task::addInstance(TaskInstance* e) { _instances.append(e); }

int Task::removeInstance(TaskInstance* e) { return _instances.remove(e); }

void Task::clearInstances() { _instances.clear(); }

// Matches by pointer, so a null `m` removes the instances that have no machine.
void Task::removeInstancesOn(const GnMachine* m) {
    // Matches are gathered first because removing one inside the walk would pull the link from
    // under the cursor `c`.
    std::vector<TaskInstance*> placed;
    UiLink<TaskInstance>* c = nullptr;
    while (TaskInstance* i = _instances.list().next(c))
        if (i->machine == m) placed.push_back(i);
    for (TaskInstance* i : placed) _instances.remove(i);
}

int Task::encode(GnStream& s) {
    return FieldContext::encode(s) && _instances.encode(s, SPEC_TASK_INSTANCE_LIST_COUNT, SPEC_TASK_INSTANCE);
}

int Task::decode(GN_Specification id, GnStream& s) {
    if (id == SPEC_TASK_INSTANCE) {
        return _instances.decodeElement(s, new TaskInstance);
    }
    return FieldContext::decode(id, s);
}

int Task::insert(GN_Specification id, Element* e) {
    if (id == SPEC_TASK_INSTANCE_LIST_COUNT) return _instances.takeCount(e);
    return FieldContext::insert(id, e);
}
