/*
 * Each thread has one pointer to the result its attempt is filling; the static calls work on that
 * object, the const lookups on the one they are called on. A machine is opened first, its task
 * count is then written through a cached map pointer, and the final transfer clears everything but
 * the phase. The pointer does not own the result.
 */
#include "job/StepScheduleResult.h"

#include "job/Step.h"

namespace {
// Only this file touches the thread's current result; everything else goes through current().
thread_local StepScheduleResult* current_schedule_result = nullptr;
}  // namespace

StepScheduleResult::~StepScheduleResult() {
    if (current_schedule_result == this) current_schedule_result = nullptr;
}

StepScheduleResult* StepScheduleResult::current() { return current_schedule_result; }

void StepScheduleResult::setCurrent(StepScheduleResult* result) { current_schedule_result = result; }

void StepScheduleResult::setupMachineScheduleResult(const string& machine) {
    StepScheduleResult* r = current_schedule_result;
    if (!r) return;
    r->_machine = machine;
    r->_machine_open = true;
    // The cached pointer may still refer to the previous machine's count; left in place, the next
    // stored count would overwrite that one.
    r->_open_tasks = nullptr;
    // Indexing alone creates the entry, so a machine without recorded reasons yields an empty
    // vector, not null.
    r->_machines[machine];
}

const std::vector<StepScheduleResult::MachineResult>* StepScheduleResult::machineResult(const string& machine) const {
    MachineResults::const_iterator it = _machines.find(machine);
    return it == _machines.end() ? nullptr : &it->second;
}

void StepScheduleResult::storeMachineTasksMet(int tasks) {
    StepScheduleResult* r = current_schedule_result;
    if (!r || !r->_machine_open) return;
    // The open machine's entry is looked up once, however often it is stored.
    if (!r->_open_tasks) r->_open_tasks = &r->_tasks[r->_machine];
    *r->_open_tasks = tasks;
}

void StepScheduleResult::transferScheduleResult(Step* step) {
    StepScheduleResult* r = current_schedule_result;
    if (!r) return;
    if (step && r->_has_global) step->messages(r->_global.text);
    r->_machines.clear();
    r->_tasks.clear();
    r->_open_tasks = nullptr;
    r->_machine = string();
    r->_machine_open = false;
    r->_global = MachineResult{0, string()};
    r->_has_global = false;
}

void StepScheduleResult::setCurrentSchedulePhase(int phase) {
    if (StepScheduleResult* r = current_schedule_result) r->_phase = phase;
}

int StepScheduleResult::machineTasksMet(const string& machine) const {
    MachineTasks::const_iterator it = _tasks.find(machine);
    return it == _tasks.end() ? -1 : it->second;
}
