#ifndef GANTREL_JOB_GNRUNCLASS_H
#define GANTREL_JOB_GNRUNCLASS_H

// GnRunclass: one class of a machine's run policy: the class name, its initiators on the
// machine (configured and maximum), the initiators in use, its state flags (0x2 drained on this
// machine; 0x4 and 0x8 further states; 0x2 or 0x4 offers no initiators) and the ids of its
// running steps.
//
// A context of sub-type GN_RUNCLASS, one entry per field.

#include "job/ModelCodes.h"
#include "model/Context.h"
#include "util/Vector.h"

class GnRunclass : public Context {
public:
    enum : int { DRAINED = 0x2, DRAIN_STATE_4 = 0x4, DRAIN_STATE_8 = 0x8 };
    enum : GN_Specification {
        SPEC_NAME = SPEC_RUNPOLICY_FIRST + 20,
        SPEC_INITIATORS,
        SPEC_MAXIMUM,
        SPEC_IN_USE,
        SPEC_FLAGS,
        SPEC_RUNNING_STEPS,
    };

    explicit GnRunclass(const string& name = string(), int initiator_count = 0)
        : className(name), initiators(initiator_count), maximum(initiator_count), runningSteps(0, 5) {}

    GN_Type sub_type() const override { return GN_RUNCLASS; }
    using Context::fetch;
    Element* fetch(GN_Specification id) override;
    int insert(GN_Specification id, Element* e) override;
    int encode(GnStream& s) override;

    bool isDrained() const { return flags & DRAINED; }
    // Copies every value of the other class.
    void copyValues(const GnRunclass& o);

    string className;
    int initiators;
    int maximum;
    int inUse = 0;
    int flags = 0;
    Vector<string> runningSteps;
};

#endif
