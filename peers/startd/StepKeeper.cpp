#include "peers/startd/StepKeeper.h"

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "peers/startd/StepStore.h"

namespace {

// Writes one report; the pipe takes it whole (it is far below PIPE_BUF).
void report(int fd, int kind, int value, int error) {
    KeeperReport r;
    r.kind = kind;
    r.value = value;
    r.error = error;
    ssize_t n;
    do {
        n = ::write(fd, &r, sizeof r);
    } while (n < 0 && errno == EINTR);
}

[[noreturn]] void failIn(int fd, int stage) {
    report(fd, KeeperReport::FAILURE, stage, errno);
    _exit(127);
}

const char* orNull(const string& path) { return path.empty() ? "/dev/null" : path.c_str(); }

// Places `path`, opened with `flags`, at descriptor `target`; false when it cannot be opened.
bool openAt(const char* path, int flags, int target) {
    const int fd = ::open(path, flags | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    if (fd == target) return ::fcntl(fd, F_SETFD, 0) == 0;
    const bool ok = ::dup2(fd, target) >= 0;
    ::close(fd);
    return ok;
}

bool number(const char* text, long most, int& out) {
    char* end = nullptr;
    errno = 0;
    const long v = std::strtol(text, &end, 10);
    if (end == text || *end || errno || v < 0 || v > most) return false;
    out = static_cast<int>(v);
    return true;
}

// The signals that end or stop a process group or a session: the program's to take.
constexpr int kIgnored[] = {SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGXCPU, SIGPIPE,
                            SIGUSR1, SIGUSR2, SIGTSTP, SIGTTIN, SIGTTOU};

// The program's side of the fork: never returns.
[[noreturn]] void runProgram(const StepRecord& r, int report_fd, std::vector<char*>& argv, std::vector<char*>& envp,
                             const std::vector<gid_t>& groups) {
    ::setpgid(0, 0);
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    for (int sig = 1; sig < NSIG; ++sig)
        if (sig != SIGKILL && sig != SIGSTOP) ::sigaction(sig, &dfl, nullptr);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    if (r.as_root) {
        if (::setgroups(groups.size(), groups.data()) != 0) failIn(report_fd, KeeperReport::GROUPS);
        if (::setresgid(r.gid, r.gid, r.gid) != 0 || ::setresuid(r.uid, r.uid, r.uid) != 0)
            failIn(report_fd, KeeperReport::CREDENTIALS);
    }
    const StepStart& s = r.start;
    if (!s.iwd.empty() && ::chdir(s.iwd.c_str()) != 0) failIn(report_fd, KeeperReport::DIRECTORY);
    if (!openAt(orNull(s.input), O_RDONLY, 0)) failIn(report_fd, KeeperReport::INPUT);
    if (!openAt(orNull(s.output), O_WRONLY | O_CREAT | O_TRUNC, 1)) failIn(report_fd, KeeperReport::OUTPUT);
    if (!openAt(orNull(s.error), O_WRONLY | O_CREAT | O_TRUNC, 2)) failIn(report_fd, KeeperReport::ERROR);
    // No descriptor of the keeper (the step's directory, the report pipe) reaches the program.
    ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
    ::execve(r.program.c_str(), argv.data(), envp.data());
    failIn(report_fd, KeeperReport::EXEC);
}

}  // namespace

const char* StepKeeper::stageText(int stage) {
    switch (stage) {
    case KeeperReport::GROUPS: return "cannot set the owner's groups";
    case KeeperReport::CREDENTIALS: return "cannot take the owner's user and group id";
    case KeeperReport::DIRECTORY: return "cannot change to the initial directory";
    case KeeperReport::INPUT: return "cannot open the input file";
    case KeeperReport::OUTPUT: return "cannot open the output file";
    case KeeperReport::ERROR: return "cannot open the error file";
    case KeeperReport::EXEC: return "cannot execute the program";
    case KeeperReport::KEEPER: return "cannot execute the step's keeper";
    case KeeperReport::RECORD: return "the step's keeper cannot read the step's record";
    case KeeperReport::FORK: return "the step's keeper cannot make a child";
    default: return "failed before the program ran";
    }
}

void StepKeeper::main(int argc, char** argv) {
    int index = 0, dir = -1, report_fd = -1;
    if (argc != 6 || !number(argv[3], 4095, index) || !number(argv[4], 1 << 20, dir) ||
        !number(argv[5], 1 << 20, report_fd))
        _exit(2);
    for (int sig : kIgnored) ::signal(sig, SIG_IGN);
    // Its program's end is waited for: not reaped by the kernel.
    ::signal(SIGCHLD, SIG_DFL);
    StepRecord r;
    string why;
    if (!StepStore::readRecord(dir, r, why)) {
        errno = EINVAL;
        failIn(report_fd, KeeperReport::RECORD);
    }
    std::vector<char*> args, env;
    for (string& a : r.argv) args.push_back(a.str().data());
    args.push_back(nullptr);
    for (string& e : r.envp) env.push_back(e.str().data());
    env.push_back(nullptr);
    std::vector<gid_t> groups(r.groups.begin(), r.groups.end());

    const pid_t child = ::fork();
    if (child < 0) failIn(report_fd, KeeperReport::FORK);
    if (child == 0) runProgram(r, report_fd, args, env, groups);
    // Both sides make the group, so that the daemon never signals it before it exists.
    ::setpgid(child, child);
    const std::string run = std::to_string(::getpid()) + " " + std::to_string(child) + "\n";
    StepStore::writeFile(dir, StepStore::runName(index), run, why);
    report(report_fd, KeeperReport::PROGRAM, child, 0);
    ::close(report_fd);

    int status = 0;
    pid_t got;
    do {
        got = ::waitpid(child, &status, 0);
    } while (got < 0 && errno == EINTR);
    if (got != child) status = 127 << 8;
    StepStore::writeFile(dir, StepStore::endName(index), std::to_string(status) + "\n", why);
    _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
}
