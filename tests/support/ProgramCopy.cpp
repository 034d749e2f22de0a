/*
 * Copies a program into a temporary directory, opens both to every user and tries the copy as the
 * named user. The constructor stops at the first step that fails and leaves the reason in error_;
 * otherwise error_ takes what whyUserCannotRun returns, where empty means the user can run it. For
 * root that check runs in a forked child, so the test process keeps its own identity.
 */
#include "support/ProgramCopy.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

ProgramCopy::ProgramCopy(const std::string& program, const std::string& user) {
    const std::string name = std::filesystem::path(program).filename().string();
    if (dir_.path().empty()) {
        error_ = "no temporary directory could be made for a copy of " + program;
        return;
    }
    path_ = dir_.file(name);
    std::error_code ec;
    if (!std::filesystem::copy_file(program, path_, ec)) {
        error_ = "cannot copy " + program + " to " + path_ + ": " + ec.message();
        return;
    }
    if (::chmod(dir_.path().c_str(), 0755) != 0 || ::chmod(path_.c_str(), 0755) != 0) {
        error_ = "cannot open " + path_ + " to every user: " + std::strerror(errno);
        return;
    }
    // Set before the trial, so a copy that exists but cannot be run gives copied() true and ok()
    // false.
    copied_ = true;
    error_ = whyUserCannotRun(path_, user);
}

std::string ProgramCopy::whyUserCannotRun(const std::string& path, const std::string& user) {
    const passwd* pw = ::getpwnam(user.c_str());
    if (!pw) return "no user \"" + user + "\" to run " + path + " as";
    // Not root, the test cannot become another user: what it starts runs as the test itself.
    if (::geteuid() != 0)
        return ::access(path.c_str(), X_OK) == 0 ? std::string() : "cannot run " + path + ": " + std::strerror(errno);
    const uid_t uid = pw->pw_uid;
    const gid_t gid = pw->pw_gid;
    // The child becomes the user and asks the kernel whether it may execute the program; its
    // exit status is the errno of the refusal.
    const pid_t pid = ::fork();
    if (pid < 0) return std::string("no child could be made: ") + std::strerror(errno);
    if (pid == 0) {
        // Groups and gid change first, since after setuid the child lacks the privilege for it;
        // 255 marks a failed switch.
        if (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0) _exit(255);
        _exit(::access(path.c_str(), X_OK) == 0 ? 0 : errno & 0xff);
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A refusal with EACCES arrives as 13 and is worded by strerror(13); a child killed by a
    // signal gives -1.
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (code == 255) return "cannot become " + user + " to try " + path;
    if (code != 0)
        return user + " cannot run " + path + ": " + (code > 0 ? std::strerror(code) : "the check did not end") +
                 " (a folder above it is closed to that user; TMPDIR may name another)";
    return std::string();
}
