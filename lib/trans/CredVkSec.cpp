/*
 * Resolves the user to its ids, fetches the ids of all its groups and compares their names with
 * the wanted group; a failure on the way counts as not being a member.
 */
#include "trans/CredVkSec.h"

#include <grp.h>

#include <vector>

#include "stream/NetRecordStream.h"
#include "trans/PeerIdentity.h"

bool CredVkSec::userInSecAdminGroup(const NetRecordStream& s, const string& admin_group) {
    return userInGroup(s.userName(), admin_group);
}

bool CredVkSec::userInGroup(const string& user, const string& group) {
    uid_t uid = 0;
    gid_t gid = 0;
    if (group.empty() || !PeerIdentity::userIds(user, uid, gid)) return false;
    std::vector<gid_t> groups(32);
    int n = static_cast<int>(groups.size());
    // A user in 40 groups fails the first call with 32 slots, n becomes 40, and the second call
    // fits. A count that did not grow, or one above 65536, ends the loop.
    while (getgrouplist(user.c_str(), gid, groups.data(), &n) < 0) {
        // n now holds the number of groups the user has.
        if (n <= static_cast<int>(groups.size()) || n > 65536) return false;
        groups.resize(static_cast<size_t>(n));
    }
    for (int i = 0; i < n; ++i) {
        string name;
        if (PeerIdentity::groupNameOf(groups[static_cast<size_t>(i)], name) && name == group) return true;
    }
    return false;
}
