#include "trans/KeptCommands.h"

#include "trans/CommandTable.h"
#include "trans/PrivateCommands.h"

namespace {

constexpr KeptCommand kKept[] = {
    // The central manager: the execution daemons' machine reports (StartdInfo, one-way), and the
    // job-queue daemons' new jobs (JobNew), job-state reports (8 to 12, 98, 99, 114) and
    // fair-share data (153).
    {MachineQueue::CM_STREAM, 20, true},
    {MachineQueue::CM_STREAM, 7, false},
    {MachineQueue::CM_STREAM, 8, false},
    {MachineQueue::CM_STREAM, 9, false},
    {MachineQueue::CM_STREAM, 10, false},
    {MachineQueue::CM_STREAM, 11, false},
    {MachineQueue::CM_STREAM, 12, false},
    {MachineQueue::CM_STREAM, 98, false},
    {MachineQueue::CM_STREAM, 99, false},
    {MachineQueue::CM_STREAM, 114, false},
    {MachineQueue::CM_STREAM, 153, false},
    // The job-queue daemon: the central manager's starts (JobStart, ScaleAcrossJobStart,
    // ScaleAcrossMainJobStart) and the execution daemons' task reports (StepStatus).
    {MachineQueue::SCHEDD_STREAM, 3, false},
    {MachineQueue::SCHEDD_STREAM, 109, false},
    {MachineQueue::SCHEDD_STREAM, 110, false},
    {MachineQueue::SCHEDD_STREAM, PRIVATE_STEP_STATUS, false},
    // The execution daemon: the job-queue daemon's starts and signals (StartStep, StepSignal).
    {MachineQueue::STARTD_STREAM, PRIVATE_START_STEP, false},
    {MachineQueue::STARTD_STREAM, PRIVATE_STEP_SIGNAL, false},
};

}  // namespace

std::span<const KeptCommand> keptCommands() { return kKept; }

const KeptCommand* keptCommand(MachineQueue::Kind kind, int id) {
    for (const KeptCommand& c : kKept)
        if (c.receiver == kind && c.id == id) return &c;
    return nullptr;
}

void keepConnections(CommandTable& table, MachineQueue::Kind kind) {
    for (const KeptCommand& c : kKept)
        if (c.receiver == kind) table.keepConnection(c.id, c.one_way);
}
