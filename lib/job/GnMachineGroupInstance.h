#ifndef GANTREL_JOB_GNMACHINEGROUPINSTANCE_H
#define GANTREL_JOB_GNMACHINEGROUPINSTANCE_H

// GnMachineGroupInstance: within a configured machine group, the machines whose reported
// instance data are the same: CPU count, real memory (MB), architecture, operating system and
// feature list. Two instances are similar when all of these are equal (features in any order).
//
// The member machines are kept by pointer (no reference) under "memberMachinesLock"; the
// instance's object lock is its context lock. A copy takes the name and the instance data, not
// the members.
//
// A context of sub-type GN_MACHINE_GROUP_INSTANCE: the name and the instance data travel; an
// execution daemon's machine report begins with its machine's instance record.

#include <cstdint>

#include "job/ModelCodes.h"
#include "model/Context.h"
#include "thread/Semaphore.h"
#include "util/SimpleVector.h"
#include "util/Vector.h"

class GnMachine;

class GnMachineGroupInstance : public Context {
public:
    enum : GN_Specification {
        SPEC_NAME = SPEC_MACHINE_GROUP_FIRST + 10,
        SPEC_CPUS,
        SPEC_REAL_MEMORY,
        SPEC_ARCH,
        SPEC_OPSYS,
        SPEC_FEATURES,
    };

    GnMachineGroupInstance();
    GnMachineGroupInstance(const GnMachineGroupInstance& o);
    ~GnMachineGroupInstance() override = default;

    GN_Type sub_type() const override { return GN_MACHINE_GROUP_INSTANCE; }
    using Context::fetch;
    Element* fetch(GN_Specification id) override;
    int insert(GN_Specification id, Element* e) override;
    int encode(GnStream& s) override;

    const string& name() const { return _name; }
    void setName(const string& n) { _name = n; }
    Semaphore& objectLock() { return contextSemaphore(); }

    // Non-zero when the other instance describes similar machines.
    int similar_machine_group_instance(GnMachineGroupInstance* o) const;

    void add_machine(GnMachine* m);
    void delete_machine(GnMachine* m);
    int size();
    bool hasMachine(GnMachine* m);

    int cpus = 0;
    int64_t realMemory = 0;
    string arch;
    string opsys;
    Vector<string> features;

private:
    string _name;
    Semaphore _members_lock;
    SimpleVector<GnMachine*> _members{0, 5};
};

#endif
