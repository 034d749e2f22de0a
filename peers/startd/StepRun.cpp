#include "peers/startd/StepRun.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "log/dprintf.h"
#include "peers/startd/Startd.h"
#include "thread/Clock.h"
#include "thread/Credential.h"

namespace {

const char* orNull(const string& path) { return path.empty() ? "/dev/null" : path.c_str(); }

// Places `path`, opened with `flags`, at descriptor `target`; false when it cannot be opened.
bool openAt(const char* path, int flags, int target) {
    int fd = open(path, flags | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    if (fd != target) {
        if (dup2(fd, target) < 0) return false;
        close(fd);
    } else {
        fcntl(fd, F_SETFD, 0);
    }
    return true;
}

}  // namespace

// ----- StepInstance

const char* StepInstance::stageText(int stage) {
    switch (stage) {
    case GROUPS: return "cannot set the owner's groups";
    case CREDENTIALS: return "cannot take the owner's user and group id";
    case DIRECTORY: return "cannot change to the initial directory";
    case INPUT: return "cannot open the input file";
    case OUTPUT: return "cannot open the output file";
    case ERROR: return "cannot open the error file";
    case EXEC: return "cannot execute the program";
    default: return "failed before the program ran";
    }
}

void StepInstance::failIn(int stage) {
    Failure f{stage, errno};
    ssize_t n = write(report_fd_, &f, sizeof f);
    (void)n;
    _exit(127);
}

int StepInstance::initialize() {
    // Async-signal-safe calls only: the daemon has threads, and everything used was built
    // before the fork.
    setpgid(0, 0);
    const StepStart& s = run_.start_;
    if (run_.as_root_) {
        // The raw calls: the child shares the daemon's memory until it executes
        // (childMakesSystemCallsOnly), and the library's wrappers would signal its threads.
        const Credential& c = *run_.cred_;
        if (syscall(SYS_setgroups, c.groups().size(), c.groups().data()) != 0) failIn(GROUPS);
        if (syscall(SYS_setresgid, c.gid(), c.gid(), c.gid()) != 0 ||
            syscall(SYS_setresuid, c.uid(), c.uid(), c.uid()) != 0)
            failIn(CREDENTIALS);
    }
    if (!s.iwd.empty() && chdir(s.iwd.c_str()) != 0) failIn(DIRECTORY);
    if (!openAt(orNull(s.input), O_RDONLY, 0)) failIn(INPUT);
    if (!openAt(orNull(s.output), O_WRONLY | O_CREAT | O_TRUNC, 1)) failIn(OUTPUT);
    if (!openAt(orNull(s.error), O_WRONLY | O_CREAT | O_TRUNC, 2)) failIn(ERROR);
    return 0;
}

int StepInstance::execIt() { return execve(run_.program_.c_str(), run_.argv_.data(), run_.envp_.data()); }

void StepInstance::exec_failure() { failIn(EXEC); }

void StepInstance::terminated() {
    bool last = run_.instanceEnded(wait_status);
    if (Startd* daemon = Startd::theStartd) daemon->instanceEnded(run_, last);
}

bool StepInstance::run(string& why) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        why = string("no pipe for the child: ") + strerror(errno);
        return false;
    }
    report_fd_ = fds[1];
    int child = spawnv(this, -1, nullptr, run_.program_.c_str(), run_.argv_.data());
    close(fds[1]);
    report_fd_ = -1;
    if (child < 0) {
        close(fds[0]);
        why = string("no child could be made: ") + strerror(errno);
        return false;
    }
    Failure f;
    ssize_t n;
    do {
        n = read(fds[0], &f, sizeof f);
    } while (n < 0 && errno == EINTR);
    close(fds[0]);
    if (n == 0) return true;
    if (n != static_cast<ssize_t>(sizeof f)) {
        why = "the child's report could not be read";
        return false;
    }
    why = string(stageText(f.stage)) + ": " + strerror(f.error);
    return false;
}

// ----- StepRun

StepRun::StepRun(const StepStart& start)
    : start_(start),
      hard_event_(*this, HARD_LIMIT),
      soft_event_(*this, SOFT_LIMIT) {}

StepRun::~StepRun() {
    // No SIGKILL or limit may look at the instances as they go.
    cancelTimers();
    instances_.clear();
    removeCommandFile();
    if (cred_) cred_->rel_ref(__PRETTY_FUNCTION__);
}

void StepRun::removeCommandFile() {
    std::lock_guard<std::mutex> hold(m_);
    if (command_dir_.empty()) return;
    unlink((command_dir_ + "/command").c_str());
    rmdir(command_dir_.c_str());
    command_dir_ = string();
}

bool StepRun::writeCommandFile(string& why) {
    // A directory of its own, reachable by its owner alone, for the file: no fixed path that
    // another user could prepare.
    const char* tmp = getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/gantrel-step.XXXXXX";
    if (!mkdtemp(pattern.data())) {
        why = string("no directory for the job command file: ") + strerror(errno);
        return false;
    }
    command_dir_ = pattern.c_str();
    string path = command_dir_ + "/command";
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0700);
    bool ok = fd >= 0;
    if (ok) {
        const char* p = start_.command_file.c_str();
        size_t left = static_cast<size_t>(start_.command_file.length());
        while (ok && left > 0) {
            ssize_t n = write(fd, p, left);
            if (n < 0 && errno == EINTR) continue;
            ok = n > 0;
            if (ok) {
                p += n;
                left -= static_cast<size_t>(n);
            }
        }
        if (ok && as_root_) ok = fchown(fd, cred_->uid(), cred_->gid()) == 0;
        if (close(fd) != 0) ok = false;
    }
    if (ok && as_root_) ok = chown(command_dir_.c_str(), cred_->uid(), cred_->gid()) == 0;
    if (!ok) {
        why = string("the job command file cannot be written: ") + strerror(errno);
        return false;
    }
    program_ = path;
    return true;
}

bool StepRun::start(string& why) {
    cred_ = new Credential(start_.owner);
    cred_->get_ref(__PRETTY_FUNCTION__);
    if (!cred_->valid()) {
        why = "the owner " + start_.owner + " is not known here";
        return false;
    }
    as_root_ = geteuid() == 0;
    program_ = start_.program;
    if (program_.empty() && !writeCommandFile(why)) return false;
    argv_.push_back(const_cast<char*>(program_.c_str()));
    for (string& a : start_.args) argv_.push_back(const_cast<char*>(a.c_str()));
    argv_.push_back(nullptr);
    for (string& e : start_.env) envp_.push_back(const_cast<char*>(e.c_str()));
    envp_.push_back(nullptr);
    for (int i = 0; i < start_.instances; ++i) instances_.push_back(std::make_unique<StepInstance>(*this, i));
    // The instances are counted before the first one starts: one that ends at once must not
    // look like the last.
    for (auto& inst : instances_) {
        string cause;
        if (inst->run(cause))
            ++execed_;
        else
            dprintfx(D_ALWAYS, "Step %s, task instance %d: %s; it ends with status 127.\n", start_.step_id.c_str(),
                     inst->index(), cause.c_str());
    }
    return true;
}

int StepRun::signalGroups(int sig) {
    int n = 0;
    for (auto& inst : instances_) {
        if (inst->posted()) continue;
        int pid = inst->childPid();
        if (pid > 0 && ::kill(-pid, sig) == 0) ++n;
    }
    return n;
}

int StepRun::end(int grace_ms, bool by_flush) {
    if (ending_.exchange(true)) return 0;
    by_flush_ = by_flush;
    // A limit that has not passed yet no longer matters (the cancel does not wait when a limit's
    // own post ends the step).
    hard_timer_.cancel();
    soft_timer_.cancel();
    int n = signalGroups(SIGTERM);
    // A suspended step gets to act on its SIGTERM.
    signalGroups(SIGCONT);
    if (n > 0) kill_timer_.enable(std::max(grace_ms, 1), &kill_event_);
    return n;
}

int StepRun::sendXcpuOnce() { return xcpu_sent_.exchange(true) ? 0 : signalGroups(SIGXCPU); }

void StepRun::cancelTimers() {
    kill_timer_.cancel();
    hard_timer_.cancel();
    soft_timer_.cancel();
}

namespace {
// The longest one arming of a limit's timer waits (a day); a limit further ahead re-arms.
constexpr int64_t kMaxArmMs = 86400000;
}  // namespace

void StepRun::startLimits() {
    const int64_t now = Clock::now_ms();
    LimitEvent* events[] = {&hard_event_, &soft_event_};
    for (LimitEvent* event : events) {
        int seconds = event->kind_ == HARD_LIMIT ? start_.hard_limit : start_.soft_limit;
        if (seconds <= 0) continue;
        int64_t ms = static_cast<int64_t>(seconds) * 1000;
        event->due_ms = now + ms;
        event->timer().enable(static_cast<int>(std::min(ms, kMaxArmMs)), event);
    }
}

Timer& StepRun::LimitEvent::timer() { return kind_ == HARD_LIMIT ? run_.hard_timer_ : run_.soft_timer_; }

void StepRun::LimitEvent::post_ready() {
    int64_t left = due_ms - Clock::now_ms();
    if (left > 0) {
        timer().enable(static_cast<int>(std::min(left, kMaxArmMs)), this);
        return;
    }
    Startd* daemon = Startd::theStartd;
    if (!daemon || run_.ending()) return;
    if (kind_ != HARD_LIMIT || !reported) {
        reported = true;
        daemon->limitPassed(run_, kind_);
        // The hard limit waits for the central manager's order for the grace period.
        if (kind_ == HARD_LIMIT) timer().enable(std::max(daemon->endGraceMs(), 1), this);
        return;
    }
    int grace = daemon->endGraceMs();
    int n = run_.end(grace);
    dprintfx(D_ALWAYS,
             "Step %s: no order came within %d ms of its hard wall-clock limit; it is ended all the same (%d process "
             "groups signalled).\n",
             run_.start_.step_id.c_str(), grace, n);
}

void StepRun::KillEvent::post_ready() {
    int n = run_.signalGroups(SIGKILL);
    if (n > 0)
        dprintfx(D_ALWAYS, "Step %s: %d process groups still ran after SIGTERM; SIGKILL sent.\n",
                 run_.start_.step_id.c_str(), n);
}

bool StepRun::instanceEnded(int status) {
    std::lock_guard<std::mutex> hold(m_);
    if (status_ == 0) status_ = status;
    return ++ended_ == static_cast<int>(instances_.size());
}

int StepRun::endStatus() {
    std::lock_guard<std::mutex> hold(m_);
    return status_;
}

bool StepRun::finished() {
    for (auto& inst : instances_)
        if (!inst->posted()) return false;
    return true;
}

void StepRun::startReported() {
    {
        std::lock_guard<std::mutex> hold(start_report_m_);
        start_reported_ = true;
    }
    start_report_cv_.notify_all();
}

void StepRun::waitStartReported(int ms) {
    std::unique_lock<std::mutex> hold(start_report_m_);
    start_report_cv_.wait_for(hold, std::chrono::milliseconds(ms), [this] { return start_reported_; });
}
