#include "thread/ProcessMgr.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "thread/FileDesc.h"
#include "thread/Process.h"
#include "thread/Semaphore.h"
#include "thread/Thread.h"

ProcessMgr* ProcessQueuedInterrupt::process_manager = new ProcessMgr;

namespace {

// The child's side of a spawn; never returns. Only async-signal-safe calls come before the
// process's own hooks.
[[noreturn]] void run_child(Process* p) {
    Thread::reset_signals_in_child();
    SpawnRequest* r = p->spawn_request;
    if (r->descriptors && r->value > 0) {
        // Move the given descriptors out of the way first, so that placing one at its number
        // cannot close another that happens to sit there.
        int moved[16];
        int n = std::min(r->value, 16);
        for (int i = 0; i < n; ++i)
            moved[i] = r->descriptors[i] ? fcntl(r->descriptors[i]->fd(), F_DUPFD_CLOEXEC, n) : -1;
        for (int i = 0; i < n; ++i)
            if (moved[i] >= 0) dup2(moved[i], i);
    }
    if (p->initialize() != 0) {
        p->init_failure();
        _exit(1);
    }
    p->execIt();
    p->exec_failure();
    _exit(127);
}

}  // namespace

void ProcessMgr::init() {
    // Threads that spawn their first children at the same time set the manager up once.
    std::call_once(init_once_, [this] {
        Thread::register_signal_handler(SIGCHLD, Process::handle);
        initialized = 1;
    });
}

int ProcessMgr::spawn(Process* p) {
    lock();
    int pid = fork(p);
    unlock();
    return pid;
}

int ProcessMgr::fork(Process* p) {
    {
        std::lock_guard<std::recursive_mutex> g(m_);
        auto it = std::find(children_.begin(), children_.end(), p);
        if (it != children_.end()) {
            // The process object starts another child: the earlier one is no longer its.
            orphans_.push_back(p->pid);
            children_.erase(it);
        }
    }
    // Made without the manager's lock: a vfork holds its caller until the child executes its
    // program, and every other spawn and the reaper would wait for that child too.
    pid_t pid = p->childMakesSystemCallsOnly() ? ::vfork() : ::fork();
    if (pid == 0) run_child(p);
    if (pid < 0) return -1;
    const bool watched = p->spawn_request->event != nullptr;
    {
        std::lock_guard<std::recursive_mutex> g(m_);
        {
            std::lock_guard<std::mutex> pg(p->mutex);
            p->pid = pid;
            p->reaped_ = false;
        }
        if (watched) children_.push_back(p);
    }
    // A child that ended before it was watched was passed over by the reap of its SIGCHLD:
    // the signal thread reaps again (looked at without reaping it here).
    siginfo_t info{};
    if (watched && waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
        info.si_pid == pid)
        ::kill(getpid(), SIGCHLD);
    return pid;
}

void ProcessMgr::post(Process* p) {
    SynchronizationEvent* ev = p->spawn_request ? p->spawn_request->event : nullptr;
    p->terminated();
    // The owner may destroy p as soon as the event is posted: p is not touched after it.
    if (ev) ev->post_ready();
}

ProcessMgr::Reaped ProcessMgr::reapOne(pid_t pid, std::vector<Process*>& ended) {
    auto orphan = std::find(orphans_.begin(), orphans_.end(), pid);
    auto child = std::find_if(children_.begin(), children_.end(), [pid](Process* c) { return c->pid == pid; });
    if (orphan == orphans_.end() && child == children_.end()) return NOT_OURS;
    int st = 0;
    const pid_t r = waitpid(pid, &st, WNOHANG);
    if (r == 0 || (r < 0 && errno == EINTR)) return RUNNING;
    if (orphan != orphans_.end()) {
        orphans_.erase(orphan);
        return ENDED;
    }
    Process* p = *child;
    children_.erase(child);
    {
        std::lock_guard<std::mutex> pg(p->mutex);
        p->wait_status = r > 0 ? st : -1;
        p->reaped_ = true;
    }
    ended.push_back(p);
    return ENDED;
}

void ProcessMgr::reap() {
    std::lock_guard<std::recursive_mutex> g(m_);
    std::vector<Process*> ended;
    // The kernel names the children that have ended, one at a time, without reaping them: one
    // of ours is reaped at once, so a SIGCHLD costs a wait for each child that ended, not for
    // every child watched. A child of another part of the process ends the looking (it is left
    // to its own waitpid, and the kernel would name it again): every child of ours is then
    // waited for.
    bool scan = false;
    for (;;) {
        siginfo_t info{};
        if (waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
            scan = errno != ECHILD;  // ECHILD: no child at all
            break;
        }
        if (info.si_pid <= 0) break;
        if (reapOne(info.si_pid, ended) != ENDED) {
            scan = true;
            break;
        }
    }
    if (scan) {
        std::vector<pid_t> pids(orphans_.begin(), orphans_.end());
        for (Process* c : children_) pids.push_back(c->pid);
        for (pid_t pid : pids) reapOne(pid, ended);
    }
    for (Process* p : ended) post(p);
}

void ProcessMgr::forget(Process* p) {
    std::lock_guard<std::recursive_mutex> g(m_);
    auto it = std::find(children_.begin(), children_.end(), p);
    if (it == children_.end()) return;
    orphans_.push_back(p->pid);
    children_.erase(it);
}
