#ifndef GANTREL_JOB_PCOREMANAGER_H
#define GANTREL_JOB_PCOREMANAGER_H

// PCoreManager: a machine's processor cores in list order, owned by the manager (one reference
// each). A copy holds copies of the cores (made with `GnPCore::allocate()`), not the same ones.
//
// Decoders make managers through `allocate()` and cores through `GnPCore::allocate()`; a list
// read into a manager that has cores reads its first records into them (`decode`).
// Stream form (a context of sub-type 153): the cores as a record list.

#include <cstdint>

#include "job/GnPCore.h"
#include "job/ModelCodes.h"
#include "model/Context.h"
#include "util/SimpleVector.h"

class GnMachine;

class PCoreManager : public Context {
public:
    enum : GN_Specification { SPEC_PCORE_LIST = SPEC_CPU_RECORDS_FIRST + 20 };
    typedef PCoreManager* (*alloc_t)();

    PCoreManager() = default;
    PCoreManager(const PCoreManager& o);
    PCoreManager& operator=(const PCoreManager& o);
    ~PCoreManager() override;

    GN_Type sub_type() const override { return GN_PCORE_MANAGER; }
    int encode(GnStream& s) override;
    int decode(GN_Specification id, GnStream& s) override;

    // Takes one reference on the core and appends it.
    void addCore(GnPCore* c);
    const SimpleVector<GnPCore*>& cores() const { return _cores; }
    // The CPUs of the first core, 0 without cores.
    int threadsPerCore() const;
    // The union of the cores' CPUs.
    BitArray allCpus() const;

    GnMachine* machine() const { return _machine; }
    // Sets the machine of the manager and of its cores.
    void setMachine(GnMachine* m);
    // How many times a core list was read into this manager: whoever charges the cores after a
    // read tells by it that their values are those of the record.
    uint64_t listsRead() const { return _lists_read; }

    static void registerAlloc(alloc_t fn);
    static PCoreManager* allocate();

private:
    void clearCores();
    SimpleVector<GnPCore*> _cores{0, 5};
    GnMachine* _machine = nullptr;
    uint64_t _lists_read = 0;
};

#endif
