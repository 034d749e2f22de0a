#ifndef GANTREL_CM_CMPCOREMANAGER_H
#define GANTREL_CM_CMPCOREMANAGER_H

// cmPCoreManager: the central manager's processor-core manager of a machine, and cmPCore, its
// core. Registered with the library so that every core manager and core it makes for a machine
// are these classes.
//
// Each core counts the tasks bound to it (`tasksRunning`) and those of them whose step asked for
// core affinity strictly (`coreBoundTasks`, see PCoreReq::isStrict), both in the used sense, now
// and in every virtual space, in the two phases of every scheduling counter: a step's CPU usages
// are staged as requirements, then applied to the spaces of the current range or to the real
// amounts. A usage touches a core when they share a CPU; one usage is one task, so it counts by
// exactly one on every core it touches, and a null usage touches none. The manager's operations
// walk the cores in list order and call the same-named operation of each core.
//
// No lock of its own: the callers hold the machine's lock when they change it.

#include <vector>

#include "job/GnPCore.h"
#include "job/PCoreManager.h"
#include "util/Vector.h"

class CpuUsage;
class PCoreReq;

class cmPCoreManager : public PCoreManager {
public:
    cmPCoreManager() = default;
    ~cmPCoreManager() override = default;
    // A new manager for the library's allocator hook.
    static PCoreManager* allocPCoreMgr();

    // Staging: both requirements cleared; one task staged onto, or taken off, every core the
    // usage touches (the bound-task counter only for a strict request).
    void initializeRequirementsOnResources();
    void increaseRequirementsOnResources(CpuUsage* usage, const PCoreReq& req);
    void decreaseRequirementsOnResources(CpuUsage* usage, const PCoreReq& req);
    // The staged requirements applied through both counters' own operations.
    void decreaseVirtualResourcesByRequirements();
    void increaseVirtualResourcesByRequirements();
    void decreaseRealResourcesByRequirements();
    void increaseRealResourcesByRequirements();

    // Step accounting: one task more (decrease of resources) or less on every core the usage
    // touches, now and in every space to the end of the current range.
    void decreaseRealResources(CpuUsage* usage, const PCoreReq& req);
    void increaseRealResources(CpuUsage* usage, const PCoreReq& req);

    // A space new or moved to position p starts from its predecessor, V0 from the real amount.
    void initializeVirtualResources(int p);

    // ORs the CPUs of the given cores into `cpus`, first made as wide as the machine's CPUs (it
    // is not cleared).
    void getPCoreCpuArray(const std::vector<GnPCore*>& cores, BitArray& cpus) const;

    // The core search: how many tasks of the core request, at least `minTasks` and at most
    // `maxTasks`, can be bound to cores of their own (within `mask` when given) for `when` (0
    // against the CPUs in use in the current range, 1 regardless of use). Combinations of the
    // candidate cores are handed to the CPU manager's binding test as masks; the cores of every
    // combination that binds a task leave the search, whose only lasting mark is the cores'
    // `tasksRunningAcc`. A failed search falls back to plain CPU binding when the request allows
    // it. Appends one new usage per bound task to `usages` and answers their count; on failure
    // stores the reason, writes the tasks reached into `tasksMet`, releases the usages it
    // appended and answers 0.
    virtual int check_usage(const PCoreReq& req, const int& minTasks, const int& maxTasks, Vector<CpuUsage*>& usages,
                            const BitArray* mask, const int& when, int& tasksMet) const;
    // For every core with at least `cpusPerCore` usable CPUs (free in the current range unless
    // `when` is 1), its `cpusPerCore` lowest usable CPUs; empty when `cpusPerCore` is 0.
    BitArray getCpusPerPCoreMask(const int& cpusPerCore, const int& when) const;
};

class cmPCore : public GnPCore {
public:
    cmPCore() = default;
    ~cmPCore() override = default;
    // A new core for the library's allocator hook.
    static GnPCore* allocPCore();

    // Whether the usage shares a CPU with the core (never for a null usage).
    bool touchedBy(const CpuUsage* usage) const;

    // The core's share of the manager's operations of the same names; the per-usage ones change
    // the core only when the usage touches it.
    void initializeRequirementsOnResources();
    void increaseRequirementsOnResources(CpuUsage* usage, const PCoreReq& req);
    void decreaseRequirementsOnResources(CpuUsage* usage, const PCoreReq& req);
    void decreaseVirtualResourcesByRequirements();
    void increaseVirtualResourcesByRequirements();
    void decreaseRealResourcesByRequirements();
    void increaseRealResourcesByRequirements();
    void decreaseRealResources(CpuUsage* usage, const PCoreReq& req);
    void increaseRealResources(CpuUsage* usage, const PCoreReq& req);
    void initializeVirtualResources(const VirtualSpaces::SpaceCopy& copy);

    // "Tasks Running = <real tasks>" on a cluster that schedules by "ConsumableCpus", else the
    // CPUs of the core in use now, in the bit set's text form.
    operator string() const override;
};

#endif
