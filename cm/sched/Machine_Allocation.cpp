/*
 * Manages what a tentative placement holds on a machine: counted references on CPU usages and
 * owned adapter records. addUsages() puts new usages in front and scrubUsages() trims from the
 * back, so the latest choice survives a trim. Adapter records are made on demand, stay in the
 * table until they are cleared, and move between allocations only as a whole table.
 */
#include "cm/sched/Machine_Allocation.h"

#include "cm/sched/RecordRef.h"
#include "cm/model/cmMachine.h"
#include "job/CpuUsage.h"
#include "job/GnAdapter.h"

// The count starts at 0, so whoever creates an allocation must take the first reference; a release
// before that would reach -1 and abort.
Machine_Allocation::Machine_Allocation() : adapter_allocations(19), lock(1, 0) {}

Machine_Allocation::~Machine_Allocation() {
    for (CpuUsage* u : cpu_usages)
        if (u) u->rel_ref(nullptr);
    clearAdpAllocations();
}

Machine_Allocation& Machine_Allocation::operator=(const Machine_Allocation& o) {
    if (this == &o) return *this;
    machine = o.machine;
    runs = o.runs;
    rset_instances = o.rset_instances;
    pref_level = o.pref_level;
    // The source's references are taken before the old ones are released, so a usage that is in
    // both lists cannot drop to zero in between.
    for (CpuUsage* u : o.cpu_usages)
        if (u) u->get_ref(nullptr);
    for (CpuUsage* u : cpu_usages)
        if (u) u->rel_ref(nullptr);
    cpu_usages = o.cpu_usages;
    return *this;
}

int Machine_Allocation::get_ref(const char* label) {
    return change_record_ref(lock, ref_count, 1, this, "Machine_Allocation", label);
}

int Machine_Allocation::rel_ref(const char* label) {
    int n = change_record_ref(lock, ref_count, -1, this, "Machine_Allocation", label);
    // After the delete no member may be touched; the answer comes from the local copy.
    if (n == 0) delete this;
    return n;
}

int Machine_Allocation::display_ref() { return ref_count; }

void Machine_Allocation::addUsages(CpuUsages::const_iterator first, CpuUsages::const_iterator last, int& instances,
                                   int& preference) {
    for (CpuUsages::const_iterator it = first; it != last; ++it)
        if (*it) (*it)->get_ref(nullptr);
    // Holding [A] and adding [B, C] gives [B, C, A]; with runs at 2, scrubUsages() then releases
    // A.
    cpu_usages.insert(cpu_usages.begin(), first, last);
    rset_instances = instances;
    pref_level = preference;
}

void Machine_Allocation::scrubUsages() {
    while (static_cast<int64_t>(cpu_usages.size()) > runs) {
        CpuUsage* u = cpu_usages.back();
        cpu_usages.pop_back();
        if (u) u->rel_ref(nullptr);
    }
}

GnAdapter_Allocation* Machine_Allocation::getAdapterAllocation(GnAdapter& adapter) {
    // The test is on the slot, not on the record in it, so a stored null counts as found and is
    // not created again.
    if (GnAdapter_Allocation** found = adapter_allocations.find(&adapter)) return *found;
    GnAdapter_Allocation* record = GnAdapter_Allocation::createAdapterAllocation(adapter, adapter_allocations);
    try {
        adapter_allocations.insert(&adapter, record);
    } catch (...) {
        // The table does not own the record until the insert succeeds, so a failed insert must
        // free it here.
        delete record;
        throw;
    }
    return record;
}

void Machine_Allocation::clearAdpAllocations() {
    for (AdapterAllocationTable::iterator it = adapter_allocations.begin(); it != adapter_allocations.end(); ++it)
        delete *it;
    adapter_allocations.clear();
}

void Machine_Allocation::swapAdpAllocations(AdapterAllocationTable& other) {
    adapter_allocations.swap(other);
    // Records keep a pointer to their table object, and the swap moves only the contents; without
    // this step they would still point at the other allocation's table.
    ownRecords(adapter_allocations);
    ownRecords(other);
}

void Machine_Allocation::ownRecords(AdapterAllocationTable& table) {
    for (AdapterAllocationTable::iterator it = table.begin(); it != table.end(); ++it)
        if (*it) (*it)->setTable(&table);
}

string& Machine_Allocation::format(string& out, Node&, string& indent) {
    out = indent + ">>> " + (machine ? machine->name() : string()) + "\truns " + runs +
          " num_tasks(Note: for by_node step, this means num_nodeInstance.)\n";
    out += indent + "\t Adapter Allocations number = " + static_cast<int>(adapter_allocations.size()) + "\n";
    string inner = indent + "\t\t";
    for (AdapterAllocationTable::iterator it = adapter_allocations.begin(); it != adapter_allocations.end(); ++it) {
        if (*it == nullptr) continue;
        string text;
        out += (*it)->format(text, inner);
        out += "\n";
    }
    return out;
}
