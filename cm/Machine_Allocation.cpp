/*
 * Manages what an allocation holds on one machine: counted references to CPU usages and a table of
 * adapter records that it owns outright. Usages gain a reference on entering the list and lose it
 * on leaving. Adapter records are made on first request and deleted with the allocation. The
 * allocation itself is counted under its lock and deletes itself at zero.
 */
#include "cm/Machine_Allocation.h"

#include <cstdio>
#include <cstdlib>

#include "job/CpuUsage.h"
#include "job/GnAdapter.h"
#include "log/dprintf.h"
#include "model/Context.h"

namespace {

// The allocation's address as the reference lines show it.
void trace(const Machine_Allocation* a, const char* kind, int count, const char* label, bool increment) {
    if (!dprintf_flag_is_set(D_REFCOUNT)) return;
    char address[32];
    snprintf(address, sizeof address, "%p", static_cast<const void*>(a));
    trace_reference(D_REFCOUNT, kind, address, count, label, increment);
}

}  // namespace

Machine_Allocation::Machine_Allocation() : adapter_allocations(19), lock(1, 0) {}

Machine_Allocation::~Machine_Allocation() {
    for (CpuUsage* u : cpu_usages)
        if (u) u->rel_ref(nullptr);
    clearAdpAllocations();
}

// Adapter records and the reference count are not copied; both stay with their own object.
Machine_Allocation& Machine_Allocation::operator=(const Machine_Allocation& o) {
    if (this == &o) return *this;
    machine = o.machine;
    runs = o.runs;
    rset_instances = o.rset_instances;
    pref_level = o.pref_level;
    // The new references are taken before the old ones go, so a usage in both lists cannot drop to
    // zero in between.
    for (CpuUsage* u : o.cpu_usages)
        if (u) u->get_ref(nullptr);
    for (CpuUsage* u : cpu_usages)
        if (u) u->rel_ref(nullptr);
    cpu_usages = o.cpu_usages;
    return *this;
}

int Machine_Allocation::get_ref(const char* label) {
    lock.p();
    int n = ++ref_count;
    lock.v();
    trace(this, "+REF(Machine_Allocation)", n, label, true);
    return n;
}

int Machine_Allocation::rel_ref(const char* label) {
    lock.p();
    // The local copy stays valid after the unlock and after the delete, when the member may no
    // longer be read.
    int n = --ref_count;
    lock.v();
    trace(this, "-REF(Machine_Allocation)", n, label, false);
    if (n < 0) abort();
    if (n == 0) delete this;
    return n;
}

int Machine_Allocation::display_ref() { return ref_count; }

void Machine_Allocation::addUsages(CpuUsages::const_iterator first, CpuUsages::const_iterator last, int& instances,
                                   int& preference) {
    for (CpuUsages::const_iterator it = first; it != last; ++it)
        if (*it) (*it)->get_ref(nullptr);
    // New usages go in front, and scrubUsages trims from the back, so the earlier ones go first:
    // with runs 2, adding C to A, B gives C, A, B, and B is dropped.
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
    // One record per adapter, keyed by the adapter's address; later calls return the same record.
    if (GnAdapter_Allocation** found = adapter_allocations.find(&adapter)) return *found;
    GnAdapter_Allocation* record = GnAdapter_Allocation::createAdapterAllocation(adapter, adapter_allocations);
    try {
        adapter_allocations.insert(&adapter, record);
    } catch (...) {
        // Until the insert succeeds nothing else here would delete the record.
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
    // Each record points to the table that holds it, so after the swap both sides are pointed at
    // their new table.
    ownRecords(adapter_allocations);
    ownRecords(other);
}

void Machine_Allocation::ownRecords(AdapterAllocationTable& table) {
    for (AdapterAllocationTable::iterator it = table.begin(); it != table.end(); ++it)
        if (*it) (*it)->setTable(&table);
}
