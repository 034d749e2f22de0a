#ifndef GANTREL_JOB_GNADAPTER_ALLOCATION_H
#define GANTREL_JOB_GNADAPTER_ALLOCATION_H

// GnAdapter_Allocation: the part of a machine allocation that lies on one adapter. It is made
// for the table that will hold it (an allocation's adapter table, keyed by adapter) and remembers
// that table; when allocations swap their tables the holder rewrites it. It counts the step's
// adapter requirements that the adapter satisfied.

#include "util/Hashtable.h"
#include "util/string.h"

class GnAdapter;
class GnAdapter_Allocation;

typedef Hashtable<GnAdapter*, GnAdapter_Allocation*, hashfunction<GnAdapter*>, std::equal_to<GnAdapter*>>
    AdapterAllocationTable;

class GnAdapter_Allocation {
public:
    virtual ~GnAdapter_Allocation() {}

    static GnAdapter_Allocation* createAdapterAllocation(GnAdapter& adapter, AdapterAllocationTable& table);

    GnAdapter& adapter() const { return _adapter; }
    AdapterAllocationTable* table() const { return _table; }
    void setTable(AdapterAllocationTable* t) { _table = t; }

    int satisfiedReqs() const { return _satisfied; }
    void addSatisfiedReqs(int n) { _satisfied += n; }
    void clearSatisfiedReqs() { _satisfied = 0; }

    // "<indent>Adapter <name>: <n> requirement(s) satisfied" into out, which is returned.
    virtual string& format(string& out, string& indent);

protected:
    GnAdapter_Allocation(GnAdapter& adapter, AdapterAllocationTable& table) : _adapter(adapter), _table(&table) {}

private:
    GnAdapter& _adapter;
    AdapterAllocationTable* _table;
    int _satisfied = 0;
};

#endif
