#ifndef GANTREL_JOB_STEPSCHEDULERESULT_H
#define GANTREL_JOB_STEPSCHEDULERESULT_H

// StepScheduleResult: what one scheduling attempt of a step found: the numbered global result
// (why the cluster as a whole cannot start it; the latest one stored), and machine by machine the
// numbered reasons that the fit checks recorded, in the order they were recorded, with the tasks
// each machine was found to offer.
//
// The checks do not know the step's result; they record through the class-level calls into the
// current result. The attempt makes its step's result current, opens the entry of each machine
// before the machine is checked (`setupMachineScheduleResult`), and every machine result stored
// until the next machine goes into that entry. Without a current result, or before a machine is
// opened, the calls record nothing: a check that runs outside an attempt only logs. At the end of
// the attempt transferScheduleResult moves the global result's text into the step's messages
// (which the job query shows) and empties the current result for the next attempt.
//
// The current result belongs to the thread that runs the attempt (it is thread-local), so a fit
// check on another thread never records into a result it does not own. A result that is
// destroyed while current stops being current.

#include <map>
#include <vector>

#include "log/dprintf.h"
#include "util/string.h"

class Step;

class StepScheduleResult {
public:
    struct MachineResult {
        int number;
        string text;
    };
    typedef std::map<string, std::vector<MachineResult>> MachineResults;
    // Tasks met per machine; -1 until stored for an opened machine.
    typedef std::map<string, int> MachineTasks;

    StepScheduleResult() = default;
    ~StepScheduleResult();
    StepScheduleResult(const StepScheduleResult&) = delete;
    StepScheduleResult& operator=(const StepScheduleResult&) = delete;

    // The result that the class-level calls of this thread record into; null when none.
    static StepScheduleResult* current();
    static void setCurrent(StepScheduleResult* result);

    // Opens the machine's entry in the current result (kept when it already has one).
    static void setupMachineScheduleResult(const string& machine);

    // Records the formatted reason, under its number, for the open machine of the current
    // result.
    template <class... Args>
    static void storeMachineResult(int number, const char* format, Args... args) {
        StepScheduleResult* r = current();
        if (!r || !r->_machine_open) return;
        string text;
        if constexpr (sizeof...(Args) == 0)
            dprintfToBuf(text, D_ALWAYS, "%s", format ? format : "");
        else
            dprintfToBuf(text, D_ALWAYS, format, args...);
        r->_machines[r->_machine].push_back(MachineResult{number, text});
    }

    // Records the formatted global result under its number in the current result, replacing
    // the one stored before.
    template <class... Args>
    static void storeGlobalScheduleResult(int number, const char* format, Args... args) {
        StepScheduleResult* r = current();
        if (!r) return;
        string text;
        if constexpr (sizeof...(Args) == 0)
            dprintfToBuf(text, D_ALWAYS, "%s", format ? format : "");
        else
            dprintfToBuf(text, D_ALWAYS, format, args...);
        r->_global = MachineResult{number, text};
        r->_has_global = true;
    }
    // The tasks the open machine of the current result was found to offer.
    static void storeMachineTasksMet(int tasks);
    // Appends the current result's global text to the step's messages, then empties the result.
    // The phase is the pass's and stays.
    static void transferScheduleResult(Step* step);
    // Sets the phase of the current result: where in the pass the attempt is (the preemption
    // search at the first virtual space is 3, at a later one 4). Nothing without a current result.
    static void setCurrentSchedulePhase(int phase);

    // The global result; null when none was stored.
    const MachineResult* globalResult() const { return _has_global ? &_global : nullptr; }
    // The phase last set; 0 until then.
    int schedulePhase() const { return _phase; }
    // The tasks stored for a machine, -1 when none.
    int machineTasksMet(const string& machine) const;
    const MachineResults& machineResults() const { return _machines; }
    // The results of one machine, or null when it has no entry.
    const std::vector<MachineResult>* machineResult(const string& machine) const;

private:
    string _machine;
    bool _machine_open = false;
    MachineResults _machines;
    MachineTasks _tasks;
    int* _open_tasks = nullptr;  // the open machine's entry in _tasks once stored
    MachineResult _global{0, string()};
    bool _has_global = false;
    int _phase = 0;
};

#endif
