#ifndef GANTREL_JOB_TASKINSTANCE_H
#define GANTREL_JOB_TASKINSTANCE_H

// TaskInstance: one running process of a task, numbered within the step, with its state and
// the machine it runs on. It belongs to one task (not counted: the task holds it).

#include <cstdint>

#include "job/Context.h"

class GnMachine;
class Task;
template <class T> class FieldTable;

constexpr GN_Type GN_TASK_INSTANCE = 190;

enum : GN_Specification {
    SPEC_TASK_INSTANCE_NUMBER = 6201,
    SPEC_TASK_INSTANCE_STATE = 6202,
};

class TaskInstance : public Context {
public:
    TaskInstance() = default;
    GN_Type sub_type() const override { return GN_TASK_INSTANCE; }

    Task* task() const { return _task; }
    void task(Task* t) { _task = t; }
    // The state's name, in the machine-side form of Status ("RUNNING").
    const char* stateName() const;

    using Context::fetch;
    int encode(GnStream& s) override;
    Element* fetch(GN_Specification id) override;
    int insert(GN_Specification id, Element* e) override;

    int32_t number = 0;
    int32_t state = 0;
    GnMachine* machine = nullptr;  // not counted; the step's machine list holds the machine

private:
    static const FieldTable<TaskInstance>& fields();
    static const bool _fields_registered;
    Task* _task = nullptr;
};

#endif
