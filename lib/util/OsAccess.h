#ifndef GANTREL_UTIL_OSACCESS_H
#define GANTREL_UTIL_OSACCESS_H

// Access tests on files and the user database.

#include <sys/types.h>

// Flags of gn_accessx.
constexpr int GN_ACCESS_CALLER = 0;   // with the calling process's effective user and groups
constexpr int GN_ACCESS_OTHERS = 32;  // for all users: the permission bits for others

// Tests path for mode (0 exists, or an or of 4 read, 2 write, 1 search/execute). With
// GN_ACCESS_OTHERS every requested bit must be among the permission bits for others, so
// that any user has that access whoever owns the file. 0 when permitted; -1 with errno set
// (EACCES when a bit is missing, EINVAL for an unknown flag or mode).
int gn_accessx(const char* path, int mode, int flags);

// The user and group id of a user name; 0 on success, -1 when no local user has the name.
// Either pointer may be null.
int gn_getUserID(const char* name, uid_t* uid, gid_t* gid);

#endif
