#ifndef GANTREL_CM_CMCPUMANAGER_H
#define GANTREL_CM_CMCPUMANAGER_H

// cmCpuManager: the central manager's CPU manager of a machine. Registered with the library so
// that every CPU manager it makes for a machine is this class. Its accounting of CPU usages is
// filled by the scheduler-base work.

#include "job/CpuManager.h"
#include "util/Vector.h"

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

    // The CPU binding test: how many tasks of `cpusPerTask` CPUs each, at least `minTasks` and
    // at most `maxTasks`, can be bound on the machine (within `mask` when given) for `when`;
    // appends one new usage per bound task to `usages`, which holds its reference. Until the
    // test is filled in it binds nothing and answers 0. Filled by the scheduler-base work.
    virtual int check_usage(const int& cpusPerTask, const int& minTasks, const int& maxTasks, Vector<CpuUsage*>& usages,
                            const BitArray* mask, const int& when) const;
};

#endif
