#ifndef GANTREL_TRANS_GNPRIOPARMS_H
#define GANTREL_TRANS_GNPRIOPARMS_H

// GnPrioParms: the parameter record of the priority request (38), which gnprio fills and the
// central manager's PrioCommand decodes. After the requester of CmdParms it holds, in this
// order: the type (GnPrioType: 0 set the user priority to the value, 1 adjust it by the value),
// the value, the step list and the job list. Stream form: CmdParms's entries, then one tagged
// entry per field in that order (ids 120501 to 120504).
//
// setGnPrioParms is the command's fill: 0 on success; -1 for a type other than 0 and 1, -2 when
// neither list names anything; the record is then left as it was.

#include <cstdint>

#include "trans/CmdParms.h"
#include "util/Vector.h"

enum : GN_Type { GN_PRIO_PARMS = 235 };

enum GnPrioType : uint32_t { GN_PRIO_ABSOLUTE = 0, GN_PRIO_RELATIVE = 1 };

class GnPrioParms : public FieldContext<GnPrioParms, CmdParms> {
public:
    enum : GN_Specification {
        SPEC_PRIO_TYPE = 120501,
        SPEC_PRIO_VALUE = 120502,
        SPEC_STEP_LIST = 120503,
        SPEC_JOB_LIST = 120504,
    };

    explicit GnPrioParms(CmdType type = 0);
    ~GnPrioParms() override = default;

    GN_Type sub_type() const override { return GN_PRIO_PARMS; }
    const char* type_name() const override { return "GnPrioParms"; }

    static const FieldTable<GnPrioParms>& fields();

    int setGnPrioParms(GnPrioType type, int value, char** steps, char** jobs);

    uint32_t prio_type = GN_PRIO_ABSOLUTE;
    int32_t prio_value = 0;
    Vector<string> stepList{0, 5};
    Vector<string> jobList{0, 5};

private:
    static const bool _registered;
};

#endif
