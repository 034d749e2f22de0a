/*
 * Carries one task instance through a stream: number and state by field table, CPU usage in its
 * own form, and the machine by name. `encode` and `decode` handle CPU usage directly, while
 * `fetch` and `insert` turn the machine into a string element and back.
 */
#include "job/TaskInstance.h"

#include "job/CpuUsage.h"
#include "job/GnMachine.h"
#include "job/Status.h"

const FieldTable<TaskInstance>& TaskInstance::fields() {
    static const FieldTable<TaskInstance> t{
        {SPEC_TASK_INSTANCE_NUMBER, "TaskInstanceNumber", &TaskInstance::number},
        {SPEC_TASK_INSTANCE_STATE, "TaskInstanceState", &TaskInstance::state},
    };
    return t;
}
const bool TaskInstance::_fields_registered =
    (TaskInstance::fields(), register_specification_name(SPEC_TASK_INSTANCE_CPU_USAGE, "TaskInstanceCpuUsage"),
     register_specification_name(SPEC_TASK_INSTANCE_MACHINE, "TaskInstanceMachine"), true);

// This reference is paired with the `rel_ref` in the destructor, so `_cpu_usage` is never null in
// between.
TaskInstance::TaskInstance() : _cpu_usage(new CpuUsage) { _cpu_usage->get_ref(__PRETTY_FUNCTION__); }

TaskInstance::~TaskInstance() { _cpu_usage->rel_ref(__PRETTY_FUNCTION__); }

const char* TaskInstance::stateName() const { return Status::stateName(state); }

int TaskInstance::encode(GnStream& s) {
    int id = SPEC_TASK_INSTANCE_CPU_USAGE;
    if (!FieldContext::encode(s) || !s.route(id) || !_cpu_usage->route(s)) return 0;
    // An instance without a machine writes nothing here and still succeeds.
    return !machine || route_variable(s, SPEC_TASK_INSTANCE_MACHINE);
}

Element* TaskInstance::fetch(GN_Specification id) {
    if (id == SPEC_TASK_INSTANCE_MACHINE) return machine ? Element::allocate_string(machine->name()) : nullptr;
    return FieldContext::fetch(id);
}

int TaskInstance::insert(GN_Specification id, Element* e) {
    if (id != SPEC_TASK_INSTANCE_MACHINE) return FieldContext::insert(id, e);
    // The registry keeps the machine; the instance does not count it.
    GnMachine* m = e && e->type() == GN_STRING ? GnMachine::allocate(*e) : nullptr;
    // The element is released only after `allocate` has read the name from it, and also when it is
    // not a string. On failure `machine` keeps its earlier value.
    if (e) e->deallocate();
    if (!m) return 0;
    machine = m;
    return 1;
}

int TaskInstance::decode(GN_Specification id, GnStream& s) {
    return id == SPEC_TASK_INSTANCE_CPU_USAGE ? _cpu_usage->route(s) : FieldContext::decode(id, s);
}
