#ifndef GANTREL_TRANS_GNFAVORJOBPARMS_H
#define GANTREL_TRANS_GNFAVORJOBPARMS_H

// GnFavorjobParms: the parameter record of the favour-job request (42), which gnfavorjob
// fills and the central manager's OrderJobCommand decodes. After the requester of CmdParms it
// holds, in this order: the type (GnFavorjobType: 0 favour, 1 unfavour), the step list and the
// job list. Stream form: CmdParms's entries, then one tagged entry per field in that order (ids
// 120601 to 120603).
//
// setGnFavorjobParms is the command's fill: 0 on success; -1 for a type other than 0 and 1, -2
// when neither list names anything; the record is then left as it was.

#include <cstdint>

#include "trans/CmdParms.h"
#include "util/Vector.h"

enum : GN_Type { GN_FAVORJOB_PARMS = 236 };

enum GnFavorjobType : uint32_t { GN_FAVOR_JOB = 0, GN_UNFAVOR_JOB = 1 };

class GnFavorjobParms : public FieldContext<GnFavorjobParms, CmdParms> {
public:
    enum : GN_Specification {
        SPEC_FAVOR_TYPE = 120601,
        SPEC_STEP_LIST = 120602,
        SPEC_JOB_LIST = 120603,
    };

    explicit GnFavorjobParms(CmdType type = 0);
    ~GnFavorjobParms() override = default;

    GN_Type sub_type() const override { return GN_FAVORJOB_PARMS; }
    const char* type_name() const override { return "GnFavorjobParms"; }

    static const FieldTable<GnFavorjobParms>& fields();

    int setGnFavorjobParms(GnFavorjobType type, char** steps, char** jobs);

    uint32_t favor_type = GN_FAVOR_JOB;
    Vector<string> stepList{0, 5};
    Vector<string> jobList{0, 5};

private:
    static const bool _registered;
};

#endif
