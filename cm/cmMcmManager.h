#ifndef GANTREL_CM_CMMCMMANAGER_H
#define GANTREL_CM_CMMCMMANAGER_H

// cmMcmManager: the central manager's multi-chip-module manager of a machine. Registered with
// the library so that every module manager it makes for a machine is this class. Its
// accounting of tasks per module is filled by the scheduler-base work.

#include "job/GnMcm.h"
#include "job/McmManager.h"

class CpuUsage;

class cmMcmManager : public McmManager {
public:
    cmMcmManager() = default;
    // A new manager for the library's allocator hook.
    static McmManager* allocMcmMgr();

    // Step accounting.
    // Takes one task's CPU usage off, or gives it back to, the real free CPUs. Filled by the
    // scheduler-base work.
    void decreaseRealResources(CpuUsage* usage);
    void increaseRealResources(CpuUsage* usage);
};

// cmMcm: the central manager's multi-chip module of a machine, registered with the library so
// that every module a machine's manager is decoded with is this class. Filled by the
// scheduler-base work.
class cmMcm : public GnMcm {
public:
    cmMcm() = default;
    // A new module for the library's allocator hook.
    static GnMcm* allocMcm();
};

#endif
