#ifndef GANTREL_CM_CMMCMMANAGER_H
#define GANTREL_CM_CMMCMMANAGER_H

// cmMcmManager: the central manager's multi-chip-module manager of a machine, and cmMcm, its
// module. Registered with the library so that every module manager and module it makes for a
// machine are these classes.
//
// Each module counts the tasks running on it (`tasksRunning`, used sense), now and in every
// virtual space, in the two phases of every scheduling counter: a step's CPU usages are staged
// as the module's requirement, then applied to the spaces of the current range or to the real
// amount. A usage concerns a module when they share a CPU; one usage is one task, so it counts
// by exactly one on every module it concerns, and a null usage concerns none. The manager's
// operations walk the modules in id order and call the same-named operation of each module.
//
// No lock of its own: the callers hold the machine's lock when they change it.

#include <list>
#include <vector>

#include "job/GnMcm.h"
#include "job/McmManager.h"
#include "job/RSetReq.h"
#include "util/SimpleVector.h"
#include "util/Vector.h"
#include "util/string.h"

class CpuUsage;
class GnAggregateAdapter;
class RSetUsage;
class cmMcm;

class cmMcmManager : public McmManager {
public:
    cmMcmManager() = default;
    ~cmMcmManager() override = default;
    // A new manager for the library's allocator hook.
    static McmManager* allocMcmMgr();

    // Staging: every requirement cleared; one task staged onto, or taken off, every module the
    // usage concerns.
    void initializeRequirementsOnResources();
    void increaseRequirementsOnResources(CpuUsage* usage);
    void decreaseRequirementsOnResources(CpuUsage* usage);
    // The staged requirements applied through the task counters' own operations.
    void decreaseVirtualResourcesByRequirements();
    void increaseVirtualResourcesByRequirements();
    void decreaseRealResourcesByRequirements();
    void increaseRealResourcesByRequirements();

    // Step accounting: one task more (decrease of resources) or less on every module the usage
    // concerns, now and in every space to the end of the current range.
    void decreaseRealResources(CpuUsage* usage);
    void increaseRealResources(CpuUsage* usage);

    // A space new or moved to position p starts from its predecessor, V0 from the real amount.
    void initializeVirtualResources(int p);

    // The CPUs of the modules of the ids [first, last), in a set as wide as the machine's CPUs;
    // ids without a module are passed over.
    void mcmsCpuArray(std::vector<int>::const_iterator first, std::vector<int>::const_iterator last,
                      BitArray& cpus) const;
    // The adapters of the modules of the ids [first, last), module by module in each module's
    // order (an adapter of two of them is listed twice); `adapters` is emptied first.
    void mcmsAdpList(std::vector<int>::const_iterator first, std::vector<int>::const_iterator last,
                     std::list<GnAggregateAdapter*>& adapters) const;

    // The module affinity search for `minTasks` to `maxTasks` tasks of the module request `req`
    // of the step's resource-set request `rset` (whose core request it reads) for `when` (0
    // against the current use, building usages; 1 regardless of use, building none). Tasks are
    // placed on one module at a time; a preferred affinity goes on to combinations of modules and
    // is relaxed stage by stage. Appends one RSet usage per placed task to `usages`, writes the
    // tasks placed into `tasksPlaced` and the preference level into `pref_level`, and answers 0
    // placed (or only a preference missed), -1 short, -2 no CPU free, 1 try the next fabric. The
    // module pointer is not used.
    virtual int check_usage(const RSetReq& rset, McmReq& req, const int& minTasks, const int& maxTasks,
                            SimpleVector<RSetUsage*>& usages, cmMcm* only, const int& when, int& tasksPlaced,
                            int& pref_level) const;

    // The parts of the search, on the tables of one call (indexed by module id).
    struct SearchTables {
        std::vector<int> tasks;                  // tasks each module can still take
        std::vector<Vector<CpuUsage*> > usages;  // each module's prepared CPU usages
        std::vector<int> adapters;               // adapter slots each module can still give
    };
    // The working state of one search: the request with its affinity options as the current stage
    // has them, what the CPU checks need, and the CPUs handed out so far.
    struct SearchState {
        McmReq working;
        const PCoreReq* pcore = nullptr;
        bool consumable = false;
        BitArray used;
    };
    void createSingleMcmUsages(SearchTables& tables, const McmReq& req, const SearchState& st, const int& maxTasks,
                               const int& when) const;
    int checkSingleMcmUsages(const SearchTables& tables, const std::vector<int>& combination,
                             const McmReq& working) const;
    int check_createMultiMcmsUsages(Vector<CpuUsage*>& spanning, const SearchState& st,
                                    const std::vector<int>& combination, const int& maxTasks, const int& when) const;
    void collectMcmUsages(SimpleVector<RSetUsage*>& usages, SearchTables& tables, Vector<CpuUsage*>& spanning,
                          SearchState& st, const std::vector<int>& combination, int& found, const int& when) const;
    int getNextSingleMcmCombination(const std::vector<int>& candidates, std::vector<int>& combination) const;
    int getNextMultiMcmCombination(std::vector<int>& candidates, std::vector<int>& combination) const;
    void deleteSingleMcmUsages(SearchTables& tables) const;
    string determineLackingResource(const McmReq& req, const SearchTables& tables) const;

private:
    // The per-module CPU check on `mask` (at least one task, at most `maxTasks`): the CPU manager
    // without core affinity, else the core search when cores can be told apart.
    int cpuCheck(const SearchState& st, const BitArray& mask, const int& maxTasks, Vector<CpuUsage*>& out,
                 const int& when) const;
};

class cmMcm : public GnMcm {
public:
    cmMcm() = default;
    ~cmMcm() override = default;
    // A new module for the library's allocator hook.
    static GnMcm* allocMcm();

    // Whether the usage shares a CPU with the module (never for a null usage).
    bool concernedBy(const CpuUsage* usage) const;

    // The module's share of the manager's operations of the same names; the per-usage ones
    // change the module only when the usage concerns it.
    void initializeRequirementsOnResources();
    void increaseRequirementsOnResources(CpuUsage* usage);
    void decreaseRequirementsOnResources(CpuUsage* usage);
    void decreaseVirtualResourcesByRequirements();
    void increaseVirtualResourcesByRequirements();
    void decreaseRealResourcesByRequirements();
    void increaseRealResourcesByRequirements();
    void decreaseRealResources(CpuUsage* usage);
    void increaseRealResources(CpuUsage* usage);
    void initializeVirtualResources(const VirtualSpaces::SpaceCopy& copy);

    // "Tasks Running = <real tasks>" on a cluster that schedules by "ConsumableCpus", else the
    // CPUs of the module in use now, in the bit set's text form.
    operator string() const override;
};

#endif
