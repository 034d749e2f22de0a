#ifndef GANTREL_CM_MACHINE_ALLOCATION_H
#define GANTREL_CM_MACHINE_ALLOCATION_H

// Machine_Allocation: the tentative use of one machine by the step being scheduled: the machine,
// the tasks of the step it runs (`runs`; for a step placed by nodes, the node instances), the
// most it could still take (`free_slots`), the adapter allocation records of the machine's
// adapters that the step uses, and the CPU sets chosen for the step's tasks by the
// processor-affinity check with the instances it found room for and its preference level.
//
// Ownership: the allocation owns its adapter records (keyed by adapter object, hashed by the
// adapter's name) and holds one reference on every CPU usage it lists. It is reference counted
// with labels: each list or record that keeps it holds one reference, and the release of the
// last one destroys it; a release below zero aborts the process. A machine group keeps its
// sample allocations as CountedRecords (cm/model/CountedRecord.h).
//
// `lock` guards `ref_count` only. The other fields are changed by the code that checks or places
// the step, which holds the step's and the machine's locks.

#include <cstdint>
#include <vector>

#include "cm/model/CountedRecord.h"
#include "job/GnAdapter_Allocation.h"
#include "thread/Semaphore.h"

class CpuUsage;
class GnAdapter;
class Node;
class cmMachine;

class Machine_Allocation final : public CountedRecord {
public:
    typedef std::vector<CpuUsage*> CpuUsages;

    Machine_Allocation();
    Machine_Allocation(const Machine_Allocation&) = delete;
    // Copies machine, runs, rset_instances, pref_level and the CPU usages: a reference (null
    // label) is taken on each of the source's, then each one held before is released. free_slots,
    // the adapter records, the lock and the count stay.
    Machine_Allocation& operator=(const Machine_Allocation& o);

    // The count after the change, traced under the reference category.
    int get_ref(const char* label) override;
    int rel_ref(const char* label) override;
    int display_ref() override;

    // Takes a reference (null label) on each usage of [first, last), puts the range in front of
    // the usages held, in its order, and sets rset_instances and pref_level.
    void addUsages(CpuUsages::const_iterator first, CpuUsages::const_iterator last, int& instances, int& preference);
    // Keeps the first `runs` usages, releasing the ones it drops.
    void scrubUsages();
    // The adapter's record, made by the library on first use and kept for the adapter object;
    // a null record is kept as it came.
    GnAdapter_Allocation* getAdapterAllocation(GnAdapter& adapter);
    // Deletes every record; the table keeps its buckets.
    void clearAdpAllocations();
    // Exchanges the adapter table with another one whole, then points every record at the table
    // that holds it now.
    void swapAdpAllocations(AdapterAllocationTable& other);
    // The allocation's report, replacing what `out` held, every line starting with `indent`:
    // the machine with its runs, the number of adapter records, then each record (table order)
    // indented by two tabs more. The node is not used.
    string& format(string& out, Node& node, string& indent);

    cmMachine* machine = nullptr;  // not owned
    int32_t free_slots = 0;
    int32_t runs = 1;
    int32_t pref_level = 0;
    AdapterAllocationTable adapter_allocations;
    CpuUsages cpu_usages;
    int32_t rset_instances = 0;
    Semaphore lock;
    int32_t ref_count = 0;

private:
    // Releases the usages, then deletes the adapter records. Run by the last rel_ref only.
    ~Machine_Allocation();
    // Points every record of the table at it.
    static void ownRecords(AdapterAllocationTable& table);
};

#endif
