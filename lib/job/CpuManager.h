#ifndef GANTREL_JOB_CPUMANAGER_H
#define GANTREL_JOB_CPUMANAGER_H

// CpuManager: a machine's logical CPUs that tasks may be bound to (`availableCpus`, CPU i = bit
// i) and the CPUs in use now, in each virtual space and staged for the step being placed
// (`usedCpus`). The machine owns its manager.
//
// Decoders make managers through `allocate()`, which calls the allocator registered with
// `registerAlloc` (a program's own subclass), else makes a CpuManager. The type code is shared
// with McmManager, so managers are never made from the context factory: the machine's entry
// says which one follows.
//
// Stream form (a context of sub-type 123): the available CPUs and the CPUs in use now, each as
// its field id followed by the bit set's own form.

#include "job/ModelCodes.h"
#include "job/ResourceAmount.h"
#include "model/Context.h"
#include "util/BitArray.h"

class GnMachine;

class CpuManager : public Context {
public:
    enum : GN_Specification {
        SPEC_AVAILABLE_CPUS = SPEC_CPU_RECORDS_FIRST,
        SPEC_USED_CPUS,
    };
    typedef CpuManager* (*alloc_t)();

    CpuManager() = default;
    ~CpuManager() override = default;

    GN_Type sub_type() const override { return GN_CPU_MANAGER; }
    using Context::fetch;
    Element* fetch(const char* name) override { return Context::fetch(name); }
    int encode(GnStream& s) override;
    int decode(GN_Specification id, GnStream& s) override;

    // Copies, so that callers may work on them without the machine's lock held for writing.
    BitArray availCpusBArray() const { return availableCpus; }
    ResourceAmountDiscrete usedCpusBArray() const { return usedCpus; }
    int cpuCount() const { return availableCpus.size(); }
    // The machine's CPUs 0..n-1, all available.
    void setCpuCount(int n) { availableCpus = BitArray(n, 1); }

    GnMachine* machine() const { return _machine; }
    void setMachine(GnMachine* m) { _machine = m; }

    // "CPUs available(<set>) used(<set>)"
    virtual operator string() const;

    static void registerAlloc(alloc_t fn);
    static CpuManager* allocate();

    BitArray availableCpus;
    ResourceAmountDiscrete usedCpus;

private:
    GnMachine* _machine = nullptr;
};

#endif
