#ifndef GANTREL_PEERS_STARTD_STEPRUN_H
#define GANTREL_PEERS_STARTD_STEPRUN_H

// StepRun: one step the execution daemon runs, with one keeper per task instance.
//
// Each instance is a keeper (StepKeeper: the daemon's own program, a StepInstance reaped by the
// process manager) and the program it forks, which leads a process group of its own. The
// step's record goes to the daemon's step store (StepStore) before any instance starts; the
// keeper runs the program as its owner, reports the program's pid, or the stage of its set-up
// that failed and its errno (the instance then ends with status 127), on a close-on-exec pipe,
// and writes the program's wait status to the store when it ends. The pipe closing is the
// exec, that is the instance started.
//
// A step that names no program runs its job command file text: the text is written to a file
// in a directory of its own that only the owner can reach, which goes when the step ends.
//
// When the daemon dies the keepers and programs run on. A daemon started again takes the step
// up from its record (recover): an instance whose keeper still runs is watched through a
// descriptor of the keeper (pidfd) and its status read from the store when the keeper ends; an
// instance that ended meanwhile has its status there; one whose keeper is gone without a status
// is lost.
//
// Ending a step, for whatever cause (remove, vacate, Flush, the daemon's stop, a hard
// wall-clock limit), is end(): SIGTERM (and SIGCONT, so that a suspended step can act on it) to
// the programs' process groups, SIGKILL to those still running after the grace period. The
// wall-clock limits are timers from the step's start: when one passes, the daemon is told
// (Startd::limitPassed); the hard one then waits the grace period for the central manager's
// order and ends the step itself when none came.
//
// Lock rule: `m_` guards the instances' end count, the worst wait status, their summed usages
// and the lost mark; it is held only to read or change them.

#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "peers/common/StepExchange.h"
#include "peers/startd/StepStore.h"
#include "thread/Process.h"
#include "thread/Semaphore.h"
#include "thread/Timer.h"
#include "util/string.h"

class Credential;

class StepRun;

// One task instance: its keeper, as a child of this daemon or taken up from a daemon before.
class StepInstance : public Process, public SynchronizationEvent {
public:
    StepInstance(StepRun& run, int index) : run_(run), index_(index) {}
    ~StepInstance() override;

    // In the vfork child: a process group of its own, the keeper's two descriptors kept,
    // /dev/null as its standard descriptors. Async-signal-safe calls only.
    int initialize() override;
    bool childMakesSystemCallsOnly() const override { return true; }
    void exec_failure() override;
    // The keeper has ended: the instance's status is the one it wrote, else the keeper's own.
    void terminated() override;
    // The event of the spawn: the process manager is done with this instance.
    void post_ready() override { posted_ = true; }

    // Starts the keeper and waits until its report pipe closes; false with the cause when the
    // instance did not start (it then ends with 127 and is reaped as usual).
    bool run(string& why);
    // Takes up an instance whose keeper (`pidfd` a descriptor of it) still runs `program`.
    void adopt(int program, int pidfd);
    // Marks an instance of a step taken up as ended.
    void markEnded() { posted_ = true; }
    // A taken-up instance: true once its keeper has ended (the instance is then posted).
    bool keeperEnded();
    bool adopted() const { return pidfd_ >= 0; }
    bool posted() const { return posted_; }
    // The program's process id (its process group), 0 until the keeper reported it.
    int programPid() const { return program_pid_; }
    int index() const { return index_; }

private:
    [[noreturn]] void failIn(int stage);

    StepRun& run_;
    int index_;
    int report_fd_ = -1;  // the write end of the report pipe, for the child
    std::atomic<bool> posted_{false};
    std::atomic<int> program_pid_{0};
    int pidfd_ = -1;  // a taken-up instance's keeper
};

class StepRun {
public:
    // The kinds of wall-clock limit, as StepLimit carries them.
    static constexpr int HARD_LIMIT = 2;
    static constexpr int SOFT_LIMIT = 3;
    // Who ends a step: its own end or an order ("ended"), the machine's Flush ("flushed"), the
    // daemon's stop ("stopped").
    enum Cause : int { BY_ORDER = 0, BY_FLUSH = 1, BY_STOP = 2 };

    // A step to start; its record goes to `store`.
    StepRun(const StepStart& start, StepStore& store);
    // A step a daemon before this one started: its record, read from the step directory `dir`
    // (of that name in `store`), whose descriptor the run takes over.
    StepRun(const StepRecord& record, StepStore& store, const string& name, int dir);
    ~StepRun();
    StepRun(const StepRun&) = delete;
    StepRun& operator=(const StepRun&) = delete;

    // The name the keepers are started under (argv[0]; set once at start): the daemon's
    // program, which they run.
    static void setKeeperName(const string& name);

    // Prepares what the keepers need (owner's credential, the command file, the record in the
    // store) and starts every instance (an instance whose set-up fails is logged with the cause
    // and ends with status 127). False with the reason when nothing could be prepared.
    bool start(string& why);
    // A step taken up: finds each instance's keeper, or its status in the store, and the
    // cause of an end a daemon before began. The number of instances whose keeper still runs;
    // the others have ended (instanceEnded was called).
    int recover();
    // Arms the timers of the step's hard and soft wall-clock limits (none for a limit of 0),
    // counted from the step's start.
    void startLimits();
    // New wall-clock limits, in seconds from the step's start (0: none), as an extension of the
    // step's limits brings them: the timers follow them at once (a limit that had passed and
    // lies ahead now is watched again), and the step's record keeps them, so that a daemon
    // started again arms them. False with the reason when the record cannot be written.
    bool setLimits(int hard, int soft, string& why);
    // Sends sig to every instance's process group that still runs; the number signalled.
    int signalGroups(int sig);
    // Ends the step: SIGTERM to its process groups now, SIGKILL to those still running once
    // grace_ms have passed (on the timer thread); the wall-clock timers stop. Only the first
    // call ends the step (a later one signals nothing and keeps the first one's SIGKILL time).
    // The number of groups signalled. `cause` is what the ended event tells when this call is
    // the one that ends the step.
    int end(int grace_ms, Cause cause = BY_ORDER);
    bool ending() const { return ending_; }
    // The cause of the end begun: of this run's end(), or, for a step taken up, of the end a
    // daemon before began.
    Cause endCause() const { return static_cast<Cause>(cause_.load()); }
    // The ended event's text: "flushed" or "stopped" by the cause of end(), else "lost" when
    // an instance was found gone without a status, else "ended".
    const char* endText();
    // SIGXCPU to the step's process groups, on the first call only; the number signalled.
    int sendXcpuOnce();
    // Stops (on) or continues (off) the step for its job-queue daemon's suspend and resume,
    // and for the machine's Suspend and Resume: it runs only when neither holds it stopped.
    // The number of process groups signalled.
    int holdForOrder(bool on);
    int holdForMachine(bool on);
    // Stops the step's timers: a pending SIGKILL and the wall-clock limits (the last instance
    // has ended). Not with a lock held that a limit's report takes (Startd's state lock).
    void cancelTimers();
    // What an instance's keeper wrote when its program ended: the wait status (-1: none), the
    // program's usage and the keeper's own.
    struct InstanceEnd {
        int status = -1;
        rusage64 usage;
        rusage64 starter;
    };
    // An instance has ended as its keeper wrote (a status of -1: gone without one); true when it
    // was the last one.
    bool instanceEnded(const InstanceEnd& end);
    // Taken-up instances whose keeper has ended since the last look: each is marked ended and
    // what its keeper wrote added to `ends`.
    void pollAdopted(std::vector<InstanceEnd>& ends);
    bool hasAdopted() const;
    // The wait status the step ended with: the first non-zero one of its instances, else 0.
    int endStatus();
    // The usage of the instances that have ended, summed: their programs' and their keepers'.
    rusage64 usage();
    rusage64 starterUsage();
    // Removes the job command file and its directory, once the last instance has ended.
    void removeCommandFile();
    // True once the process manager is done with every instance.
    bool finished();
    const StepStart& request() const { return start_; }
    // The machine the step runs on (the daemon's own, or one of its --machines).
    void setMachine(const string& machine) { machine_ = machine; }
    const string& machine() const { return machine_; }
    // The step's directory in the store.
    const string& storeName() const { return store_name_; }
    // The instances whose program was executed.
    int execed() const { return execed_; }
    // The process groups of the instances' programs that have reported their pid.
    std::vector<int> programGroups() const;
    // The start's "started" event is queued (or the start failed): the step's end may be
    // reported now. Its end waits for this (at most ms), so that "ended" never goes out before
    // "started" when a program ends at once.
    void startReported();
    void waitStartReported(int ms);

private:
    friend class StepInstance;
    bool writeCommandFile(string& why);
    // What an instance's keeper wrote; status -1 when it wrote nothing.
    InstanceEnd recordedEnd(int index);
    int recordedStatus(int index) { return recordedEnd(index).status; }

    StepStart start_;
    StepStore& store_;
    string machine_;
    string store_name_;  // the step's directory in the store
    int dir_ = -1;       // a descriptor of it
    int64_t started_ms_ = 0;
    Credential* cred_ = nullptr;
    bool as_root_ = false;
    string program_;
    string command_dir_;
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
        int64_t due_ms = 0;     // when the limit passes (Clock::now_ms); 0: no limit
        bool reported = false;  // hard: reported, the timer waits for the central manager's order
        Timer& timer();
    };
    LimitEvent hard_event_;
    LimitEvent soft_event_;
    // The limits of start_ and the events' due times and marks: a job-queue daemon's new limits
    // meet the timer thread's look at them. Held for no call out; the timers are armed after.
    std::mutex limits_m_;
    // With limits_m_ held: the events' due times from start_'s limits, marks cleared; the
    // milliseconds each timer is to wait (0: none).
    void dueTimesLocked(int64_t now, int64_t wait[2]);
    void armLimits(const int64_t wait[2]);
    Timer hard_timer_;  // after their events, as kill_timer_
    Timer soft_timer_;
    std::atomic<bool> ending_{false};
    std::atomic<int> cause_{BY_ORDER};
    std::atomic<bool> xcpu_sent_{false};
    std::atomic<bool> held_for_order_{false};
    std::atomic<bool> held_for_machine_{false};
    std::mutex m_;
    std::mutex start_report_m_;
    std::condition_variable start_report_cv_;
    bool start_reported_ = false;
    int execed_ = 0;
    int ended_ = 0;
    int status_ = 0;
    rusage64 usage_;
    rusage64 starter_usage_;
    bool lost_ = false;
};

#endif
