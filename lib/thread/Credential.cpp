/*
 * Looks up a user's ids and groups once and later applies them to the calling process. The
 * constructor leaves the object invalid if either lookup fails, and both set-up calls then return
 * CRED_NO_USER before any system call. A failing call keeps its errno in the object, from which
 * errorMsg builds the text. The groups must be set before the ids, because giving up root also
 * gives up the right to change groups.
 */
#include "thread/Credential.h"

#include <grp.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "log/dprintf.h"
#include "log/gnexcept.h"
#include "util/OsAccess.h"

Credential::Credential(const string& user_name) : user_name_(user_name) {
    if (gn_getUserID(user_name_.c_str(), &uid_, &gid_) != 0) return;
    // getgrouplist says how many groups there are when the array is too small.
    int n = 16;
    // Retried because the user's groups can grow between calls; a user in 40 groups fails at 16,
    // then fits at 40.
    for (int tries = 0; tries < 8; ++tries) {
        groups_.resize(static_cast<size_t>(n));
        int want = n;
        if (getgrouplist(user_name_.c_str(), gid_, groups_.data(), &want) >= 0) {
            groups_.resize(static_cast<size_t>(want));
            valid_ = true;
            return;
        }
        // Doubling keeps the array growing even when the call reports no larger count.
        n = want > n ? want : n * 2;
    }
    groups_.clear();
}

int Credential::get_ref(const char*) { return ++refs_; }

int Credential::rel_ref(const char*) {
    // Kept in a local because refs_ is gone after the delete.
    int n = --refs_;
    GN_ASSERT(n >= 0);
    if (n == 0) delete this;
    return n;
}

int Credential::setGroups() {
    if (!valid_) return CRED_NO_USER;
    if (setgroups(groups_.size(), groups_.data()) != 0) {
        errno_ = errno;
        return CRED_GROUPS;
    }
    return CRED_OK;
}

int Credential::setProcessCredentials(int) {
    if (!valid_) return CRED_NO_USER;
    // Group first: once the user id is no longer root, the process may not switch to an arbitrary
    // group id.
    if (setresgid(gid_, gid_, gid_) != 0) {
        errno_ = errno;
        return CRED_GID;
    }
    if (setresuid(uid_, uid_, uid_) != 0) {
        errno_ = errno;
        return CRED_UID;
    }
    return CRED_OK;
}

void Credential::errorMsg(int code, const char* program, string& text) const {
    const char* prog = program ? program : "";
    switch (code) {
    case CRED_OK: text.clear(); break;
    case CRED_NO_USER:
        dprintfToBuf(text, D_ALWAYS, "%s: Unable to run as user %s: the user is not known on this machine.\n", prog,
                     user_name_.c_str());
        break;
    case CRED_GROUPS:
        dprintfToBuf(text, D_ALWAYS, "%s: Unable to set the groups of user %s. errno=%d [%s].\n", prog,
                     user_name_.c_str(), errno_, std::strerror(errno_));
        break;
    case CRED_GID:
        dprintfToBuf(text, D_ALWAYS, "%s: Unable to set group id %d of user %s. errno=%d [%s].\n", prog,
                     static_cast<int>(gid_), user_name_.c_str(), errno_, std::strerror(errno_));
        break;
    case CRED_UID:
        dprintfToBuf(text, D_ALWAYS, "%s: Unable to set user id %d of user %s. errno=%d [%s].\n", prog,
                     static_cast<int>(uid_), user_name_.c_str(), errno_, std::strerror(errno_));
        break;
    default:
        dprintfToBuf(text, D_ALWAYS, "%s: Unable to set the credentials of user %s (code %d).\n", prog,
                     user_name_.c_str(), code);
        break;
    }
}
