#ifndef GANTREL_TRANS_GNCANCELPARMS_H
#define GANTREL_TRANS_GNCANCELPARMS_H

// GnCancelParms: the parameter record of the remove request (39), which gncancel fills and the
// central manager's RemoveCommand decodes. After the requester of CmdParms it holds, in this
// order:
//   1 userList  the users whose steps are to be removed
//   2 hostList  with a user, job or step list the machines the jobs were submitted to; alone,
//               the machines whose job-queue daemons hold the steps
//   3 stepList  step identifiers ("host.job.step")
//   4 jobList   job identifiers ("host.job"): every step of each
//   5 message   a reason text, which an external scheduler may give (empty otherwise)
//
// Stream form: CmdParms's entries, then one tagged entry per field in the order above (ids
// 120401 to 120405).
//
// setGnCancelParms is the command's fill: the NULL-terminated lists (each may be null) are
// copied into the record. 0 on success; -2 when no list names anything, the record then left
// as it was.

#include "trans/CmdParms.h"
#include "util/Vector.h"

enum : GN_Type { GN_CANCEL_PARMS = 234 };

class GnCancelParms : public FieldContext<GnCancelParms, CmdParms> {
public:
    enum : GN_Specification {
        SPEC_USER_LIST = 120401,
        SPEC_HOST_LIST = 120402,
        SPEC_STEP_LIST = 120403,
        SPEC_JOB_LIST = 120404,
        SPEC_MESSAGE = 120405,
    };

    explicit GnCancelParms(CmdType type = 0);
    ~GnCancelParms() override = default;

    GN_Type sub_type() const override { return GN_CANCEL_PARMS; }
    const char* type_name() const override { return "GnCancelParms"; }

    static const FieldTable<GnCancelParms>& fields();

    int setGnCancelParms(char** users, char** hosts, char** steps, char** jobs);

    Vector<string> userList{0, 5};
    Vector<string> hostList{0, 5};
    Vector<string> stepList{0, 5};
    Vector<string> jobList{0, 5};
    string message;

private:
    static const bool _registered;
};

// The words of a NULL-terminated list (none for a null list), as the fill calls of the request
// records copy them.
Vector<string> parmsWordsOf(char** list);

#endif
