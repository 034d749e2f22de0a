/*
 * Fills a command's parameter record from the calling process and, when decoding, replaces the
 * requester with the user name the stream carries.
 */
#include "trans/CmdParms.h"

#include <unistd.h>

#include "stream/GnStream.h"
#include "trans/PeerIdentity.h"

namespace {
Context* makeCmdParms() { return new CmdParms; }
}  // namespace

const FieldTable<CmdParms>& CmdParms::fields() {
    static const FieldTable<CmdParms> t{
        {SPEC_COMMAND_TYPE, "CmdParmsCommandType", &CmdParms::command_type},
        {SPEC_USER_NAME, "CmdParmsUserName", &CmdParms::user_name},
        {SPEC_ORIGIN, "CmdParmsOrigin", &CmdParms::origin},
        {SPEC_USER_ID, "CmdParmsUserId", &CmdParms::user_id},
    };
    return t;
}

// The comma expression builds the field table, then registers the allocator for this sub-type, and
// yields true; it runs during static initialisation.
const bool CmdParms::_registered =
    (CmdParms::fields(), context_factory().add_context_allocator(GN_CMD_PARMS, makeCmdParms), true);

CmdParms::CmdParms(CmdType type) : command_type(type) {
    const uid_t uid = geteuid();
    user_id = static_cast<int32_t>(uid);
    PeerIdentity::userName(uid, user_name);
}

int CmdParms::route(GnStream& s) {
    const int rc = Context::route(s);
    // A stream with no user name leaves the decoded requester as it was.
    if (s.decoding() && !s.userName().empty()) {
        user_name = s.userName();
        uid_t uid = 0;
        // A name without a known user id gets -1, so the id from the record never survives beside
        // a replaced name.
        user_id = PeerIdentity::userId(user_name, uid) ? static_cast<int32_t>(uid) : -1;
    }
    return rc;
}
