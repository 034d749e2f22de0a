#include "peers/startd/StepKeeper.h"

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "peers/common/StepUsage.h"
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

// The file a failure's line goes to: the error file, else the output file (also when the error
// file is what failed); empty when the step has neither.
string failureFile(const StepStart& s, int stage) {
    auto given = [](const string& f) { return !f.empty() && f != "/dev/null"; };
    if (stage != KeeperReport::ERROR && given(s.error)) return s.error;
    return given(s.output) ? s.output : string();
}

// On the program's side, with the owner's ids: the line that tells why the set-up failed, in
// the step's error (or output) file. A relative name is not used when the initial directory is
// what failed: it would name a file of the daemon's directory.
void tellFailure(const StepRecord& r, int stage, int error) {
    const string file = failureFile(r.start, stage);
    if (file.empty() || (stage == KeeperReport::DIRECTORY && file.c_str()[0] != '/')) return;
    const std::string line = (StepKeeper::failureText(r.start, r.program, stage, error) + "\n").str();
    // The program's own descriptor when the file is open already.
    int fd = -1;
    if (stage == KeeperReport::EXEC)
        fd = file == r.start.error ? 2 : 1;
    else if (stage == KeeperReport::ERROR)
        fd = 1;
    else
        fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return;
    for (size_t off = 0; off < line.size();) {
        const ssize_t n = ::write(fd, line.data() + off, line.size() - off);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        off += static_cast<size_t>(n);
    }
    if (fd > 2) ::close(fd);
}

// Reports the failed stage and, once the program's side has the owner's ids, writes its line.
[[noreturn]] void failAs(const StepRecord& r, int fd, int stage, bool as_owner) {
    const int error = errno;
    if (as_owner) tellFailure(r, stage, error);
    errno = error;
    failIn(fd, stage);
}

// The step's process limits, hard and soft; -1 is no limit.
bool setLimits(const std::vector<StepStart::Limit>& limits) {
    auto value = [](int64_t v) { return v < 0 ? RLIM_INFINITY : static_cast<rlim_t>(v); };
    for (const StepStart::Limit& l : limits) {
        const rlimit rl{value(l.soft), value(l.hard)};
        if (::setrlimit(static_cast<__rlimit_resource_t>(l.resource), &rl) != 0) return false;
    }
    return true;
}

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
    // The limits first: as root a hard limit may also be raised above the daemon's own.
    const bool limits = setLimits(r.start.limits);
    if (r.as_root) {
        if (::setgroups(groups.size(), groups.data()) != 0) failIn(report_fd, KeeperReport::GROUPS);
        if (::setresgid(r.gid, r.gid, r.gid) != 0 || ::setresuid(r.uid, r.uid, r.uid) != 0)
            failIn(report_fd, KeeperReport::CREDENTIALS);
    }
    if (!limits) failAs(r, report_fd, KeeperReport::LIMITS, true);
    const StepStart& s = r.start;
    if (!s.iwd.empty() && ::chdir(s.iwd.c_str()) != 0) failAs(r, report_fd, KeeperReport::DIRECTORY, true);
    if (!openAt(orNull(s.input), O_RDONLY, 0)) failAs(r, report_fd, KeeperReport::INPUT, true);
    if (!openAt(orNull(s.output), O_WRONLY | O_CREAT | O_TRUNC, 1)) failAs(r, report_fd, KeeperReport::OUTPUT, true);
    if (!openAt(orNull(s.error), O_WRONLY | O_CREAT | O_TRUNC, 2)) failAs(r, report_fd, KeeperReport::ERROR, true);
    // No descriptor of the keeper (the step's directory, the report pipe) reaches the program.
    ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
    ::execve(r.program.c_str(), argv.data(), envp.data());
    // A job command file without "#!" is a script of the shell, as a batch user writes one.
    if (errno == ENOEXEC && !r.command_dir.empty() && !r.script_shell.empty()) {
        std::vector<char*> words;
        words.push_back(const_cast<char*>(r.script_shell.c_str()));
        for (char* a : argv) words.push_back(a);
        ::execve(r.script_shell.c_str(), words.data(), envp.data());
    }
    failAs(r, report_fd, KeeperReport::EXEC, true);
}

}  // namespace

string StepKeeper::failureText(const StepStart& s, const string& program, int stage, int error) {
    auto named = [](const char* what, const string& name) { return string(what) + " \"" + name + "\""; };
    string what;
    switch (stage) {
    case KeeperReport::GROUPS: what = "the owner's groups cannot be set"; break;
    case KeeperReport::CREDENTIALS: what = "the owner's user and group id cannot be taken"; break;
    case KeeperReport::LIMITS: what = "the step's process limits cannot be set"; break;
    case KeeperReport::DIRECTORY: what = named("the initial directory", s.iwd) + " cannot be used"; break;
    case KeeperReport::INPUT: what = named("the input file", s.input) + " cannot be opened"; break;
    case KeeperReport::OUTPUT: what = named("the output file", s.output) + " cannot be opened"; break;
    case KeeperReport::ERROR: what = named("the error file", s.error) + " cannot be opened"; break;
    case KeeperReport::EXEC:
        what = s.program.empty() ? string("the job command file cannot be executed")
                                 : named("the program", program) + " cannot be executed";
        break;
    case KeeperReport::KEEPER: what = "the step's keeper cannot be executed"; break;
    case KeeperReport::RECORD: what = "the step's keeper cannot read the step's record"; break;
    case KeeperReport::FORK: what = "the step's keeper cannot make a child"; break;
    default: what = "the set-up failed before the program ran"; break;
    }
    return "Step " + s.step_id + " was not started: " + what + ": " + std::strerror(error);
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
    struct rusage used {};
    pid_t got;
    do {
        got = ::wait4(child, &status, 0, &used);
    } while (got < 0 && errno == EINTR);
    if (got != child) {
        status = 127 << 8;
        used = {};
    }
    // The keeper is the step's starter on this machine: what it used itself goes beside the
    // program's.
    struct rusage own {};
    ::getrusage(RUSAGE_SELF, &own);
    StepStore::writeFile(dir, StepStore::endName(index), StepStore::endText(status, usageOf(used), usageOf(own)),
                         why);
    _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
}
