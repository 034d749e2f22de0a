#ifndef GANTREL_CM_CMCPUMANAGER_H
#define GANTREL_CM_CMCPUMANAGER_H

// cmCpuManager: the central manager's CPU manager of a machine. Registered with the library so
// that every CPU manager it makes for a machine is this class.
//
// It keeps which CPUs are bound to tasks, now (`usedCpus.realAmount`) and in every virtual space
// (`usedCpus.virtualAmounts`, by slot), in the two phases of every scheduling counter: a step's
// CPU usages are staged into `usedCpus.requirement`, then applied to the spaces of the current
// range or to the real state. A decrease of resources means that CPUs become used (bits set),
// an increase that they become free (bits cleared). The operations that name no positions apply
// to the table's current range; the real ones also reach every position from 0 to the end of
// the current range. A null usage changes nothing.
//
// It also answers the CPU binding test of a step: how many tasks can each get CPUs of their own
// (`check_usage`), and whether staged usages still fit beside what is in use
// (`test_schedule_with_requirements`).
//
// No lock of its own: the callers hold the machine's lock when they change it.

#include "job/CpuManager.h"
#include "util/Vector.h"

class CpuUsage;
class GnMachine;

class cmCpuManager : public CpuManager {
public:
    // Clears the real set and the sets of the slots 0 to the table's space count - 1.
    cmCpuManager();
    ~cmCpuManager() override;
    // A new manager for the library's allocator hook.
    static CpuManager* allocCpuMgr();

    // Staging: the staged set emptied, a usage's CPUs added to it or taken out of it.
    void initializeRequirementsOnResources();
    void increaseRequirementsOnResources(CpuUsage* usage);
    void decreaseRequirementsOnResources(CpuUsage* usage);
    // The staged set applied to the spaces of the current range: used, or free again.
    void decreaseVirtualResourcesByRequirements();
    void increaseVirtualResourcesByRequirements();
    // The staged set applied to the real set and the spaces from now to the end of the range.
    void decreaseRealResourcesByRequirements();
    void increaseRealResourcesByRequirements();

    // Step accounting: one task's CPUs taken, or given back (then remembered as the last freed),
    // in the real set and the spaces from now to the end of the range. A usage wider than the
    // real set grows the real, per-slot and staged sets first.
    void decreaseRealResources(CpuUsage* usage);
    void increaseRealResources(CpuUsage* usage);

    // A space new or moved to position p starts from its predecessor's set, V0 from the real one.
    void initializeVirtualResources(int p);

    // The CPU binding test: how many tasks of `cpusPerTask` CPUs each, at least `minTasks` and
    // at most `maxTasks`, can be bound on the machine (within `mask` when given) for `when`
    // (0 against the CPUs in use in the current range, 1 regardless of use, any other value no
    // task); appends one new usage per bound task to `usages`, which holds its reference. A
    // shortfall without a mask stores reason 815 and answers 0; with a mask it answers the short
    // count and stores nothing. A failing call appends nothing.
    virtual int check_usage(const int& cpusPerTask, const int& minTasks, const int& maxTasks, Vector<CpuUsage*>& usages,
                            const BitArray* mask, const int& when) const;

    // True when neither the staged CPUs nor the usage's are in use in a space of the current
    // range and the usage shares no CPU with the staged ones.
    bool test_schedule_with_requirements(CpuUsage* usage);

    // The text form of a core or module of a machine that runs `tasks` tasks on `cpus`:
    // "Tasks Running = <tasks>" on a cluster that schedules by "ConsumableCpus", else those of
    // `cpus` that the machine's CPU manager has in use now.
    static string useText(const GnMachine* machine, const BitArray& cpus, int tasks);

    // The highest CPU of the usage given back last, -1 until one with a CPU is given back. The
    // over-subscription walk of check_usage starts after it.
    int lastFreedCpu = -1;

private:
    // The CPUs in use in any space of the current range.
    BitArray usedInRange() const;
    // Makes the real, per-slot and staged sets at least `width` CPUs wide.
    void grow(int width);
};

#endif
