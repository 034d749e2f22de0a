#ifndef GANTREL_CM_CMMCMMANAGER_H
#define GANTREL_CM_CMMCMMANAGER_H

// cmMcmManager: the central manager's multi-chip-module manager of a machine. Registered with
// the library so that every module manager it makes for a machine is this class. Its
// accounting of tasks per module is filled by the scheduler-base work.

#include "job/GnMcm.h"
#include "job/McmManager.h"
#include "job/RSetReq.h"
#include "util/SimpleVector.h"

class CpuUsage;
class RSetUsage;
class cmMcm;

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

    // The module affinity search for `minTasks` to `maxTasks` tasks of the request (on the one
    // module `only` when given) for `when`: appends its usages to `usages`, writes the tasks met
    // into `rc_usage` and the preference level reached into `pref_level`, and answers 0 met (or
    // only a preference missed), -1 short, -2 no CPU free, 1 try the next fabric. Until the
    // search is filled in it places nothing and answers -2. Filled by the scheduler-base work.
    virtual int check_usage(McmReq& req, const int& minTasks, const int& maxTasks, SimpleVector<RSetUsage*>& usages,
                            cmMcm* only, const int& when, int& rc_usage, int& pref_level) const;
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
