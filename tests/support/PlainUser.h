#ifndef GANTREL_TESTS_PLAINUSER_H
#define GANTREL_TESTS_PLAINUSER_H

// The other user of a case that has something run as someone else (the tests run as root): a
// command or a daemon it starts as that user, a function run in a child that became the user,
// a step or a program a daemon runs as its owner. A case takes that user from here, and has it
// before it names the programs (DaemonChild::program, CommandRun::program ...): while a
// PlainUser lives, those are put where every user can reach them (OpenPrograms), so that the
// case passes from a checkout that other users cannot enter. find and named note the case for
// scripts/test, which runs those cases once more with the checkout closed to other users.
//
// find gives a plain local user: "nobody" where the system has it, else "gntest-plain", made
// with useradd; named gives the user of that name, withoutEntry a user id that no password
// entry names. asUser runs a function in a child process that has become the user; the child
// does only system calls, so that it may be forked from a test with threads (what it uses is
// made before, program paths among them); run does the same and waits for the child's end.
// CommandRun::start and MasterRun::start take a PlainUser to run their program as. Whatever
// else the user is to reach (the configuration, a socket, the directories on the way) the case
// opens to that user itself.

#include <grp.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "support/OpenPrograms.h"

struct PlainUser {
    std::string name;
    uid_t uid = 0;
    gid_t gid = 0;

    // The plain user; false (with the reason) when there is none and none can be made, or when
    // the user cannot reach the programs' open tree.
    static bool find(PlainUser& user, std::string& why) {
        for (const char* name : {"nobody", "gntest-plain"}) {
            if (lookUp(name, user)) return ready(user, why);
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
        return ready(user, why);
    }
    // The user of that name, when the system has it and it is not root.
    static bool named(const std::string& name, PlainUser& user, std::string& why) {
        if (!lookUp(name.c_str(), user)) {
            why = "no unprivileged user \"" + name + "\"";
            return false;
        }
        return ready(user, why);
    }
    // A user id (and the same group id) that no password entry names; the name stays empty.
    static bool withoutEntry(PlainUser& user, std::string& why) {
        uid_t id = 54321;
        while (getpwuid(id) != nullptr) ++id;
        user.name.clear();
        user.uid = id;
        user.gid = static_cast<gid_t>(id);
        return ready(user, why);
    }

    // In a child process: becomes the user (system calls only); false when it could not.
    bool become() const { return setgroups(0, nullptr) == 0 && setgid(gid) == 0 && setuid(uid) == 0; }

    // Forks a child that becomes the user and ends with body's result (126 when it could not
    // become the user); the child's pid, -1 when there is none.
    template <class Body>
    pid_t asUser(Body body) const {
        const pid_t pid = fork();
        if (pid != 0) return pid;
        if (!become()) _exit(126);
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
    // The user reaches the open tree: the case is one that has something run as another user.
    static bool ready(const PlainUser& user, std::string& why) {
        why = OpenPrograms::whyUnreachable(user.uid, user.gid);
        if (!why.empty()) return false;
        OpenPrograms::noteCase();
        return true;
    }

    OpenPrograms::Hold hold_;
};

#endif
