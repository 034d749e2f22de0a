#ifndef GANTREL_THREAD_PROCESS_H
#define GANTREL_THREAD_PROCESS_H

// A child process started through the process manager. In the child, after its descriptors
// are set up: `initialize()`, then `execIt()`, and `exec_failure()` when the exec returns.
// When a child spawned with an event ends, its wait status is stored here, `terminated()`
// runs (on the signal thread) and then the event is posted.

#include <mutex>
#include <string>
#include <vector>

#include "util/string.h"

class FileDesc;
class SynchronizationEvent;

// What the next spawn starts. `value` is the number of entries of `descriptors` that the child
// gets as its descriptors 0, 1, ...; with -1 or no array the child inherits the parent's.
struct SpawnRequest {
    SynchronizationEvent* event = nullptr;
    int value = -1;
    FileDesc** descriptors = nullptr;
    std::string program;
    std::vector<std::string> args;
    std::vector<char*> argv;
};

class Process {
public:
    Process();
    virtual ~Process();
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    // Child side: executes the prepared program and argument vector (execv); returns only
    // when the exec failed.
    virtual int execIt();
    // Child side: initialize() failed; the child then exits with status 1.
    virtual void init_failure() {}
    // Child side, before the exec: 0 to go on. The default makes the child the leader of a
    // process group of its own.
    virtual int initialize();
    // Child side: the exec failed (errno tells why); the child then exits with status 127.
    virtual void exec_failure() {}
    // Parent side: the child has ended and its wait status is stored; the event follows.
    virtual void terminated() {}
    // True when the child side (initialize, execIt and their failures) makes system calls
    // only, on what the parent built before: the child is then made with vfork, which copies
    // no address space (a fork of a daemon with hundreds of threads costs milliseconds), and
    // the parent waits until it has executed its program or exited. Such a child changes its
    // credentials with the raw system calls: the library's wrappers would signal the parent's
    // threads.
    virtual bool childMakesSystemCallsOnly() const { return false; }

    // Starts program with the NULL-terminated argument list; the child's process id, or
    // negative when no child was made.
    int spawnl(SynchronizationEvent* event, int value, FileDesc** descriptors, const char* path, const char* arg0,
               ...);
    // Replaces any earlier spawn request and starts the child: its process id, or -1.
    int spawnv(SynchronizationEvent* event, int value, FileDesc** descriptors, const char* program,
               char* const* argv);
    // Starts program with the command line split at blanks (no shell) and fills fds with
    // three descriptors: [0] writes to the child's standard input, [1] reads its standard
    // output, [2] its standard error; the caller deletes them. 0 when a child was made, -1
    // otherwise (fds are then null).
    int open(SynchronizationEvent* event, FileDesc** fds, const char* program, const char* command_line);
    // Sends sig to the child; -1 when there is no child or it has already been reaped.
    int kill(int sig);
    // The child's process id (-1 while no child was made), read under `mutex`: a reader on
    // another thread than the one that spawns.
    int childPid();

    // Reads fd to its end into text (replacing it when replace is non-zero, else appending).
    // The bytes read, or -1 when reading failed.
    static int reportStdErr(FileDesc* fd, const char* name, int replace, string& text);

    // The child-status signal's hook: lets the process manager reap.
    static void handle(int sig);

    int pid = -1;          // the child's process id; -1 until a child was made
    int wait_status = 0;   // as waitpid gives it; -1 when another waiter took the child
    std::mutex mutex;      // guards pid against reuse once reaped
    SpawnRequest* spawn_request = nullptr;

private:
    friend class ProcessMgr;
    bool reaped_ = false;
};

#endif
