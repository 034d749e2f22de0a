#ifndef GANTREL_JOB_GNRUNPOLICY_H
#define GANTREL_JOB_GNRUNPOLICY_H

// GnRunpolicy: how a machine runs work: the policy's name ("exclusive" marks an exclusive
// machine), the machine mode ("batch", "interactive", ...), the START, SUSPEND, CONTINUE, VACATE
// and KILL expressions, MAX_STARTERS (`get_max_tasks_per_machine`), the data-staging starters
// limit (negative: none), the starters in use and prestarted, and its run classes in the
// policy's order, which it owns (one reference each).
//
// A context of sub-type GN_RUNPOLICY; the run classes travel as a record list.

#include "job/GnRunclass.h"
#include "util/SimpleVector.h"

class GnRunpolicy : public Context {
public:
    enum : GN_Specification {
        SPEC_NAME = SPEC_RUNPOLICY_FIRST,
        SPEC_MACHINE_MODE,
        SPEC_START,
        SPEC_SUSPEND,
        SPEC_CONTINUE,
        SPEC_VACATE,
        SPEC_KILL,
        SPEC_MAX_STARTERS,
        SPEC_DSTG_MAX_STARTERS,
        SPEC_STARTERS_IN_USE,
        SPEC_PRESTARTED,
        SPEC_RUNCLASSES,
    };

    explicit GnRunpolicy(const string& name = string()) : policyName(name) {}
    ~GnRunpolicy() override;

    GN_Type sub_type() const override { return GN_RUNPOLICY; }
    using Context::fetch;
    Element* fetch(GN_Specification id) override;
    int insert(GN_Specification id, Element* e) override;
    int encode(GnStream& s) override;
    int decode(GN_Specification id, GnStream& s) override;

    bool isExclusive() const { return policyName == "exclusive"; }
    const string& get_machine_mode() const { return machineMode; }
    int get_max_tasks_per_machine() const { return maxStarters; }
    int get_dstg_max_tasks_per_machine() const { return dstgMaxStarters; }

    // The run class of that name, or null.
    GnRunclass* get_runclass(const string& name) const;
    const SimpleVector<GnRunclass*>& runclasses() const { return _runclasses; }
    // Takes one reference on the class and appends it.
    void addRunclass(GnRunclass* c);
    // The other policy's classes: a class of a name already held takes its values, the others
    // are appended as copies.
    void mergeRunclasses(const GnRunpolicy& o);

    string policyName;
    string machineMode;
    string startExpr, suspendExpr, continueExpr, vacateExpr, killExpr;
    int maxStarters = 0;
    int dstgMaxStarters = -1;
    int startersInUse = 0;
    int prestartedStarters = 0;

private:
    void clearRunclasses();
    SimpleVector<GnRunclass*> _runclasses{0, 5};
};

#endif
