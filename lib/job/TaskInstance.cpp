#include "job/TaskInstance.h"

#include "job/FieldTable.h"
#include "job/Status.h"

const FieldTable<TaskInstance>& TaskInstance::fields() {
    static const FieldTable<TaskInstance> t{
        {SPEC_TASK_INSTANCE_NUMBER, "TaskInstanceNumber", &TaskInstance::number},
        {SPEC_TASK_INSTANCE_STATE, "TaskInstanceState", &TaskInstance::state},
    };
    return t;
}
const bool TaskInstance::_fields_registered = (TaskInstance::fields(), true);

const char* TaskInstance::stateName() const { return Status::stateName(state); }

int TaskInstance::encode(GnStream& s) { return fields().encode(*this, s); }

Element* TaskInstance::fetch(GN_Specification id) { return fields().fetch(*this, id); }

int TaskInstance::insert(GN_Specification id, Element* e) {
    return fields().insert(*this, id, e, [&] { return Context::insert(id, e); });
}
