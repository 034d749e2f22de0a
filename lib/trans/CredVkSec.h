#ifndef GANTREL_TRANS_CREDVKSEC_H
#define GANTREL_TRANS_CREDVKSEC_H

// CredVkSec: the requester checks of a cluster whose security mechanism is "VKSEC". The
// security service's groups are the host's groups: a requester belongs to a group when the
// group is the primary group or one of the supplementary groups that the group database gives
// the user the connection's identity names (never a name the request states).

#include "util/string.h"

class NetRecordStream;

class CredVkSec {
public:
    // True when the stream's authenticated user is a member of admin_group (SEC_ADMIN_GROUP);
    // false without a user or a group.
    static bool userInSecAdminGroup(const NetRecordStream& s, const string& admin_group);
    // True when the local user belongs to the group (primary or supplementary).
    static bool userInGroup(const string& user, const string& group);
};

#endif
