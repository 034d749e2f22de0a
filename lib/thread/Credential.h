#ifndef GANTREL_THREAD_CREDENTIAL_H
#define GANTREL_THREAD_CREDENTIAL_H

// The identity a child process takes before it runs a user's program: the user's ids and
// groups from the password and group files, looked up when the credential is made. The two
// set-up calls run in the child after the fork; they only make system calls on what was
// looked up, so they are safe there.
//
// Reference counted: made with a count of 0, deleted when the last reference goes.

#include <sys/types.h>

#include <atomic>
#include <vector>

#include "util/string.h"

class Credential {
public:
    // Return codes of the set-up calls.
    enum { CRED_OK = 0, CRED_NO_USER = 1, CRED_GROUPS = 2, CRED_GID = 3, CRED_UID = 4 };

    // The credential of the user with this name; valid() is false when no local user has it.
    explicit Credential(const string& user_name);
    ~Credential() = default;
    Credential(const Credential&) = delete;
    Credential& operator=(const Credential&) = delete;

    int get_ref(const char* label);
    // Deletes the credential when the count reaches 0.
    int rel_ref(const char* label);

    bool valid() const { return valid_; }
    const string& userName() const { return user_name_; }
    uid_t uid() const { return uid_; }
    gid_t gid() const { return gid_; }
    const std::vector<gid_t>& groups() const { return groups_; }

    // Child side: the user's groups become the process's supplementary groups. CRED_OK or a
    // return code.
    int setGroups();
    // Child side: the user's group id, then user id (real, effective and saved). flags is 0
    // (the full change; no other value is defined). CRED_OK or a return code.
    int setProcessCredentials(int flags);
    // The text of a return code of the set-up calls, for the program the child was to run.
    void errorMsg(int code, const char* program, string& text) const;

private:
    string user_name_;
    bool valid_ = false;
    uid_t uid_ = static_cast<uid_t>(-1);
    gid_t gid_ = static_cast<gid_t>(-1);
    std::vector<gid_t> groups_;
    int errno_ = 0;  // of the last failed set-up call
    std::atomic<int> refs_{0};
};

#endif
