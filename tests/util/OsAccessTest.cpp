/*
 * Checks file access questions in two modes, one judged by the permission bits for others and one
 * by the rights of the calling process, and then lookups of user ids by name. Failures return -1,
 * and where errno is compared it must tell a refusal, a missing file and a bad argument apart.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <string>

#include "support/TempDir.h"
#include "util/OsAccess.h"

TEST(OsAccessTest, ForAllUsersOnlyThePermissionBitsOfOthersCount) {
    TempDir dir;
    std::string f = dir.file("f");
    std::ofstream(f) << "x";
    struct Case {
        mode_t mode;
        int asked;  // 0 exists, 4 read, 2 write, 1 search
        int rc;
    } cases[] = {
        {0777, 0, 0},  {0777, 4, 0},  {0777, 2, 0},
        {0777, 1, 0},  {0777, 7, 0},  {0770, 0, 0},   // existing is enough for 0
        {0770, 4, -1}, {0770, 2, -1}, {0770, 1, -1},  // owner and group bits give others nothing
        {0704, 4, 0},  {0704, 2, -1}, {0702, 2, 0},
        {0701, 1, 0},  {0703, 3, 0},  {0703, 7, -1},
    };
    for (const Case& c : cases) {
        chmod(f.c_str(), c.mode);
        // Cleared for each row, so that an EACCES found below was set by this call and not left by
        // an earlier one.
        errno = 0;
        EXPECT_EQ(gn_accessx(f.c_str(), c.asked, GN_ACCESS_OTHERS), c.rc) << std::oct << c.mode << " " << c.asked;
        if (c.rc != 0) {
            EXPECT_EQ(errno, EACCES);
        }
    }
    EXPECT_EQ(gn_accessx(dir.file("missing").c_str(), 0, GN_ACCESS_OTHERS), -1);
    EXPECT_EQ(errno, ENOENT);
    // 8 lies outside the three permission bits 4, 2 and 1, and 5 below is no known mode of asking;
    // both are argument errors even though the file exists.
    EXPECT_EQ(gn_accessx(f.c_str(), 8, GN_ACCESS_OTHERS), -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(gn_accessx(f.c_str(), 0, 5), -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(gn_accessx(nullptr, 0, GN_ACCESS_OTHERS), -1);
}

TEST(OsAccessTest, ForTheCallerTheProcessRightsCount) {
    TempDir dir;
    std::string f = dir.file("prog");
    std::ofstream(f) << "#!/bin/sh\n";
    chmod(f.c_str(), 0700);
    EXPECT_EQ(gn_accessx(f.c_str(), 1, GN_ACCESS_CALLER), 0);
    chmod(f.c_str(), 0600);
    // Holds for root as well: execute access to a regular file needs at least one execute bit.
    EXPECT_EQ(gn_accessx(f.c_str(), 1, GN_ACCESS_CALLER), -1);  // no execute bit for anyone
    EXPECT_EQ(gn_accessx(dir.file("missing").c_str(), 0, GN_ACCESS_CALLER), -1);
}

TEST(OsAccessTest, UserIdsComeFromTheUserDatabase) {
    // Starting from 12345 shows that the lookup really writes both ids, as root's are 0.
    uid_t uid = 12345;
    gid_t gid = 12345;
    ASSERT_EQ(gn_getUserID("root", &uid, &gid), 0);
    EXPECT_EQ(uid, 0u);
    EXPECT_EQ(gid, 0u);
    EXPECT_EQ(gn_getUserID("root", nullptr, nullptr), 0);
    EXPECT_EQ(gn_getUserID("no-such-user-of-gantrel", &uid, &gid), -1);
    EXPECT_EQ(gn_getUserID("", &uid, &gid), -1);
    EXPECT_EQ(gn_getUserID(nullptr, &uid, &gid), -1);
}
