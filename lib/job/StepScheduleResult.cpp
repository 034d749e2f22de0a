#include "job/StepScheduleResult.h"

thread_local StepScheduleResult* StepScheduleResult::_current_schedule_result = nullptr;

StepScheduleResult::~StepScheduleResult() {
    if (_current_schedule_result == this) _current_schedule_result = nullptr;
}

void StepScheduleResult::setupMachineScheduleResult(const string& machine) {
    StepScheduleResult* r = _current_schedule_result;
    if (!r) return;
    r->_machine = machine;
    r->_machine_open = true;
    r->_machines[machine];
}

const std::vector<StepScheduleResult::MachineResult>* StepScheduleResult::machineResult(const string& machine) const {
    MachineResults::const_iterator it = _machines.find(machine);
    return it == _machines.end() ? nullptr : &it->second;
}
