// The communication directory against a plain local user, in a directory every user may write
// (mode 1777, owned by root, as the one-machine cluster has it): links and files that the user
// puts at a daemon's socket path while it starts do not stop it, and a socket the user listens
// on in a daemon's place gets no request from a command.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>

#include "api/DeliverJob.h"
#include "commands/CommandRun.h"
#include "job/Job.h"
#include "job/Step.h"
#include "log/GnError.h"
#include "stream/GnStream.h"
#include "support/NegotiatorChild.h"
#include "support/PeerChild.h"
#include "support/PlainUser.h"
#include "support/Waiting.h"
#include "trans/ProcessNames.h"
#include "trans/QueryParms.h"

namespace {

// Opens a fixture's directory to every user on the way to its communication directory, which
// every user may write (sticky, as a shared communication directory is).
void shareCommDirectory(ClusterDir& dir) {
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    ASSERT_EQ(chmod(dir.comm().c_str(), 01777), 0);
}

// A child of the plain user, stopped and reaped with the object.
struct UserChild {
    pid_t pid = -1;
    ~UserChild() {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
};

// True when the path is a socket of this process's user.
bool ownSocket(const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode) && st.st_uid == geteuid();
}

}  // namespace

// The user puts a link or a file at the socket path over and over (removing its own to put the
// next) while the central manager or the job-queue daemon starts: the daemon starts, its own
// socket is at the path, and it answers there.
TEST(GnCommDirectoryTest, LinksAtTheSocketPathWhileADaemonStartsDoNotStopIt) {
    PlainUser user;
    std::string why;
    if (!PlainUser::find(user, why)) GTEST_SKIP() << why;
    NegotiatorChild cm;
    cm.configure();
    ScheddChild schedd;
    struct Case {
        const char* name;
        ClusterDir& dir;
        std::string path;
        std::function<bool()> start;
        std::function<bool()> answers;
    } cases[] = {
        {"central manager", cm.dir(), cm.unixPath(), [&] { return cm.start(); },
         [&] {
             auto query = [](GnStream& s) {
                 QueryParms parms;
                 parms.get_ref(nullptr);
                 parms.queryFlags = QueryParms::QUERY_ALL;
                 return parms.route(s) != 0;
             };
             std::vector<uint32_t> reply;
             return cm.request(NegotiatorChild::UNIX, 18, query, &reply);
         }},
        {"job-queue daemon", schedd.dir(), schedd.dir().comm() + "/" + ScheddUnixStreamFileName,
         [&] { return schedd.start() && schedd.useHere(); },
         [&] {
             Job* job = Job::allocate();
             job->get_ref(nullptr);
             job->addStep(Step::allocate());
             GnError* error = nullptr;
             const int rc = gn_deliver_job(job, nullptr, &error);
             delete error;
             job->rel_ref(nullptr);
             return rc == 0;
         }},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(shareCommDirectory(c.dir));
        const std::string path = c.path;
        UserChild squatter;
        squatter.pid = user.asUser([&path] {
            for (unsigned i = 0;; ++i) {
                unlink(path.c_str());
                if (i % 2 == 0) {
                    if (symlink("/nonexistent", path.c_str()) != 0 && errno != EEXIST) return 2;
                } else {
                    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
                    if (fd >= 0) close(fd);
                }
            }
        });
        ASSERT_GT(squatter.pid, 0);
        // The user's first link is there before the daemon starts.
        ASSERT_TRUE(waitUntil(
            [&] {
                struct stat st {};
                return lstat(path.c_str(), &st) == 0 && st.st_uid == user.uid;
            },
            30000));
        ASSERT_TRUE(c.start()) << c.name;
        EXPECT_TRUE(ownSocket(path));
        EXPECT_TRUE(c.answers());
        // Still the user's own loop, unable to take the daemon's name.
        EXPECT_EQ(waitpid(squatter.pid, nullptr, WNOHANG), 0);
    }
    cm.stop();
    schedd.stop();
}

namespace {

// A socket the plain user listens on at the job-queue daemon's path (the daemon is not
// running). It reports on the pipe "listening\n" once it listens, then for each connection the
// bytes it received ("<n>\n"), the connection read until it is closed or quiet for half a
// second.
int squat(const std::string& path, int report) {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, 8) != 0) return 2;
    if (write(report, "listening\n", 10) != 10) return 3;
    for (;;) {
        const int c = accept(fd, nullptr, nullptr);
        if (c < 0) continue;
        long total = 0;
        char buf[4096];
        pollfd p{c, POLLIN, 0};
        while (poll(&p, 1, 500) == 1) {
            const ssize_t n = read(c, buf, sizeof buf);
            if (n <= 0) break;
            total += n;
        }
        close(c);
        char line[32];
        const int len = std::snprintf(line, sizeof line, "%ld\n", total);
        if (write(report, line, static_cast<size_t>(len)) != len) return 3;
    }
}

}  // namespace

// gnsubmit and the delivery call refuse the socket of a plain user at the job-queue daemon's
// path with a message that names its user, and send it nothing; when the configuration names
// that user as the daemons' account, the job goes to it.
TEST(GnCommDirectoryTest, ASocketOfAPlainUserInTheDaemonsPlaceGetsNoJob) {
    PlainUser user;
    std::string why;
    if (!PlainUser::find(user, why)) GTEST_SKIP() << why;
    struct Case {
        const char* name;
        std::string globals;
        bool sent;
    } cases[] = {{"another user", "", false}, {"the daemons' account", "GantrUserid = " + user.name + "\n", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScheddChild schedd;
        schedd.configure("DEFAULT_CLASS = small\n" + c.globals, "", "small: type = class\n");
        ASSERT_NO_FATAL_FAILURE(shareCommDirectory(schedd.dir()));
        const std::string path = schedd.dir().comm() + "/" + ScheddUnixStreamFileName;
        int report[2];
        ASSERT_EQ(pipe2(report, O_CLOEXEC), 0);
        UserChild squatter;
        squatter.pid = user.asUser([&] {
            close(report[0]);
            return squat(path, report[1]);
        });
        close(report[1]);
        ASSERT_GT(squatter.pid, 0);
        std::string heard;
        auto hear = [&](int ms) {
            pollfd p{report[0], POLLIN, 0};
            char buf[256];
            while (poll(&p, 1, ms) == 1) {
                const ssize_t n = read(report[0], buf, sizeof buf);
                if (n <= 0) break;
                heard.append(buf, static_cast<size_t>(n));
                ms = 0;
            }
        };
        ASSERT_TRUE(waitUntil(
            [&] {
                hear(100);
                return heard.find("listening\n") != std::string::npos;
            },
            30000))
            << heard;
        heard.clear();

        TempDir files;
        const std::string job = files.file("job.cmd");
        std::ofstream(job) << "#!/bin/sh\necho hi\n";
        const std::string refusal = "is served by " + user.name + " (uid " + std::to_string(user.uid) +
                                    "), neither root nor the daemons' account ";
        const CommandResult r = CommandRun::run(CommandRun::program("gnsubmit"), {job}, {schedd.dir().configEnv()});
        EXPECT_NE(r.status, 0) << r.out << r.err;
        if (!c.sent) {
            EXPECT_NE((r.out + r.err).find(refusal), std::string::npos) << r.out << r.err;
            ASSERT_TRUE(schedd.useHere()) << schedd.error();
            Job* built = Job::allocate();
            built->get_ref(nullptr);
            built->addStep(Step::allocate());
            GnError* error = nullptr;
            EXPECT_NE(gn_deliver_job(built, nullptr, &error), 0);
            ASSERT_NE(error, nullptr);
            string text;
            EXPECT_NE(error->explain(text).str().find(refusal), std::string::npos) << text.c_str();
            delete error;
            built->rel_ref(nullptr);
        }
        // Every connection the user's socket took has been reported (each is read to its end).
        hear(2000);
        long bytes = 0;
        for (size_t at = 0; at < heard.size();) {
            const size_t end = heard.find('\n', at);
            if (end == std::string::npos) break;
            bytes += std::atol(heard.substr(at, end - at).c_str());
            at = end + 1;
        }
        if (c.sent)
            EXPECT_GT(bytes, 0) << heard;
        else
            EXPECT_EQ(bytes, 0) << heard;
        close(report[0]);
    }
}
