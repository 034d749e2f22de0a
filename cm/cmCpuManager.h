#ifndef GANTREL_CM_CMCPUMANAGER_H
#define GANTREL_CM_CMCPUMANAGER_H

// cmCpuManager: the central manager's CPU manager of a machine. Registered with the library so
// that every CPU manager it makes for a machine is this class. Its accounting of CPU usages is
// filled by the scheduler-base work.

#include "job/CpuManager.h"

class CpuUsage;

class cmCpuManager : public CpuManager {
public:
    cmCpuManager() = default;
    // A new manager for the library's allocator hook.
    static CpuManager* allocCpuMgr();

    // Step accounting.
    // Takes one task's CPU usage off, or gives it back to, the real free CPUs. Filled by the
    // scheduler-base work.
    void decreaseRealResources(CpuUsage* usage);
    void increaseRealResources(CpuUsage* usage);
};

#endif
