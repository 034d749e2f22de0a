#ifndef GANTREL_TRANS_GNHOLDPARMS_H
#define GANTREL_TRANS_GNHOLDPARMS_H

// GnHoldParms: the parameter record of the hold request (40), which gnhold fills and the
// central manager's HoldCommand decodes. After the requester of CmdParms it holds, in this
// order:
//   1 hold_type   what to do (GnHoldType below; the central manager takes 0 to 3)
//   2 userList    the users whose steps are meant
//   3 hostList    machines: with a user, job or step list the machines the jobs were submitted
//                 to; alone, the machines whose job-queue daemons hold the steps
//   4 stepList    step identifiers ("host.job.step")
//   5 jobList     job identifiers ("host.job")
//
// Stream form: CmdParms's entries, then one tagged entry per field in the order above (ids
// 120301 to 120305).
//
// setGnHoldParms is the command's fill: the type and the NULL-terminated lists (each may be
// null) are copied into the record. 0 on success; -1 for a type the command does not send
// (not 0, 1 or 2), -2 when no list names anything; the record is then left as it was.

#include <cstdint>

#include "trans/CmdParms.h"
#include "util/Vector.h"

// The hold types as the hold command sends them; the central manager also takes
// GN_HOLD_RELEASE_MOVE (3), which releases the move mark for a daemon's request.
enum GnHoldType : uint32_t {
    GN_HOLD_USER = 0,
    GN_HOLD_SYSTEM = 1,
    GN_HOLD_RELEASE = 2,
    GN_HOLD_RELEASE_MOVE = 3,
};

class GnHoldParms : public FieldContext<GnHoldParms, CmdParms> {
public:
    enum : GN_Specification {
        SPEC_HOLD_TYPE = 120301,
        SPEC_USER_LIST = 120302,
        SPEC_HOST_LIST = 120303,
        SPEC_STEP_LIST = 120304,
        SPEC_JOB_LIST = 120305,
    };

    explicit GnHoldParms(CmdType type = 0);
    ~GnHoldParms() override = default;

    GN_Type sub_type() const override { return GN_HOLD_PARMS; }
    const char* type_name() const override { return "GnHoldParms"; }

    static const FieldTable<GnHoldParms>& fields();

    int setGnHoldParms(GnHoldType type, char** users, char** hosts, char** steps, char** jobs);

    uint32_t hold_type = GN_HOLD_USER;
    Vector<string> userList{0, 5};
    Vector<string> hostList{0, 5};
    Vector<string> stepList{0, 5};
    Vector<string> jobList{0, 5};

private:
    static const bool _registered;
};

#endif
