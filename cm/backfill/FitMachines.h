#ifndef GANTREL_CM_FITMACHINES_H
#define GANTREL_CM_FITMACHINES_H

// FitMachines: the machines of one fit (an Accumulator's run lists for the nodes of its step) as
// the backfill scheduler locks them around a change of the step's assignment: each distinct
// machine once, in node order and run-list order of its first use, released in the same order.
// A machine that serves two nodes of the fit is locked once, never twice by one thread.

#include <vector>

#include "util/string.h"

class Accumulator;
class cmMachine;
class cmStep;

class FitMachines {
public:
    // Whether the fit can stand for the step: a run list for every node and a machine in every
    // allocation; with `forMachineList`, no more allocations than the step's machine list holds.
    // False with the reason in `why`.
    static bool matches(cmStep* step, Accumulator* acc, bool forMachineList, string& why);

    // The distinct machines of the fit's run lists for the step's nodes; allocations without a
    // machine are passed over.
    FitMachines(cmStep* step, Accumulator* acc);
    // Write-locks every machine, each with its request and grant lines under `caller`.
    void lock(const char* caller);
    // Releases what lock took, in the same order.
    void release(const char* caller);

    const std::vector<cmMachine*>& machines() const { return _machines; }

private:
    std::vector<cmMachine*> _machines;
    bool _locked = false;
};

#endif
