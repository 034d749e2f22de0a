#ifndef GANTREL_CM_CMMACHINEGROUP_H
#define GANTREL_CM_CMMACHINEGROUP_H

// cmMachineGroup: execution machines whose scheduling-relevant attributes are identical, so that
// a result worked out for one member can serve the others. A member whose attributes may have
// changed since the group last confirmed it is marked pending.
//
// Members are kept three ways that agree: a bit per machine number in `members`, the machine
// under its number in `machines`, and the machine's `machine_group` link. The group is
// reference counted (each member holds one reference through its link) and is destroyed by the
// release of its last reference. Its operations take no lock of their own except `ref_lock`
// around the count and the name (init renames a group that former members may still be
// releasing). Callers hold `lock` around addMachine, delMachine, setPending, unsetPending and
// isIn, which reads the member bits (a group being founded, not yet listed, excepted); canGroup
// reads the snapshot that only init changes and takes no lock. The two member counts are atomic
// so that canGroup's line may show them while a member joins or leaves under `lock`.

#include <atomic>
#include <cstdint>
#include <functional>
#include <vector>

#include "cm/model/cmMachine.h"
#include "thread/Semaphore.h"
#include "util/BitArray.h"
#include "util/Hashtable.h"
#include "util/string.h"

class CountedRecord;

class cmMachineGroup final {
public:
    typedef Hashtable<int, cmMachine*, hashfunction<int>, std::equal_to<int> > MachineTable;

    cmMachineGroup();
    cmMachineGroup(const cmMachineGroup&) = delete;
    cmMachineGroup& operator=(const cmMachineGroup&) = delete;

    // The count after the change; traced under the reference category. A release below zero
    // aborts the process; a release to zero destroys the group.
    virtual int get_ref(const char* label);
    virtual int rel_ref(const char* label);
    virtual int display_ref() { return ref_count; }

    // Whether the machine's number is set in the pending and in the member bit arrays.
    bool isPending(cmMachine* m) const;
    bool isGrouped(cmMachine* m) const;
    // Names and numbers the group and takes the founding machine's attributes and summaries
    // (the machine builds new summaries when next asked); the machine is not added. The group
    // must have no members.
    void init(cmMachine& m);
    // Membership. Adding a member or removing a non-member changes and logs nothing. A member
    // holds a reference on the group through its link, the group one on each member.
    void addMachine(cmMachine* m);
    void delMachine(cmMachine* m);
    // Whether a machine without a group may join: the dynamic, static and configuration tests.
    bool canGroup(cmMachine* m);
    // Whether a member still belongs: membership, then the dynamic and static tests. Changed
    // enforcement flags keep a member in its group.
    bool isIn(cmMachine* m);
    // Set and clear a member's pending mark; the machine must be a member.
    void setPending(cmMachine* m);
    void unsetPending(cmMachine* m);
    // The members in the table's bucket order: the first one (it then stands after it), then
    // each next one; null at the end.
    cmMachine* getFirstMachine(MachineTable::iterator& it);
    cmMachine* getNextMachine(MachineTable::iterator& it);

    // Frees the six summaries, sets pcore_sibling_count to -1 and empties start_expr.
    void cleanAllSummary();
    // The group's summaries; each must be present (from init until the next cleanAllSummary).
    const ResourceListSummary_t& getResourceListSummary() const;
    const AdapterSummary_t& getAdapterSummary() const;
    const McmMgrSummary_t& getMcmMgrSummary() const;
    const FeatureListSummary_t& getFeatureListSummary() const;
    const PoolListSummary_t& getPoolListSummary() const;
    const RunclassSummary_t& getRunclassSummary() const;

    // The grouping tests: whether the machine matches the group's snapshot in its enforcement
    // flags (only while the cluster enforces consumable resources through KWG), in its fixed
    // attributes and summaries, and in its run-policy maxima, run classes and adapters. Each
    // stops at the first difference and logs it. None changes the group.
    bool isGroupable_config(cmMachine* m);
    bool isGroupable_static(cmMachine* m);
    bool isGroupable_dynamic(cmMachine* m);

    string name;
    int number;
    Semaphore lock;
    BitArray members;
    BitArray pending;
    // Set for the members counted in countExclusive when they joined, so that a member whose mode
    // changed before it leaves takes back what it added.
    BitArray counted_exclusive;
    MachineTable machines;
    std::atomic<int> countAll;
    std::atomic<int> countExclusive;
    Semaphore ref_lock;
    int ref_count;
    int enforceResources;
    int enforceCpu;
    int enforceMemory;
    int enforceVMemory;
    int enforceLargePageMemory;
    int rset_support_type;
    string architecture;
    int cpus;
    int custom_metric;
    double machine_speed;
    int master_node_exclusive;
    string opsys;
    int64_t real_memory;
    int state_avail;
    int64_t large_page_size;
    int64_t large_page_count;
    int64_t total_real_memory;
    int smt_state;
    string level;
    string machine_mode;
    int max_tasks_per_machine;
    int dstg_max_tasks_per_machine;
    string start_expr;
    int pcore_sibling_count;
    MachineSummaries summaries;
    std::vector<CountedRecord*> sampleMachAllocs;  // Machine_Allocation records; one reference each
    std::vector<int> sampleRcs;
    int free_machine_slots;

private:
    // Run by the release of the last reference only.
    ~cmMachineGroup();
};

#endif
