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
// around the count; callers hold `lock` as the machine-group work says.

#include <cstdint>
#include <functional>
#include <vector>

#include "cm/cmMachine.h"
#include "thread/Semaphore.h"
#include "util/BitArray.h"
#include "util/Hashtable.h"
#include "util/string.h"

class Machine_Allocation;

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
    // Marks a member pending until its next regrouping. Filled by the machine-group work.
    void setPending(cmMachine* m);
    // The members in the table's bucket order: the first one (it then stands after it), then
    // each next one; null at the end.
    cmMachine* getFirstMachine(MachineTable::iterator& it);
    cmMachine* getNextMachine(MachineTable::iterator& it);

    string name;
    int number;
    Semaphore lock;
    BitArray members;
    BitArray pending;
    MachineTable machines;
    int countAll;
    int countExclusive;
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
    std::vector<Machine_Allocation*> sampleMachAllocs;
    std::vector<int> sampleRcs;
    int free_machine_slots;

private:
    // Run by the release of the last reference only.
    ~cmMachineGroup();
};

#endif
