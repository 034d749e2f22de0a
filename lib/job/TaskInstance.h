#ifndef GANTREL_JOB_TASKINSTANCE_H
#define GANTREL_JOB_TASKINSTANCE_H

// TaskInstance: one running process of a task, numbered within the step, with its state and
// the machine it runs on. It belongs to one task (not counted: the task holds it).

#include <cstdint>

#include "model/FieldTable.h"

class CpuUsage;
class GnMachine;
class Task;

constexpr GN_Type GN_TASK_INSTANCE = 190;

enum : GN_Specification {
    SPEC_TASK_INSTANCE_NUMBER = 6201,
    SPEC_TASK_INSTANCE_STATE = 6202,
    SPEC_TASK_INSTANCE_CPU_USAGE = 6203,
    SPEC_TASK_INSTANCE_MACHINE = 6204,
};

class TaskInstance : public FieldContext<TaskInstance> {
public:
    TaskInstance();
    ~TaskInstance() override;
    GN_Type sub_type() const override { return GN_TASK_INSTANCE; }

    Task* task() const { return _task; }
    void task(Task* t) { _task = t; }
    // The state's name, in the machine-side form of Status ("RUNNING").
    const char* stateName() const;

    // The CPUs the instance is bound to (the instance holds one reference).
    CpuUsage& cpuUsage() { return *_cpu_usage; }

    // Stream form; the CPU usage travels in its own form after its id, the machine (when the
    // instance has one) as a string element of its name, which the receiver resolves among
    // its machines (making the machine when it has none of that name).
    int encode(GnStream& s) override;
    int decode(GN_Specification id, GnStream& s) override;
    using Context::fetch;
    Element* fetch(GN_Specification id) override;
    int insert(GN_Specification id, Element* e) override;

    int32_t number = 0;
    int32_t state = 0;
    GnMachine* machine = nullptr;  // not counted; the step's machine list (or the machine registry) holds it

    static const FieldTable<TaskInstance>& fields();

private:
    static const bool _fields_registered;
    Task* _task = nullptr;
    CpuUsage* _cpu_usage;
};

#endif
