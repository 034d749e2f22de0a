#ifndef GANTREL_TESTS_PLAINUSER_H
#define GANTREL_TESTS_PLAINUSER_H

// A plain local user for the tests that act as someone else (they run as root): "nobody" where
// the system has it, else "gntest-plain", made with useradd. asUser runs a function in a child
// process that has become that user; the child does only system calls, so that it may be forked
// from a test with threads; run does the same and waits for the child's end. Whatever the child
// is to reach (files, the directories on the way) must be open to that user.

#include <grp.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

struct PlainUser {
    std::string name;
    uid_t uid = 0;
    gid_t gid = 0;

    // The user; false (with the reason) when there is none and none can be made.
    static bool find(PlainUser& user, std::string& why) {
        for (const char* name : {"nobody", "gntest-plain"}) {
            if (lookUp(name, user)) return true;
        }
        if (geteuid() != 0) {
            why = "no plain user, and only root can make one";
            return false;
        }
        const pid_t pid = fork();
        if (pid == 0) {
            execl("/usr/sbin/useradd", "useradd", "--system", "--no-create-home", "--shell", "/usr/sbin/nologin",
                  "gntest-plain", static_cast<char*>(nullptr));
            _exit(127);
        }
        int status = 0;
        if (pid < 0 || waitpid(pid, &status, 0) != pid || !lookUp("gntest-plain", user)) {
            why = "useradd could not make the user gntest-plain (status " + std::to_string(status) + ")";
            return false;
        }
        return true;
    }

    // Forks a child that becomes the user and ends with body's result (126 when it could not
    // become the user); the child's pid, -1 when there is none.
    template <class Body>
    pid_t asUser(Body body) const {
        const pid_t pid = fork();
        if (pid != 0) return pid;
        if (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0) _exit(126);
        _exit(body());
    }

    // asUser, waited for: body's result (0 to 125), 126 when the child could not become the
    // user, -1 when it did not end normally.
    template <class Body>
    int run(Body body) const {
        const pid_t pid = asUser(body);
        int status = 0;
        if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
        return WEXITSTATUS(status);
    }

private:
    static bool lookUp(const char* name, PlainUser& user) {
        const passwd* pw = getpwnam(name);
        if (!pw || pw->pw_uid == 0) return false;
        user.name = name;
        user.uid = pw->pw_uid;
        user.gid = pw->pw_gid;
        return true;
    }
};

#endif
