#ifndef GANTREL_JOB_GNPCORE_H
#define GANTREL_JOB_GNPCORE_H

// GnPCore: one processor core of a machine: its id, its logical CPUs (`cpus`; their count is the
// core's thread count), the tasks bound to it (`tasksRunning`) and those of them whose step asked
// for strict core affinity (`coreBoundTasks`), both in the used sense, and the tasks the core
// search of one check has put on it (`tasksRunningAcc`).
//
// Decoders make cores through `allocate()` (the allocator registered with `registerAlloc`, else
// a GnPCore). Stream form (a context of sub-type 154): the id, the CPUs (field id then the bit
// set's form) and the real amounts of both counters.

#include "job/ModelCodes.h"
#include "job/ResourceAmount.h"
#include "model/Context.h"
#include "util/BitArray.h"

class GnMachine;

class GnPCore : public Context {
public:
    enum : GN_Specification {
        SPEC_PCORE_ID = SPEC_CPU_RECORDS_FIRST + 25,
        SPEC_PCORE_CPUS,
        SPEC_PCORE_TASKS,
        SPEC_PCORE_BOUND_TASKS,
    };
    typedef GnPCore* (*alloc_t)();

    GnPCore() : tasksRunning(AMOUNT_USED), coreBoundTasks(AMOUNT_USED) {}
    ~GnPCore() override = default;

    GN_Type sub_type() const override { return GN_PCORE; }
    using Context::fetch;
    Element* fetch(GN_Specification id) override;
    int insert(GN_Specification id, Element* e) override;
    int encode(GnStream& s) override;
    int decode(GN_Specification id, GnStream& s) override;

    int coreId() const { return _id; }
    void coreId(int id) { _id = id; }
    void setTasksRunningAcc(int n) { tasksRunningAcc = n; }
    // Copies the id, the CPUs and the counters (not the machine).
    void copyValues(const GnPCore& o);
    // The values of a core just made (not the machine): a record is read into the core again.
    void clearValues();

    GnMachine* machine() const { return _machine; }
    void setMachine(GnMachine* m) { _machine = m; }

    // "Core <id>: CPUs(<set>) Tasks(<real>) Bound(<real>)"
    virtual operator string() const;

    static void registerAlloc(alloc_t fn);
    static GnPCore* allocate();

    BitArray cpus;
    ResourceAmount<int> tasksRunning;
    ResourceAmount<int> coreBoundTasks;
    int tasksRunningAcc = 0;

private:
    int _id = 0;
    GnMachine* _machine = nullptr;
};

#endif
