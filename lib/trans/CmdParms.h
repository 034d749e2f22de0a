#ifndef GANTREL_TRANS_CMDPARMS_H
#define GANTREL_TRANS_CMDPARMS_H

// CmdParms: the parameter record of a command's request and the base of every request's own
// record (QueryParms, the records of the hold, cancel, modify... requests). One definition
// serves both ends: the command encodes it as the request's body, the daemon decodes it.
//
// It names the requester: the user name, an origin word and the user id. A daemon never takes
// the requester from the record: decoding from a stream that carries its peer's identity (every
// accepted connection does) puts the authenticated user, and the user id that the password
// database gives that user, in place of what the record said, whether or not the rest decodes.
//
// Stream form: a context (type 17, the record's sub-type) with the tagged entries command type,
// user name, origin and user id (ids 120001 to 120004), then the entries of the subclass.
// Parameter records take the type codes 220 to 239 and the field ids 120001 to 120999.

#include <cstdint>

#include "model/FieldTable.h"
#include "util/string.h"

class GnStream;

enum : GN_Type {
    GN_CMD_PARMS = 220,
    GN_QUERY_PARMS = 221,
    GN_CTL_PARMS = 222,
    GN_HOLD_PARMS = 223,
    GN_FAIR_SHARE_PARMS = 270,
};

class CmdParms : public FieldContext<CmdParms> {
public:
    typedef int32_t CmdType;

    enum : GN_Specification {
        SPEC_COMMAND_TYPE = 120001,
        SPEC_USER_NAME = 120002,
        SPEC_ORIGIN = 120003,
        SPEC_USER_ID = 120004,
    };

    // A record of the given command type for the calling process's user (its name and the
    // effective user id).
    explicit CmdParms(CmdType type = 0);
    ~CmdParms() override = default;

    GN_Type sub_type() const override { return GN_CMD_PARMS; }
    const char* type_name() const override { return "CmdParms"; }
    int route(GnStream& s) override;

    static const FieldTable<CmdParms>& fields();

    int32_t command_type;
    string user_name;    // the requester
    int32_t origin = 0;  // where the request comes from (the hold request's origin code)
    int32_t user_id = -1;

private:
    static const bool _registered;
};

#endif
