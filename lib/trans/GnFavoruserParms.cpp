/*
 * Fills the favour-user request from one word list, and registers its field table and allocator.
 */
#include "trans/GnFavoruserParms.h"

#include "trans/GnCancelParms.h"

namespace {

Context* makeGnFavoruserParms() { return new GnFavoruserParms; }

}  // namespace

const FieldTable<GnFavoruserParms>& GnFavoruserParms::fields() {
    static const FieldTable<GnFavoruserParms> t{
        {SPEC_FAVOR_TYPE, "GnFavoruserParmsType", &GnFavoruserParms::favor_type},
        {SPEC_USER_LIST, "GnFavoruserParmsUserList", &GnFavoruserParms::userList},
    };
    return t;
}

const bool GnFavoruserParms::_registered = (GnFavoruserParms::fields(), context_factory().add_context_allocator(GN_FAVORUSER_PARMS, makeGnFavoruserParms), true);

GnFavoruserParms::GnFavoruserParms(CmdType type) : FieldContext(type) {}

int GnFavoruserParms::setGnFavoruserParms(GnFavoruserType type, char** users) {
    // An enum parameter can still carry another number through a cast, hence the test against both
    // values.
    if (type != GN_FAVOR_USER && type != GN_UNFAVOR_USER) return -1;
    Vector<string> u = parmsWordsOf(users);
    // Tested on the local copy, so a null or empty list leaves both the old type and the old users
    // in place.
    if (u.size() == 0) return -2;
    favor_type = type;
    userList = u;
    return 0;
}
