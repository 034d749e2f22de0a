#ifndef GANTREL_CM_CMPCOREMANAGER_H
#define GANTREL_CM_CMPCOREMANAGER_H

// cmPCoreManager: the central manager's processor-core manager of a machine. Registered with the
// library so that every core manager it makes for a machine is this class. Its accounting of the
// cores a task's CPU usage takes is filled by the scheduler-base work.

#include "job/GnPCore.h"
#include "job/PCoreManager.h"
#include "util/Vector.h"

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

    // The core search: how many tasks of the core request, at least `minTasks` and at most
    // `maxTasks`, get their cores (within `mask` when given) for `when`; appends one new usage
    // per placed task to `usages` and writes the preference level reached into `pref_level`.
    // Until the search is filled in it places nothing and answers 0. Filled by the
    // scheduler-base work.
    virtual int check_usage(const PCoreReq& req, const int& minTasks, const int& maxTasks, Vector<CpuUsage*>& usages,
                            const BitArray* mask, const int& when, int& pref_level) const;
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
