// The environment variables that name the configuration file, the error log and the mail
// program are the starter's to set only when the starter is root: a set-user-id process (the
// master installed set-user-id root and started by any user) ignores them and says so. The
// reader is a small program of the tests that reads all three as the master does; the test runs
// it as root, and set-user-id root as a plain user. Elsewhere than as root the test skips.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "support/DaemonChild.h"
#include "support/MailRecorder.h"
#include "support/OpenPrograms.h"
#include "support/PlainUser.h"
#include "support/TempDir.h"
#include "support/TestDaemonRun.h"

TEST(SetuidEnvironmentTest, SetUserIdProcessIgnoresTheVariablesThatNameFilesAndPrograms) {
    if (geteuid() != 0) GTEST_SKIP() << "a set-user-id root program needs root to make";
    PlainUser user;
    std::string why;
    ASSERT_TRUE(PlainUser::find(user, why)) << why;
    // A copy of its own: it becomes set-user-id root.
    const std::string reader = OpenPrograms::ownCopy("tests/test_env_reader");
    ASSERT_FALSE(reader.empty());
    ASSERT_EQ(::chown(reader.c_str(), 0, 0), 0);
    ASSERT_EQ(::chmod(reader.c_str(), 04755), 0);

    TempDir dir;
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    const std::string config = dir.file("gantrel.cfg");
    std::ofstream(config) << "COMM = /tmp\n";
    struct Case {
        const char* name;
        bool setuid;  // run as the plain user, root only by the set-user-id bit
    } cases[] = {{"started by root", false}, {"set-user-id, started by a plain user", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string sub = dir.file(c.setuid ? "setuid" : "root");
        ASSERT_EQ(::mkdir(sub.c_str(), 0755), 0);
        MailRecorder mail(sub);
        const std::string errorlog = sub + "/errorlog";
        std::vector<std::string> env = {"GANTR_CONFIG=" + config, "GANTREL_ERROR_LOG=" + errorlog,
                                        "GANTREL_MAIL_PROGRAM=" + mail.program(), "PATH=/usr/bin:/bin"};
        std::vector<char*> envp;
        for (auto& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        std::string program = reader, recipient = "root";
        char* argv[] = {program.data(), recipient.data(), nullptr};
        const int out = ::open((sub + "/out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err = ::open((sub + "/err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(out, 0);
        ASSERT_GE(err, 0);
        auto body = [&] {
            if (::dup2(out, 1) < 0 || ::dup2(err, 2) < 0) return 125;
            ::execve(argv[0], argv, envp.data());
            return 124;
        };
        const int rc = c.setuid ? user.run(body) : [&] {
            const pid_t pid = ::fork();
            if (pid == 0) ::_exit(body());
            int status = 0;
            return pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }();
        ::close(out);
        ::close(err);
        ASSERT_EQ(rc, 0) << slurp(sub + "/err");
        const std::string printed = slurp(sub + "/out"), logged = slurp(sub + "/err");
        if (!c.setuid) {
            EXPECT_EQ(printed, "config " + config + "\n");
            EXPECT_NE(slurp(errorlog).find("probe entry"), std::string::npos);
            EXPECT_EQ(mail.mails().size(), 1u);
            EXPECT_EQ(logged.find("is ignored"), std::string::npos) << logged;
            continue;
        }
        EXPECT_EQ(printed.find(config), std::string::npos) << printed;
        EXPECT_NE(::access(errorlog.c_str(), F_OK), 0) << "no error log where the environment says";
        EXPECT_TRUE(mail.mails().empty());
        for (const char* name : {"GANTR_CONFIG", "GANTREL_ERROR_LOG", "GANTREL_MAIL_PROGRAM"})
            EXPECT_NE(logged.find(std::string(name) + " is ignored in a set-user-id or set-group-id process.\n"),
                      std::string::npos)
                << name << ": " << logged;
    }
}
