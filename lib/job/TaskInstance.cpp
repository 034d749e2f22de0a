#include "job/TaskInstance.h"

#include "job/CpuUsage.h"
#include "job/Status.h"

const FieldTable<TaskInstance>& TaskInstance::fields() {
    static const FieldTable<TaskInstance> t{
        {SPEC_TASK_INSTANCE_NUMBER, "TaskInstanceNumber", &TaskInstance::number},
        {SPEC_TASK_INSTANCE_STATE, "TaskInstanceState", &TaskInstance::state},
    };
    return t;
}
const bool TaskInstance::_fields_registered =
    (TaskInstance::fields(), register_specification_name(SPEC_TASK_INSTANCE_CPU_USAGE, "TaskInstanceCpuUsage"), true);

TaskInstance::TaskInstance() : _cpu_usage(new CpuUsage) { _cpu_usage->get_ref(__PRETTY_FUNCTION__); }

TaskInstance::~TaskInstance() { _cpu_usage->rel_ref(__PRETTY_FUNCTION__); }

const char* TaskInstance::stateName() const { return Status::stateName(state); }

int TaskInstance::encode(GnStream& s) {
    int id = SPEC_TASK_INSTANCE_CPU_USAGE;
    return FieldContext::encode(s) && s.route(id) && _cpu_usage->route(s);
}

int TaskInstance::decode(GN_Specification id, GnStream& s) {
    return id == SPEC_TASK_INSTANCE_CPU_USAGE ? _cpu_usage->route(s) : FieldContext::decode(id, s);
}
