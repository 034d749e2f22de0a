#ifndef GANTREL_JOB_MCMMANAGER_H
#define GANTREL_JOB_MCMMANAGER_H

// McmManager: a machine's multi-chip modules in id order (ids 0..n-1, so a module's id is also
// its position). The manager owns its modules (one reference each).
//
// Decoders make managers through `allocate()` and modules through `GnMcm::allocate()`, so a
// program's registered subclasses are built. The type code (123) is CpuManager's as well.
//
// Stream form (a context of sub-type 123): the modules as a record list.

#include "job/GnMcm.h"
#include "job/ModelCodes.h"
#include "model/Context.h"
#include "util/UiList.h"

class CpuUsage;
class GnMachine;

class McmManager : public Context {
public:
    enum : GN_Specification { SPEC_MCM_LIST = SPEC_CPU_RECORDS_FIRST + 5 };
    typedef McmManager* (*alloc_t)();

    McmManager() = default;
    ~McmManager() override;

    GN_Type sub_type() const override { return GN_CPU_MANAGER; }
    int encode(GnStream& s) override;
    int decode(GN_Specification id, GnStream& s) override;

    // Takes one reference on the module and keeps the list in id order.
    void addMCM(GnMcm* m);
    GnMcm* getMCM(int id) const;
    GnMcm* getFirstMCM(UiLink<GnMcm>*& c) const;
    GnMcm* getNextMCM(UiLink<GnMcm>*& c) const;
    int count() const { return _mcms.count; }
    // The ids of the modules whose CPUs the usage touches, in id order; ids is emptied first.
    void getMcmIds(const CpuUsage* usage, SimpleVector<int>& ids) const;
    // The module a device sits on; no module (-1) here.
    virtual int getDeviceMcmId(const char* device) const;

    GnMachine* machine() const { return _machine; }
    // Sets the machine of the manager and of its modules.
    void setMachine(GnMachine* m);

    static void registerAlloc(alloc_t fn);
    static McmManager* allocate();

private:
    void clearMCMs();
    UiList<GnMcm> _mcms;
    GnMachine* _machine = nullptr;
};

#endif
