#ifndef GANTREL_TRANS_GNFAVORUSERPARMS_H
#define GANTREL_TRANS_GNFAVORUSERPARMS_H

// GnFavoruserParms: the parameter record of the favour-user request (41), which gnfavoruser
// fills and the central manager's OrderUserCommand decodes. After the requester of CmdParms it
// holds, in this order: the type (GnFavoruserType: 0 favour, 1 unfavour) and the user list.
// Stream form: CmdParms's entries, then one tagged entry per field in that order (ids 120701
// and 120702).
//
// setGnFavoruserParms is the command's fill: 0 on success; -1 for a type other than 0 and 1,
// -2 when the list names nobody; the record is then left as it was.

#include <cstdint>

#include "trans/CmdParms.h"
#include "util/Vector.h"

enum : GN_Type { GN_FAVORUSER_PARMS = 237 };

enum GnFavoruserType : uint32_t { GN_FAVOR_USER = 0, GN_UNFAVOR_USER = 1 };

class GnFavoruserParms : public FieldContext<GnFavoruserParms, CmdParms> {
public:
    enum : GN_Specification {
        SPEC_FAVOR_TYPE = 120701,
        SPEC_USER_LIST = 120702,
    };

    explicit GnFavoruserParms(CmdType type = 0);
    ~GnFavoruserParms() override = default;

    GN_Type sub_type() const override { return GN_FAVORUSER_PARMS; }
    const char* type_name() const override { return "GnFavoruserParms"; }

    static const FieldTable<GnFavoruserParms>& fields();

    int setGnFavoruserParms(GnFavoruserType type, char** users);

    uint32_t favor_type = GN_FAVOR_USER;
    Vector<string> userList{0, 5};

private:
    static const bool _registered;
};

#endif
