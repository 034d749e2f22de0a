/*
 * Answers permission questions from the kernel or a file's mode bits, and looks up a user's ids in
 * the user database.
 */
#include "util/OsAccess.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

int gn_accessx(const char* path, int mode, int flags) {
    if (!path || (mode & ~7) != 0) {
        errno = EINVAL;
        return -1;
    }
    if (flags == GN_ACCESS_CALLER) return eaccess(path, mode == 0 ? F_OK : mode);
    if (flags != GN_ACCESS_OTHERS) {
        errno = EINVAL;
        return -1;
    }
    struct stat st {};
    // Mode 0 asks for no bit, so a successful stat is enough for it; a failed one leaves its own
    // errno.
    if (stat(path, &st) != 0) return -1;
    // The read, write and search bits of others have the values of the mode bits.
    if ((static_cast<int>(st.st_mode) & S_IRWXO & mode) != mode) {
        errno = EACCES;
        return -1;
    }
    return 0;
}

int gn_getUserID(const char* name, uid_t* uid, gid_t* gid) {
    if (!name || !*name) return -1;
    passwd pw{};
    passwd* result = nullptr;
    std::vector<char> buf(1024);
    int rc;
    // ERANGE means the entry did not fit: the buffer doubles from 1024 bytes up to 1 MiB, and a
    // failure there returns -1.
    while ((rc = getpwnam_r(name, &pw, buf.data(), buf.size(), &result)) == ERANGE && buf.size() < (1u << 20))
        buf.resize(buf.size() * 2);
    if (rc != 0 || !result) return -1;
    if (uid) *uid = pw.pw_uid;
    if (gid) *gid = pw.pw_gid;
    return 0;
}
