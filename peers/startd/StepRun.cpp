#include "peers/startd/StepRun.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "log/dprintf.h"
#include "peers/common/StepUsage.h"
#include "peers/startd/Startd.h"
#include "peers/startd/StepKeeper.h"
#include "thread/Clock.h"
#include "thread/Credential.h"

namespace {

// The keeper's argv[0]: the daemon's program as it was started.
string& keeperName() {
    static string name;
    return name;
}

// The daemon's own program, through the kernel's link to it: the keeper is the program that
// runs, even when an installation has replaced the file since.
constexpr const char* kOwnProgram = "/proc/self/exe";

// The command line of process `pid` as its words, when the process is this daemon's user's;
// empty otherwise.
std::vector<std::string> commandLineOf(int pid) {
    const std::string proc = "/proc/" + std::to_string(pid);
    struct stat st {};
    if (::stat(proc.c_str(), &st) != 0 || st.st_uid != ::geteuid()) return {};
    std::vector<std::string> words;
    const int fd = ::open((proc + "/cmdline").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return words;
    std::string text;
    char buf[4096];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0 && text.size() < 65536) text.append(buf, static_cast<size_t>(n));
    ::close(fd);
    size_t at = 0;
    while (at < text.size()) {
        const size_t end = text.find('\0', at);
        words.push_back(text.substr(at, end == std::string::npos ? std::string::npos : end - at));
        if (end == std::string::npos) break;
        at = end + 1;
    }
    return words;
}

// True when process `pid` is the keeper of instance `index` of the step of that directory.
bool isKeeper(int pid, const string& name, int index) {
    const std::vector<std::string> w = commandLineOf(pid);
    return w.size() >= 4 && w[1] == StepKeeper::kOption && w[2] == name.c_str() && w[3] == std::to_string(index);
}

// The keeper of that instance among the running processes, 0 when there is none.
int findKeeper(const string& name, int index) {
    DIR* d = ::opendir("/proc");
    if (!d) return 0;
    int found = 0;
    while (dirent* e = ::readdir(d)) {
        char* end = nullptr;
        const long pid = std::strtol(e->d_name, &end, 10);
        if (end == e->d_name || *end || pid <= 0) continue;
        if (isKeeper(static_cast<int>(pid), name, index)) {
            found = static_cast<int>(pid);
            break;
        }
    }
    ::closedir(d);
    return found;
}

int pidfdOpen(int pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

// The PATH of a step whose job command file gives none.
constexpr const char* kDefaultPath = "/usr/local/bin:/usr/bin:/bin";

// The owner's home directory and login shell; false when the password file has no such user.
bool homeAndShell(const string& user, std::string& home, std::string& shell) {
    std::vector<char> buf(16384);
    passwd pw{};
    passwd* found = nullptr;
    if (::getpwnam_r(user.c_str(), &pw, buf.data(), buf.size(), &found) != 0 || !found) return false;
    home = pw.pw_dir ? pw.pw_dir : "";
    shell = pw.pw_shell ? pw.pw_shell : "";
    return true;
}

// The step's environment as a login gives it (HOME, USER, LOGNAME and SHELL of the owner, a
// default PATH), then the job's own entries, which replace a variable of the same name.
std::vector<string> stepEnvironment(const string& owner, const std::string& home, const std::string& shell,
                                    const std::vector<string>& job) {
    std::vector<std::pair<std::string, std::string>> vars = {
        {"HOME", home}, {"USER", owner.c_str()}, {"LOGNAME", owner.c_str()}, {"SHELL", shell}, {"PATH", kDefaultPath}};
    for (const string& entry : job) {
        const std::string e = entry.str();
        const size_t eq = e.find('=');
        const std::string name = e.substr(0, eq);
        const std::string value = eq == std::string::npos ? std::string() : e.substr(eq + 1);
        auto it = std::find_if(vars.begin(), vars.end(), [&](const auto& v) { return v.first == name; });
        if (it != vars.end())
            it->second = value;
        else
            vars.emplace_back(name, value);
    }
    std::vector<string> out;
    for (const auto& [name, value] : vars) out.push_back(string(name + "=" + value));
    return out;
}

bool readable(int fd) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, 0) == 1 && (p.revents & (POLLIN | POLLHUP | POLLERR)) != 0;
}

// How long a daemon taken over waits for a keeper that runs to write down its program.
constexpr int kKeeperReportMs = 5000;

}  // namespace

// ----- StepInstance

StepInstance::~StepInstance() {
    if (pidfd_ >= 0) ::close(pidfd_);
}

void StepInstance::failIn(int stage) {
    KeeperReport r;
    r.kind = KeeperReport::FAILURE;
    r.value = stage;
    r.error = errno;
    ssize_t n = ::write(report_fd_, &r, sizeof r);
    (void)n;
    _exit(127);
}

int StepInstance::initialize() {
    // The daemon has threads and the child shares its memory until it executes: system calls
    // only, on what was built before the fork.
    ::setpgid(0, 0);
    if (::fcntl(report_fd_, F_SETFD, 0) != 0 || ::fcntl(run_.dir_, F_SETFD, 0) != 0) failIn(KeeperReport::KEEPER);
    const int null = ::open("/dev/null", O_RDWR);
    if (null < 0) failIn(KeeperReport::KEEPER);
    for (int fd = 0; fd < 3; ++fd)
        if (null != fd) ::dup2(null, fd);
    if (null > 2) ::close(null);
    return 0;
}

void StepInstance::exec_failure() { failIn(KeeperReport::KEEPER); }

void StepInstance::terminated() {
    StepRun::InstanceEnd end = run_.recordedEnd(index_);
    if (end.status < 0) {
        // The keeper's own end: its program's usage is not known.
        end.status = wait_status;
        // A keeper killed before its program's end leaves nothing to watch the program: it goes
        // too, so that the end reported is the truth. (One that exited has waited for it.)
        if (const int program = program_pid_; program > 0 && WIFSIGNALED(wait_status)) ::kill(-program, SIGKILL);
    }
    bool last = run_.instanceEnded(end);
    if (Startd* daemon = Startd::theStartd) daemon->instanceEnded(run_, last);
}

bool StepInstance::run(string& why) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        why = string("no pipe for the keeper: ") + std::strerror(errno);
        return false;
    }
    report_fd_ = fds[1];
    std::vector<std::string> words = {keeperName().c_str(), StepKeeper::kOption, run_.store_name_.c_str(),
                                      std::to_string(index_), std::to_string(run_.dir_), std::to_string(fds[1])};
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    // The request keeps copies of the words: the child allocates nothing.
    const int child = spawnv(this, -1, nullptr, kOwnProgram, argv.data());
    ::close(fds[1]);
    report_fd_ = -1;
    if (child < 0) {
        ::close(fds[0]);
        why = string("no child could be made: ") + std::strerror(errno);
        return false;
    }
    // The keeper reports its program; the pipe closes once the program was executed.
    bool failed = false;
    for (;;) {
        KeeperReport r;
        const ssize_t n = ::read(fds[0], &r, sizeof r);
        if (n < 0 && errno == EINTR) continue;
        if (n == 0) break;
        if (n != static_cast<ssize_t>(sizeof r)) {
            why = "the keeper's report could not be read";
            failed = true;
            break;
        }
        if (r.kind == KeeperReport::PROGRAM && r.value > 0) {
            program_pid_ = r.value;
        } else if (r.kind == KeeperReport::FAILURE && !failed) {
            why = StepKeeper::failureText(run_.start_, run_.program_, r.value, r.error);
            failed = true;
        }
    }
    ::close(fds[0]);
    if (!failed && program_pid_ <= 0) {
        why = "the keeper reported no program";
        failed = true;
    }
    return !failed;
}

void StepInstance::adopt(int program, int pidfd) {
    program_pid_ = program;
    pidfd_ = pidfd;
}

bool StepInstance::keeperEnded() {
    if (posted_ || pidfd_ < 0 || !readable(pidfd_)) return false;
    // The daemon's stop looks beside the watch timer: one of them takes the end.
    return !posted_.exchange(true);
}

// ----- StepRun

void StepRun::setKeeperName(const string& name) { keeperName() = name; }

StepRun::StepRun(const StepStart& start, StepStore& store)
    : start_(start), store_(store), hard_event_(*this, HARD_LIMIT), soft_event_(*this, SOFT_LIMIT) {}

StepRun::StepRun(const StepRecord& record, StepStore& store, const string& name, int dir)
    : start_(record.start),
      store_(store),
      machine_(record.machine),
      store_name_(name),
      dir_(dir),
      started_ms_(record.started_ms),
      program_(record.program),
      command_dir_(record.command_dir),
      hard_event_(*this, HARD_LIMIT),
      soft_event_(*this, SOFT_LIMIT) {}

StepRun::~StepRun() {
    // No SIGKILL or limit may look at the instances as they go.
    cancelTimers();
    instances_.clear();
    if (cred_) cred_->rel_ref(__PRETTY_FUNCTION__);
    if (dir_ >= 0) ::close(dir_);
}

void StepRun::removeCommandFile() {
    std::lock_guard<std::mutex> hold(m_);
    if (command_dir_.empty()) return;
    ::unlink((command_dir_ + "/command").c_str());
    ::rmdir(command_dir_.c_str());
    command_dir_ = string();
}

bool StepRun::writeCommandFile(string& why) {
    // A directory of its own, reachable by its owner alone, for the file: no fixed path that
    // another user could prepare.
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/gantrel-step.XXXXXX";
    if (!::mkdtemp(pattern.data())) {
        why = string("no directory for the job command file: ") + std::strerror(errno);
        return false;
    }
    command_dir_ = pattern.c_str();
    string path = command_dir_ + "/command";
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0700);
    bool ok = fd >= 0;
    if (ok) {
        const char* p = start_.command_file.c_str();
        size_t left = static_cast<size_t>(start_.command_file.length());
        while (ok && left > 0) {
            ssize_t n = ::write(fd, p, left);
            if (n < 0 && errno == EINTR) continue;
            ok = n > 0;
            if (ok) {
                p += n;
                left -= static_cast<size_t>(n);
            }
        }
        if (ok && as_root_) ok = ::fchown(fd, cred_->uid(), cred_->gid()) == 0;
        if (::close(fd) != 0) ok = false;
    }
    if (ok && as_root_) ok = ::chown(command_dir_.c_str(), cred_->uid(), cred_->gid()) == 0;
    if (!ok) {
        why = string("the job command file cannot be written: ") + std::strerror(errno);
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
    as_root_ = ::geteuid() == 0;
    std::string home, login_shell;
    if (!homeAndShell(start_.owner, home, login_shell)) {
        why = "the owner " + start_.owner + " is not known here";
        return false;
    }
    program_ = start_.program;
    if (program_.empty() && !writeCommandFile(why)) return false;
    if (started_ms_ == 0) started_ms_ = Clock::now_ms();
    StepRecord r;
    r.machine = machine_;
    r.start = start_;
    r.started_ms = started_ms_;
    r.program = program_;
    r.argv.push_back(program_);
    for (const string& a : start_.args) r.argv.push_back(a);
    r.envp = stepEnvironment(start_.owner, home, login_shell, start_.env);
    r.command_dir = command_dir_;
    // A job command file text without "#!" is run by the job's shell, else the owner's.
    r.script_shell = !start_.shell.empty() ? start_.shell
                     : login_shell.empty() ? string("/bin/sh")
                                           : string(login_shell);
    r.as_root = as_root_ ? 1 : 0;
    r.uid = cred_->uid();
    r.gid = cred_->gid();
    r.groups.assign(cred_->groups().begin(), cred_->groups().end());
    string name;
    int dir = -1;
    if (!store_.create(name, dir, why)) return false;
    store_name_ = name;
    dir_ = dir;
    if (!StepStore::writeRecord(dir_, r, why)) return false;
    for (int i = 0; i < start_.instances; ++i) instances_.push_back(std::make_unique<StepInstance>(*this, i));
    // The instances are counted before the first one starts: one that ends at once must not
    // look like the last.
    for (auto& inst : instances_) {
        string cause;
        if (inst->run(cause))
            ++execed_;
        else
            dprintfx(D_ALWAYS, "Task instance %d: %s; it ends with status 127.\n", inst->index(), cause.c_str());
    }
    return true;
}

StepRun::InstanceEnd StepRun::recordedEnd(int index) {
    InstanceEnd end;
    int status = 0;
    if (dir_ >= 0 && StepStore::readEnd(dir_, index, status, &end.usage, &end.starter)) {
        end.status = status;
    } else {
        end.usage = rusage64();
        end.starter = rusage64();
    }
    return end;
}

int StepRun::recover() {
    std::string cause;
    string why;
    if (StepStore::readFile(dir_, "cause", cause, 64, why)) {
        if (cause == "flushed\n") cause_ = BY_FLUSH;
        if (cause == "stopped\n") cause_ = BY_STOP;
    }
    for (int i = 0; i < start_.instances; ++i) instances_.push_back(std::make_unique<StepInstance>(*this, i));
    int running = 0;
    for (auto& inst : instances_) {
        const int i = inst->index();
        int keeper = 0, program = 0;
        bool have_run = StepStore::readRun(dir_, i, keeper, program);
        // A keeper that runs and has not written down its program yet is waited for.
        const int waiting = !have_run && recordedStatus(i) < 0 ? findKeeper(store_name_, i) : 0;
        if (waiting > 0) {
            const int64_t until = Clock::steady_ms() + kKeeperReportMs;
            while (!(have_run = StepStore::readRun(dir_, i, keeper, program)) && Clock::steady_ms() < until &&
                   ::kill(waiting, 0) == 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        int pidfd = have_run && recordedStatus(i) < 0 ? pidfdOpen(keeper) : -1;
        // The descriptor is of the process that had that id when it was taken: when that is
        // the keeper, it stays the keeper's.
        if (pidfd >= 0 && !isKeeper(keeper, store_name_, i)) {
            ::close(pidfd);
            pidfd = -1;
        }
        if (pidfd >= 0) {
            inst->adopt(program, pidfd);
            ++running;
            dprintfx(D_ALWAYS, "Step %s, task instance %d: its keeper (pid %d) still runs program %d; it is taken up.\n",
                     start_.step_id.c_str(), i, keeper, program);
            continue;
        }
        const InstanceEnd end = recordedEnd(i);
        const int status = end.status;
        inst->markEnded();
        if (status >= 0)
            dprintfx(D_ALWAYS, "Step %s, task instance %d ended with wait status 0x%04x while no daemon ran.\n",
                     start_.step_id.c_str(), i, static_cast<unsigned>(status));
        else
            dprintfx(D_ALWAYS, "Step %s, task instance %d is gone without a status.\n", start_.step_id.c_str(), i);
        instanceEnded(end);
    }
    execed_ = static_cast<int>(instances_.size());
    return running;
}

void StepRun::pollAdopted(std::vector<InstanceEnd>& ends) {
    for (auto& inst : instances_)
        if (inst->adopted() && inst->keeperEnded()) ends.push_back(recordedEnd(inst->index()));
}

bool StepRun::hasAdopted() const {
    for (const auto& inst : instances_)
        if (inst->adopted() && !inst->posted()) return true;
    return false;
}

int StepRun::signalGroups(int sig) {
    int n = 0;
    for (auto& inst : instances_) {
        if (inst->posted()) continue;
        const int program = inst->programPid();
        // A program whose end is written down has been reaped: its id may be another's now.
        if (program <= 0 || recordedStatus(inst->index()) >= 0) continue;
        if (::kill(-program, sig) == 0) ++n;
    }
    return n;
}

int StepRun::end(int grace_ms, Cause cause) {
    if (ending_.exchange(true)) return 0;
    cause_ = cause;
    // A daemon that takes the step up tells the same cause.
    string why;
    if (cause != BY_ORDER && dir_ >= 0) StepStore::writeFile(dir_, "cause", std::string(endText()) + "\n", why);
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

const char* StepRun::endText() {
    switch (cause_.load()) {
    case BY_FLUSH: return "flushed";
    case BY_STOP: return "stopped";
    default: break;
    }
    std::lock_guard<std::mutex> hold(m_);
    return lost_ ? "lost" : "ended";
}

int StepRun::sendXcpuOnce() { return xcpu_sent_.exchange(true) ? 0 : signalGroups(SIGXCPU); }

int StepRun::holdForOrder(bool on) {
    held_for_order_ = on;
    if (on) return signalGroups(SIGSTOP);
    return held_for_machine_ ? 0 : signalGroups(SIGCONT);
}

int StepRun::holdForMachine(bool on) {
    if (held_for_machine_.exchange(on) == on) return 0;
    if (on) return signalGroups(SIGSTOP);
    return held_for_order_ ? 0 : signalGroups(SIGCONT);
}

void StepRun::cancelTimers() {
    kill_timer_.cancel();
    hard_timer_.cancel();
    soft_timer_.cancel();
}

namespace {
// The longest one arming of a limit's timer waits (a day); a limit further ahead re-arms.
constexpr int64_t kMaxArmMs = 86400000;
}  // namespace

void StepRun::dueTimesLocked(int64_t now, int64_t wait[2]) {
    LimitEvent* events[] = {&hard_event_, &soft_event_};
    for (int i = 0; i < 2; ++i) {
        LimitEvent* event = events[i];
        const int seconds = event->kind_ == HARD_LIMIT ? start_.hard_limit : start_.soft_limit;
        event->reported = false;
        event->due_ms = seconds > 0 ? started_ms_ + static_cast<int64_t>(seconds) * 1000 : 0;
        wait[i] = event->due_ms == 0 ? 0 : std::min(std::max<int64_t>(event->due_ms - now, 1), kMaxArmMs);
    }
}

void StepRun::armLimits(const int64_t wait[2]) {
    // A limit taken away needs no disarming: its event finds no due time and stays quiet.
    LimitEvent* events[] = {&hard_event_, &soft_event_};
    for (int i = 0; i < 2; ++i)
        if (wait[i] > 0) events[i]->timer().enable(static_cast<int>(wait[i]), events[i]);
}

void StepRun::startLimits() {
    int64_t wait[2];
    {
        std::lock_guard<std::mutex> hold(limits_m_);
        const int64_t now = Clock::now_ms();
        if (started_ms_ == 0) started_ms_ = now;
        dueTimesLocked(now, wait);
    }
    armLimits(wait);
}

bool StepRun::setLimits(int hard, int soft, string& why) {
    int64_t wait[2];
    {
        std::lock_guard<std::mutex> hold(limits_m_);
        start_.hard_limit = hard;
        start_.soft_limit = soft;
        dueTimesLocked(Clock::now_ms(), wait);
    }
    armLimits(wait);
    if (dir_ < 0) return true;
    StepRecord r;
    if (!StepStore::readRecord(dir_, r, why)) return false;
    r.start.hard_limit = hard;
    r.start.soft_limit = soft;
    return StepStore::writeRecord(dir_, r, why);
}

Timer& StepRun::LimitEvent::timer() { return kind_ == HARD_LIMIT ? run_.hard_timer_ : run_.soft_timer_; }

void StepRun::LimitEvent::post_ready() {
    Startd* daemon = Startd::theStartd;
    int64_t left = 0;
    int seconds = 0;
    bool report = false;
    {
        std::lock_guard<std::mutex> hold(run_.limits_m_);
        if (due_ms == 0) return;  // no limit (any more)
        left = due_ms - Clock::now_ms();
        seconds = kind_ == HARD_LIMIT ? run_.start_.hard_limit : run_.start_.soft_limit;
        if (left <= 0 && daemon && !run_.ending() && (kind_ != HARD_LIMIT || !reported)) {
            reported = true;
            report = true;
        }
    }
    if (left > 0) {
        timer().enable(static_cast<int>(std::min(left, kMaxArmMs)), this);
        return;
    }
    if (!daemon || run_.ending()) return;
    if (report) {
        daemon->limitPassed(run_, kind_, seconds);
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

bool StepRun::instanceEnded(const InstanceEnd& end) {
    std::lock_guard<std::mutex> hold(m_);
    if (end.status < 0)
        lost_ = true;
    else if (status_ == 0)
        status_ = end.status;
    addUsage(usage_, end.usage);
    addUsage(starter_usage_, end.starter);
    return ++ended_ == static_cast<int>(instances_.size());
}

int StepRun::endStatus() {
    std::lock_guard<std::mutex> hold(m_);
    return status_;
}

rusage64 StepRun::usage() {
    std::lock_guard<std::mutex> hold(m_);
    return usage_;
}

rusage64 StepRun::starterUsage() {
    std::lock_guard<std::mutex> hold(m_);
    return starter_usage_;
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

std::vector<int> StepRun::programGroups() const {
    std::vector<int> groups;
    for (const auto& i : instances_)
        if (i && i->programPid() > 0) groups.push_back(i->programPid());
    return groups;
}
