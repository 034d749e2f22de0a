/*
 * Makes adapter allocations for callers outside the class, whose constructor is protected, and
 * formats one as a single line that replaces whatever out held.
 */
#include "job/GnAdapter_Allocation.h"

#include "job/GnAdapter.h"

GnAdapter_Allocation* GnAdapter_Allocation::createAdapterAllocation(GnAdapter& adapter, AdapterAllocationTable& table) {
    return new GnAdapter_Allocation(adapter, table);
}

string& GnAdapter_Allocation::format(string& out, string& indent) {
    out = indent;
    out += "Adapter ";
    out += _adapter.adapterName();
    out += ": ";
    out += _satisfied;
    out += " requirement(s) satisfied";
    return out;
}
