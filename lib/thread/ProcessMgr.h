#ifndef GANTREL_THREAD_PROCESSMGR_H
#define GANTREL_THREAD_PROCESSMGR_H

// The child-process manager. `spawn` forks a child for a Process; the child runs the
// process's set-up and program. A child spawned with an event is watched: when SIGCHLD
// arrives (on the signal thread, through Process::handle) the manager reaps it with waitpid
// on its own process id, stores its wait status in the Process and then `post`s: the
// process's `terminated` hook, then its event. Only watched children are reaped, so code that
// starts a child without an event and waits for it with waitpid keeps working.

#include <sys/types.h>

#include <mutex>
#include <vector>

class Process;

class ProcessMgr {
public:
    ProcessMgr() = default;
    virtual ~ProcessMgr() = default;
    ProcessMgr(const ProcessMgr&) = delete;
    ProcessMgr& operator=(const ProcessMgr&) = delete;

    // Once: registers Process::handle for the child-status signal (17).
    virtual void init();
    // Sets the manager up on first use (init through its virtual slot).
    virtual void lock() { init(); }
    virtual void unlock() {}
    virtual void ready() {}
    virtual int initial_code() { return 0; }
    // lock, fork, unlock: the child's process id, or -1 when no child was made.
    virtual int spawn(Process* p);
    // Forks the child of p's spawn request and, for a request with an event, watches it. The
    // fork is made without the manager's lock, so spawns on several threads go at once.
    virtual int fork(Process* p);
    // p's child has ended and its wait status is stored: p->terminated(), then the event.
    virtual void post(Process* p);

    // Reaps every watched child that has ended (Process::handle calls it).
    void reap();
    // p goes away: its child, if still running, is reaped later without a post.
    void forget(Process* p);

    int initialized = 0;

private:
    // With m_ held: waits (without blocking) on pid when it is a child of the manager's lists;
    // once it has ended it leaves them and, when watched, joins `ended` with its wait status.
    // A pid of no list is not waited for, so that its owner's waitpid still finds it.
    enum Reaped { NOT_OURS, RUNNING, ENDED };
    Reaped reapOne(pid_t pid, std::vector<Process*>& ended);

    std::once_flag init_once_;
    std::recursive_mutex m_;
    std::vector<Process*> children_;
    std::vector<int> orphans_;
};

// Holds the process's child-process manager; a Process needs one to exist.
class ProcessQueuedInterrupt {
public:
    static ProcessMgr* process_manager;
};

#endif
