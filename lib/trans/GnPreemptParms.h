#ifndef GANTREL_TRANS_GNPREEMPTPARMS_H
#define GANTREL_TRANS_GNPREEMPTPARMS_H

// GnPreemptParms: the parameter record of the preempt request (95), which gn_preempt_jobs fills
// and the central manager's PreemptJobInboundTransaction decodes. After the requester of
// CmdParms it holds, in this order:
//   1 step_id   a single step identifier; when not empty it replaces the four lists
//   2 type      0 preempt, 1 resume, 2 preempt in the system's name
//   3 method    0 suspend, 1 vacate, 2 remove, 3 system hold, 4 user hold
//   4 userList, 5 hostList, 6 jobList, 7 stepList
// Stream form: CmdParms's entries, then one tagged entry per field in that order (ids 120801 to
// 120807).

#include <cstdint>

#include "trans/CmdParms.h"
#include "util/Vector.h"

enum : GN_Type { GN_PREEMPT_PARMS = 238 };

class GnPreemptParms : public FieldContext<GnPreemptParms, CmdParms> {
public:
    enum : GN_Specification {
        SPEC_STEP_ID = 120801,
        SPEC_TYPE = 120802,
        SPEC_METHOD = 120803,
        SPEC_USER_LIST = 120804,
        SPEC_HOST_LIST = 120805,
        SPEC_JOB_LIST = 120806,
        SPEC_STEP_LIST = 120807,
    };

    explicit GnPreemptParms(CmdType type = 0);
    ~GnPreemptParms() override = default;

    GN_Type sub_type() const override { return GN_PREEMPT_PARMS; }
    const char* type_name() const override { return "GnPreemptParms"; }

    static const FieldTable<GnPreemptParms>& fields();

    string step_id;
    int32_t type = 0;
    int32_t method = 0;
    Vector<string> userList{0, 5};
    Vector<string> hostList{0, 5};
    Vector<string> jobList{0, 5};
    Vector<string> stepList{0, 5};

private:
    static const bool _registered;
};

#endif
