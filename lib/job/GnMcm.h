#ifndef GANTREL_JOB_GNMCM_H
#define GANTREL_JOB_GNMCM_H

// GnMcm: one multi-chip module of a machine: its id (also its position in the machine's module
// list), its CPUs, the aggregate adapters attached to it and the count of tasks running on it
// (used sense, real and per virtual space, with the staged requirement).
//
// The adapters belong to the machine's adapter list; the module keeps their names, which
// travel, and the machine links the adapters again after decoding (`linkAdapters`).
//
// Decoders make modules through `allocate()` (the allocator registered with `registerAlloc`,
// else a GnMcm). Stream form (a context of sub-type 125): the id, the CPUs (field id then the
// bit set's form), the adapter names (an array of strings) and the real task count.

#include <list>

#include "job/ModelCodes.h"
#include "job/ResourceAmount.h"
#include "model/Context.h"
#include "util/BitArray.h"
#include "util/Vector.h"

class GnAggregateAdapter;
class GnMachine;

class GnMcm : public Context {
public:
    enum : GN_Specification {
        SPEC_MCM_ID = SPEC_CPU_RECORDS_FIRST + 10,
        SPEC_MCM_CPUS,
        SPEC_MCM_ADAPTERS,
        SPEC_MCM_TASKS,
    };
    typedef GnMcm* (*alloc_t)();

    GnMcm() : tasksRunning(AMOUNT_USED), _adapter_names(0, 5) {}
    ~GnMcm() override = default;

    GN_Type sub_type() const override { return GN_MCM; }
    using Context::fetch;
    Element* fetch(const char* name) override { return Context::fetch(name); }
    Element* fetch(GN_Specification id) override;
    int insert(GN_Specification id, Element* e) override;
    int encode(GnStream& s) override;
    int decode(GN_Specification id, GnStream& s) override;

    int mcmId() const { return _id; }
    void mcmId(int id) { _id = id; }
    BitArray& cpus() { return _cpus; }
    const BitArray& cpus() const { return _cpus; }

    const std::list<GnAggregateAdapter*>& adapters() const { return _adapters; }
    const Vector<string>& adapterNames() const { return _adapter_names; }
    // Attaches an adapter of the machine (and records its name).
    void addAdapter(GnAggregateAdapter* a);
    // Finds the named adapters among the given ones; names without an adapter are kept.
    void linkAdapters(const std::list<GnAggregateAdapter*>& machineAdapters);

    GnMachine* machine() const { return _machine; }
    void setMachine(GnMachine* m) { _machine = m; }

    // Modules order by id, then by their CPU sets' texts.
    bool operator<(const GnMcm& o) const;

    using Context::to_string;
    // The module's text form (operator string) into out.
    string& to_string(string& out, int detail);
    // "MCM <id>: CPUs(<set>) Tasks(<real>) Adapters(<names>)"
    virtual operator string() const;

    static void registerAlloc(alloc_t fn);
    static GnMcm* allocate();

    ResourceAmount<int> tasksRunning;

private:
    int _id = 0;
    BitArray _cpus;
    std::list<GnAggregateAdapter*> _adapters;
    Vector<string> _adapter_names;
    GnMachine* _machine = nullptr;
};

#endif
