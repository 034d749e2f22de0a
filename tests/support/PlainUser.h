#ifndef GANTREL_TESTS_PLAINUSER_H
#define GANTREL_TESTS_PLAINUSER_H

// A local user who is neither root nor the daemon account, for the tests (run as root) that act
// as a plain user of the machine: "nobody", or where there is none the user "gantrel-plain",
// made with useradd. run() does the work in a child process that has become that user.

#include <grp.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <string>

class PlainUser {
public:
    PlainUser() {
        if (geteuid() != 0) return;
        const passwd* pw = getpwnam("nobody");
        if (!pw || pw->pw_uid == 0) {
            if (!getpwnam("gantrel-plain") &&
                std::system(
                    "useradd --system --no-create-home --shell /usr/sbin/nologin gantrel-plain >/dev/null 2>&1") != 0)
                return;
            pw = getpwnam("gantrel-plain");
        }
        if (!pw || pw->pw_uid == 0) return;
        name_ = pw->pw_name;
        uid_ = pw->pw_uid;
        gid_ = pw->pw_gid;
    }

    // False when the tests do not run as root or no such user can be had.
    bool found() const { return !name_.empty(); }
    const std::string& name() const { return name_; }
    uid_t uid() const { return uid_; }

    // Runs fn in a child that has become the user; fn's result (0 to 125) is the child's exit
    // status. The status, 126 when the child could not become the user, -1 when it did not end
    // normally.
    int run(const std::function<int()>& fn) const {
        const pid_t child = fork();
        if (child < 0) return -1;
        if (child == 0) {
            if (setgroups(0, nullptr) != 0 || setgid(gid_) != 0 || setuid(uid_) != 0) _exit(126);
            _exit(fn());
        }
        int status = 0;
        if (waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
        return WEXITSTATUS(status);
    }

private:
    std::string name_;
    uid_t uid_ = 0;
    gid_t gid_ = 0;
};

#endif
