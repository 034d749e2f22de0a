#ifndef GANTREL_CM_CMPCOREMANAGER_H
#define GANTREL_CM_CMPCOREMANAGER_H

// cmPCoreManager: the central manager's processor-core manager of a machine. Registered with the
// library so that every core manager it makes for a machine is this class. Its accounting of the
// cores a task's CPU usage takes is filled by the scheduler-base work.

#include "job/GnPCore.h"
#include "job/PCoreManager.h"

class CpuUsage;
class PCoreReq;

class cmPCoreManager : public PCoreManager {
public:
    cmPCoreManager() = default;
    // A new manager for the library's allocator hook.
    static PCoreManager* allocPCoreMgr();

    // Takes one task's CPU usage off, or gives it back to, the real free cores for the core
    // request. Filled by the scheduler-base work.
    void decreaseRealResources(CpuUsage* usage, const PCoreReq& req);
    void increaseRealResources(CpuUsage* usage, const PCoreReq& req);
};

// cmPCore: the central manager's processor core of a machine, registered with the library so
// that every core a machine's manager is decoded with is this class. Filled by the
// scheduler-base work.
class cmPCore : public GnPCore {
public:
    cmPCore() = default;
    // A new core for the library's allocator hook.
    static GnPCore* allocPCore();
};

#endif
