// The programs a case has run as another user, put where that user can reach them
// (OpenPrograms, which every PlainUser holds): from a folder closed to the user, a program open
// to everyone (the same file, linked) and one that only its owner may run (a copy open to
// everyone) both run as the user from their open place; a directory gives the programs in it;
// DaemonChild::program names the open place only while a PlainUser lives. The test runs as root;
// elsewhere it skips.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "commands/CommandRun.h"
#include "support/DaemonChild.h"
#include "support/OpenPrograms.h"
#include "support/PlainUser.h"
#include "support/TempDir.h"

TEST(OpenProgramsTest, ProgramsOfAClosedFolderRunAsTheUserFromTheirOpenPlace) {
    if (geteuid() != 0) GTEST_SKIP() << "runs programs as another user: run as root";
    // A folder that only root may enter (mkdtemp makes it 0700), with two programs and a file
    // that is none.
    TempDir closed;
    const std::string bin = closed.file("bin");
    ASSERT_EQ(mkdir(bin.c_str(), 0755), 0);
    struct Case {
        const char* name;
        mode_t mode;
        bool linked;  // the open place is the same file
    } cases[] = {{"open", 0755, true}, {"owners", 0700, false}};
    for (const Case& c : cases) {
        const std::string path = bin + "/" + c.name;
        std::ofstream(path) << "#!/bin/sh\necho " << c.name << " \"$(id -u)\"\n";
        ASSERT_EQ(chmod(path.c_str(), c.mode), 0);
    }
    std::ofstream(bin + "/notes") << "not a program\n";

    const std::string build = DaemonChild::program("peers/gnstepnotify");
    EXPECT_EQ(build, DaemonChild::buildDir() + "/peers/gnstepnotify");
    {
        PlainUser user;
        std::string why;
        ASSERT_TRUE(PlainUser::find(user, why)) << why;
        const std::string root = OpenPrograms::root();
        ASSERT_FALSE(root.empty());
        EXPECT_EQ(DaemonChild::program("peers/gnstepnotify"), root + "/peers/gnstepnotify");

        const std::string open = OpenPrograms::put(bin, "t/bin");
        EXPECT_EQ(open, root + "/t/bin");
        EXPECT_NE(access((open + "/notes").c_str(), F_OK), 0) << "only the programs of a directory are put";
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            const std::string placed = open + "/" + c.name;
            struct stat from {};
            struct stat to {};
            ASSERT_EQ(stat((bin + "/" + c.name).c_str(), &from), 0);
            ASSERT_EQ(stat(placed.c_str(), &to), 0);
            EXPECT_EQ(to.st_ino == from.st_ino, c.linked);
            EXPECT_EQ(to.st_mode & 07777, c.linked ? c.mode : 0755);
            // From the root directory: the test's own working directory may be closed too.
            CommandRun run;
            ASSERT_TRUE(run.start("/bin/sh", {"-c", "cd / && exec \"$0\"", placed}, {}, "", &user));
            const CommandResult r = run.finish();
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(r.out, std::string(c.name) + " " + std::to_string(user.uid) + "\n");
        }
    }
    EXPECT_EQ(OpenPrograms::root(), "");
    EXPECT_EQ(DaemonChild::program("peers/gnstepnotify"), build);
}
