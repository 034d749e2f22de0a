#ifndef GANTREL_PEERS_STARTD_STEPRUN_H
#define GANTREL_PEERS_STARTD_STEPRUN_H

// StepRun: one step the execution daemon runs, with one child per task instance.
//
// Each child (StepInstance, a Process reaped by the process manager) leads a process group of
// its own. In the child, before the exec: when the daemon runs as root, the owner's groups,
// group id and user id (Credential, looked up before the fork); then the initial directory,
// the input file opened for reading and the output and error files for writing (created or
// truncated; /dev/null when not given), opened as the owner; then the program is executed with
// its arguments and the step's environment, never through a shell. What fails in the child is
// written to a close-on-exec pipe (the stage and errno) and the child exits with status 127;
// the pipe closing without a word is the exec, that is the instance started.
//
// A step that names no program runs its job command file text: the text is written to a file
// in a directory of its own that only the owner can reach, which goes when the step ends.
//
// Ending a step, for whatever cause (remove, vacate, Flush, the daemon's stop, a hard
// wall-clock limit), is end(): SIGTERM (and SIGCONT, so that a suspended step can act on it) to
// its process groups, SIGKILL to those still running after the grace period. The wall-clock
// limits are timers from the start: when one passes, the daemon is told (Startd::limitPassed);
// the hard one then waits the grace period for the central manager's order and ends the step
// itself when none came.
//
// Lock rule: `m_` guards the instances' end count and the worst wait status; it is held only
// to read or change them.

#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "peers/common/StepExchange.h"
#include "thread/Process.h"
#include "thread/Semaphore.h"
#include "thread/Timer.h"
#include "util/string.h"

class Credential;

class StepRun;

// One task instance's child.
class StepInstance : public Process, public SynchronizationEvent {
public:
    // The stages of the child's set-up that can fail, as the pipe reports them.
    enum Stage : int { GROUPS = 1, CREDENTIALS, DIRECTORY, INPUT, OUTPUT, ERROR, EXEC };
    struct Failure {
        int stage = 0;
        int error = 0;
    };

    StepInstance(StepRun& run, int index) : run_(run), index_(index) {}

    int initialize() override;
    int execIt() override;
    bool childMakesSystemCallsOnly() const override { return true; }
    void exec_failure() override;
    void terminated() override;
    // The event of the spawn: the process manager is done with this instance.
    void post_ready() override { posted_ = true; }

    // Starts the child and waits for its exec; false with the cause when it failed (the child
    // then ends with 127 and is reaped as usual).
    bool run(string& why);
    bool posted() const { return posted_; }
    int index() const { return index_; }
    // The text of a failure's stage.
    static const char* stageText(int stage);

private:
    [[noreturn]] void failIn(int stage);

    StepRun& run_;
    int index_;
    int report_fd_ = -1;  // the child's end of the pipe
    std::atomic<bool> posted_{false};
};

class StepRun {
public:
    // The kinds of wall-clock limit, as StepLimit carries them.
    static constexpr int HARD_LIMIT = 2;
    static constexpr int SOFT_LIMIT = 3;

    explicit StepRun(const StepStart& start);
    ~StepRun();
    StepRun(const StepRun&) = delete;
    StepRun& operator=(const StepRun&) = delete;

    // Prepares what the children need (owner's credential, the command file, the vectors)
    // and starts every instance (an instance that fails in its set-up is logged with the cause
    // and ends with status 127). False with the reason when nothing could be prepared.
    bool start(string& why);
    // Arms the timers of the step's hard and soft wall-clock limits (none for a limit of 0),
    // counted from now.
    void startLimits();
    // Sends sig to every instance's process group that still runs; the number signalled.
    int signalGroups(int sig);
    // Ends the step: SIGTERM to its process groups now, SIGKILL to those still running once
    // grace_ms have passed (on the timer thread); the wall-clock timers stop. Only the first
    // call ends the step (a later one signals nothing and keeps the first one's SIGKILL time).
    // The number of groups signalled. `by_flush` marks the end as the machine's Flush (when this
    // call is the one that ends the step), which the ended event says.
    int end(int grace_ms, bool by_flush = false);
    bool ending() const { return ending_; }
    bool endedByFlush() const { return by_flush_; }
    // SIGXCPU to the step's process groups, on the first call only; the number signalled.
    int sendXcpuOnce();
    // Stops the step's timers: a pending SIGKILL and the wall-clock limits (the last instance
    // has ended). Not with a lock held that a limit's report takes (Startd's state lock).
    void cancelTimers();
    // An instance has ended with `status`; true when it was the last one.
    bool instanceEnded(int status);
    // The wait status the step ended with: the first non-zero one of its instances, else 0.
    int endStatus();
    // Removes the job command file and its directory, once the last instance has ended.
    void removeCommandFile();
    // True once the process manager is done with every instance.
    bool finished();
    const StepStart& request() const { return start_; }
    // The machine the step runs on (the daemon's own, or one of its --machines).
    void setMachine(const string& machine) { machine_ = machine; }
    const string& machine() const { return machine_; }
    // The instances whose program was executed.
    int execed() const { return execed_; }
    // The start's "started" event is queued (or the start failed): the step's end may be
    // reported now. Its end waits for this (at most ms), so that "ended" never goes out before
    // "started" when a program ends at once.
    void startReported();
    void waitStartReported(int ms);

private:
    friend class StepInstance;
    bool writeCommandFile(string& why);

    StepStart start_;
    string machine_;
    Credential* cred_ = nullptr;
    bool as_root_ = false;
    string program_;
    string command_dir_;
    std::vector<char*> argv_;
    std::vector<char*> envp_;
    std::vector<std::unique_ptr<StepInstance>> instances_;
    // The SIGKILL that follows an end's SIGTERM.
    struct KillEvent : SynchronizationEvent {
        explicit KillEvent(StepRun& run) : run_(run) {}
        void post_ready() override;
        StepRun& run_;
    };
    KillEvent kill_event_{*this};
    Timer kill_timer_;  // after kill_event_: disarmed (and a post under way waited for) first
    // A wall-clock limit's timer: posted when the limit passes (re-armed while it lies further
    // ahead than one arming reaches); the hard one once more when the grace period after its
    // report has passed.
    struct LimitEvent : SynchronizationEvent {
        LimitEvent(StepRun& run, int kind) : run_(run), kind_(kind) {}
        void post_ready() override;
        StepRun& run_;
        const int kind_;        // HARD_LIMIT or SOFT_LIMIT
        int64_t due_ms = 0;     // when the limit passes (Clock::now_ms)
        bool reported = false;  // hard: reported, the timer waits for the central manager's order
        Timer& timer();
    };
    LimitEvent hard_event_;
    LimitEvent soft_event_;
    Timer hard_timer_;  // after their events, as kill_timer_
    Timer soft_timer_;
    std::atomic<bool> ending_{false};
    std::atomic<bool> by_flush_{false};
    std::atomic<bool> xcpu_sent_{false};
    std::mutex m_;
    std::mutex start_report_m_;
    std::condition_variable start_report_cv_;
    bool start_reported_ = false;
    int execed_ = 0;
    int ended_ = 0;
    int status_ = 0;
};

#endif
