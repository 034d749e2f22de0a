#ifndef GANTREL_PEERS_STARTD_STARTD_H
#define GANTREL_PEERS_STARTD_STARTD_H

// Startd: the stand-in execution daemon Gantr_startd. It reports its machine to the central
// manager and takes the central manager's orders about the machine.
//
// It runs where its machine stanza sets startd_runs_here, serves on STARTD_STREAM_PORT and on the
// socket "startd_unix_stream" in the communication directory and logs to STARTD_LOG. Its command
// line is that of every stand-in daemon plus "-d" (the master passes it on when it was started
// with -d; it is logged). Several can run on one host, each started with "-n <name>".
//
// Towards the central manager, once it serves:
//   SendAllAdapters (120)  at start and after each reconfiguration: the machine with its adapters
//                          (SendAllAdaptersOutboundTransaction)
//   StartdInfo (20)        after it, every MACHINE_UPDATE_INTERVAL seconds, whenever the machine's
//                          state changes (a step starts or ends, Flush, Resume) and on VerifyJobs:
//                          the machine's instance record and machine record
//                          (StartdInfoOutboundTransaction)
//   StepLimit (90)         when a step's hard (kind 2) or soft (kind 3) wall-clock limit has
//                          passed (StepLimitNoticeOutboundTransaction)
//   StartdShutdown (27)    on SIGTERM or SIGINT, once the running steps were ended and reported
// It takes VerifyJobs (50), Flush (47) and Resume (46) from the central manager
// (StartdOrderInboundTransaction). VerifyJobs makes it send each job-queue daemon a verify
// event; Flush makes the machine "Flush" and ends its running steps; Resume gives it back the
// state its running count gives (and continues the steps a Suspend stopped). It takes the
// central manager's StepLimit order (90, StepLimitOrderInboundTransaction): kind 2 ends the
// step, any other kind sends it SIGXCPU once. From this machine's master (or an administrator)
// it takes Suspend (48: the machine is "Suspend", takes no new step and its running steps stop)
// and AcctEvent (61: the event is logged with the running steps), SuspendInboundTransaction,
// and Dumplogs and CMnotify as every stand-in does (PeerDaemon).
//
// From any user it takes the workload statistics query of gnq -w (QueryKwgStat, 244,
// KwgStatInboundTransaction): the CPU and memory figures of a step it runs.
//
// Towards job-queue daemons (StepExchange.h) it takes StartStep and StepSignal and sends the
// StepStatus events. Every end of a step, for whatever cause, is StepRun::end with the grace
// period of STARTD_END_GRACE. On SIGTERM or SIGINT it refuses new starts, ends every running
// step ("stopped": its job-queue daemon vacates it), waits (bounded) for their ends and for the
// "ended" events to go out, then sends 27.
//
// A torus step, whose start names the partition the central manager allocated to it, is entered
// as a job of the torus machine's control system on that partition for its life when
// TORUS_SUPPORT is on (TorusJobs).
//
// Its steps outlive it when it dies: each task instance runs under a keeper (StepKeeper), and
// each step is kept in the step store (StepStore, <EXECUTE>/steps) until its job-queue daemon
// has taken its "ended" event. Started again (the master restarts a daemon that died), before
// it serves, it takes up every step of the store: a step whose keepers still run is running
// again (its limits counted from its start, its "started" event sent again); one that ended
// meanwhile, or whose instances are gone without a status ("lost"), is reported ended. When
// the store cannot tell of every step that ran here (no EXECUTE, a record that cannot be read)
// it sends each job-queue daemon a verify event once it serves, so that a step held as started
// here that it does not run is vacated. A step whose "started" event its job-queue daemon
// answers 0 (nothing wants that dispatch here) is ended.
//
// Its own keywords: STARTD_END_GRACE, the seconds between SIGTERM and SIGKILL when a step is
// ended and the wait for the central manager's order after a hard limit (default 10);
// STARTD_LIMIT_NOTICE_RETRIES, how often a StepLimit notice that failed is sent again (default
// 3); STARTD_RSET_SUPPORT, the resource-set support type the machine reports (RSET_MCM_AFFINITY,
// RSET_CONSUMABLE_CPUS, RSET_USER_DEFINED or RSET_NONE, the default); STARTD_CONSUMABLE_CPUS,
// whether the machine reports its CPUs as consumable (default FALSE). Read at start and on
// SIGHUP; a value that is not one of its kind is logged and the default taken.
//
// The machine record (MachineReport) is built afresh for every report: what the machine stanza
// gives, the host's own values where the stanza gives none, the CPU topology (the stanza's cpus,
// else the host's, in mcm_count modules of consecutive CPUs and cores of smt_threads consecutive
// CPUs, SMT enabled above one thread), the two keywords above, and the daemon's state: "Flush", or
// "Idle", "Running" or "Busy" by the running count, the running count, each class's initiators
// in use and the time of its last configuration reading.
//
// Test controls (STARTD_TEST_CONTROLS, PeerControls): version, retry, answer[ID] for 50, 47 and
// 46, after[ID] with the requests 20, 120 and 27; of its own "refuse=N" refuses the first N
// starts (NOT_RUN) while the machine's reported state stays as it is.
//
// With "--machines N" (names node0001 to node<N>) or "--machine-list FILE" (a name a line; with
// --machines as well, the first N) one daemon speaks for many machines at once, as a front-end
// launcher serves the nodes of a cluster: each machine is a name of the host table, its
// stanza must run an execution daemon, and everything the daemon sends for it (its reports,
// notices, step events) goes out on the machine's own queues from the table's address of the
// machine, so that the central manager and the job-queue daemons see it as a machine of its
// own. An order or start is for the machine whose address it was sent to (the listener binds
// every address). Each machine has its own state, running steps and reports; the daemon's own
// machine (the host) is then not served.
//
// Lock rule: `state_lock_` guards the daemon's state (flushed, the running steps, the
// configuration time, stopping, the steps taken up and not yet reported); it is held only to
// read or change it and while a report is queued, never across a socket read or write, a wait
// for a child or a timer's cancel.

#include <sys/socket.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "peers/common/PeerDaemon.h"
#include "peers/startd/StepStore.h"
#include "peers/startd/TorusJobs.h"

class GnStream;
class Machine;
class MachineQueue;
class OutboundTransAction;
class PeerTimer;
class CkptUpdateData;
class StepRun;
struct StepCheckpoint;
struct StepStart;

class Startd : public PeerDaemon {
public:
    // What a report tells of the daemon's own state.
    struct State {
        bool flushed = false;
        bool suspended = false;                   // gnctl suspend, until the central manager's Resume
        int running = 0;                          // running steps
        int tasks = 0;                            // their task instances
        std::map<std::string, int> class_in_use;  // initiators in use by class
        std::map<std::string, std::vector<string>> class_steps;  // the running steps by class, in id order
        int32_t config_time = 0;                  // the last configuration reading: seconds
        int32_t config_usec = 0;                  // and microseconds
        string execute_dir;                       // EXECUTE, whose free space is reported
        int rset_support = 3;                     // STARTD_RSET_SUPPORT (RSetSupportType; 3 none)
        bool consumable_cpus = false;             // STARTD_CONSUMABLE_CPUS
    };

    Startd();
    ~Startd() override;

    const char* myName() override;
    GnDaemonSettings& daemonSettings(GnCluster& cluster) override;
    bool runsHere(const GnMachineConfig& machine) override;
    const char* runsHereKeyword() override { return "startd_runs_here"; }
    const char* unixSocketName() override;
    int streamPort() override;
    void registerCommands(CommandTable& table) override;
    bool start() override;
    void reconfigured() override;
    void serving() override;
    void stopping() override;
    const char* testControlsKeyword() override { return "STARTD_TEST_CONTROLS"; }
    const char* const* ownControls() override;
    void requestAfterOrder(int request) override;
    int daemonOptions() override { return DAEMON_OPTION_D | DAEMON_OPTION_N; }
    void periodicReport() override { queueStartdInfo(); }
    void ownKeywords(const ConfigFileText& text) override;
    bool servesOwnMachine() override { return served_.empty() && serve_count_ == 0 && serve_list_.empty(); }

    // --machines and --machine-list: the machines to serve in place of the daemon's own, taken
    // from the command line before it is parsed (main). Count 0 with no list: the own machine.
    void serveMachines(int count, const string& list_file);
    // The machines the daemon speaks for: its own, or those of --machines.
    std::vector<string> machineNames() const;
    // The machine a connection was made to: the one whose address it reached; the daemon's own
    // machine when it serves no others. Empty when no served machine has that address.
    string machineOf(GnStream& stream);

    // The state a report of `machine` tells now.
    State state(const string& machine);
    State state() { return state(machineName()); }
    // Queues a StartdInfo of `machine` (empty: of each machine) unless one waits to be sent
    // already (it is built when it is sent, so it tells what is then the case).
    void queueStartdInfo(const string& machine = string());
    // Queues a SendAllAdapters of `machine` (empty: of each machine).
    void queueSendAllAdapters(const string& machine = string());
    // The central manager's order `command` (50, 47 or 46) for `machine` takes its effect.
    void takeOrder(const string& machine, int command);
    // gnctl suspend: `machine` (empty: every machine served) takes no new step and its running
    // steps are stopped until the central manager's Resume.
    void suspendMachines(const string& machine);
    // gnctl capture: the accounting event `event` is recorded in the log with the running steps.
    void captureEvent(const string& event);
    // The central manager has (re)started: the machine is reported again (adapters, status).
    void centralManagerUp() override;

    // True when a connection from `peer` authenticated as `user` is a job-queue daemon's: the
    // peer's machine stanza runs one and the user is a daemon's (fromDaemonUser).
    bool fromJobQueueDaemon(Machine* peer, const string& user, string& why);
    // Starts a step: StepExchange::STARTED, or a refusal code with the reason. Refused at once
    // in state "Flush", once the daemon stops, for an owner unknown here, and for an owner other
    // than the daemon's own user when it does not run as root. The dispatch that runs here
    // already is answered STARTED and starts nothing; another dispatch of a step that runs here
    // ends the running one first (its job-queue daemon holds one dispatch of a step at a time,
    // so it has given that one up) and is refused when it did not end in time.
    int startStep(const string& machine, const StepStart& start, string& why);
    // A start that was read whole was refused with `code`: the step's job-queue daemon gets the
    // "refused" event, unless the step runs here already or names no step id or host.
    void startRefused(const string& machine, const StepStart& start, int code, const string& why);
    // A StepSignal's action on a running step: remove and vacate end it (SIGTERM to its process
    // groups, SIGKILL after the grace period), suspend sends SIGSTOP and resume SIGCONT. 0, or
    // -1 when the step does not run here.
    int signalStep(const string& machine, const string& step_id, int action);
    // A job-queue daemon's StepSignal of CHECKPOINT: orders the checkpoint of the step from this
    // machine's master (CkptOrder, 94, as the step's owner, with its Halvex job id and
    // checkpoint directory) and keeps the step's checkpoint until its outcome report has come
    // back. 0, or -1 for a step that does not run here or whose checkpoint runs already.
    int checkpointStep(const string& machine, const string& step_id, const StepCheckpoint& checkpoint);
    // A job-queue daemon's StepSignal of LIMITS: the step's wall-clock limits become `hard` and
    // `soft` seconds from its start (0: none), kept in its record and watched from now on. 0, or
    // -1 for a step that does not run here or a negative limit.
    int limitStep(const string& machine, const string& step_id, int hard, int soft);
    // The master's report of a checkpoint ordered here: passed on to the step's job-queue
    // daemon; the end (event 3) or a failed order (4) ends the checkpoint here. A report of a
    // step without a checkpoint ordered here is logged and dropped.
    void checkpointReported(CkptUpdateData* record);
    // Accepts a connection for an order of a job-queue daemon (`command` names it in the log
    // line of a refusal); false when it is to be closed unanswered.
    // `machine` is set to the machine the connection was made to (machineOf).
    bool acceptJobQueueOrder(const char* command, Machine* peer, GnStream& stream, string& machine);
    // The time a step's process groups have to end after SIGTERM before SIGKILL, which is also
    // the wait for the central manager's order after a hard wall-clock limit (STARTD_END_GRACE).
    int endGraceMs() const { return end_grace_ms_; }
    // A wall-clock limit of a running step has passed (on the timer thread): the central manager
    // is told with a StepLimit notice of that kind.
    void limitPassed(StepRun& run, int kind, int seconds);
    // The central manager's StepLimit order: kind StepRun::HARD_LIMIT ends the step, any other
    // sends it SIGXCPU once. True when the step runs here.
    bool stepLimit(const string& machine, const string& step_id, int kind);
    // True when the step runs on `machine` here.
    bool runsStep(const string& machine, const string& step_id);
    // The process groups of the step that runs on `machine` here; empty when it does not run.
    std::vector<int> stepProcessGroups(const string& machine, const string& step_id);

    // One of the step's instances has ended (on the signal thread, or the watch of the
    // instances taken up); the last one ends the step.
    void instanceEnded(StepRun& run, bool last);
    // The job-queue daemon answered 0 to the "started" event of the dispatch: the step is
    // ended when that dispatch still runs on `machine`.
    void startNotWanted(const string& machine, const string& step_id, int dispatch_time);

    static Startd* theStartd;

private:
    // A machine of --machines: its address, its own state and its queues to the central
    // manager and to each job-queue daemon, which send from its address.
    struct Served {
        string name;
        sockaddr_storage addr{};
        socklen_t len = 0;
        bool flushed = false;              // under state_lock_
        bool suspended = false;            // under state_lock_
        int running = 0;                   // under state_lock_
        int tasks = 0;                     // the running steps' task instances, under state_lock_
        std::atomic<int> info_waiting{0};  // its StartdInfo reports not yet begun
        std::unique_ptr<MachineQueue> cm_queue;
        std::map<std::string, std::unique_ptr<MachineQueue>> schedd_queues;  // by host, under state_lock_
        std::vector<Machine*> peers;         // referenced destinations of its queues, under state_lock_
    };
    // Resolves the machines of serveMachines (at start); false with the reason logged.
    bool resolveServed();
    // The served machine of that name; null in single mode or for a name not served.
    Served* served(const string& machine) const;
    // Queues t to the central manager for `machine`.
    void toCm(const string& machine, OutboundTransAction* t);
    // The queue to the job-queue daemon on `host` for `machine` and the peer it goes to (with a
    // reference for the caller), or null.
    MachineQueue* scheddQueueFor(const string& machine, const string& host, Machine*& peer);
    // The key of a running step in steps_.
    string stepKey(const string& machine, const string& step_id) const;

    // Notes the time of a configuration reading.
    void stampConfiguration();
    // Stops (on) or continues the running steps of `machine` for its Suspend and Resume; the
    // number signalled.
    int holdSteps(const string& machine, bool on);
    // Ends the running steps (of `machine` only, when one is named) for `cause`
    // (StepRun::Cause) without state_lock_ held: ending a step waits for a limit's post under
    // way; the number ended.
    int endRunningSteps(int cause, const string& machine = string());
    // The running step of that id on `machine`, or null.
    std::shared_ptr<StepRun> findStep(const string& machine, const string& step_id);
    // On SIGTERM or SIGINT: ends the running steps and waits, reaping their children here (the
    // signal thread, which otherwise reaps them, is the caller), until they ended or
    // twice the grace period and a margin passed; then waits, bounded, until their job-queue
    // daemons' queues are idle.
    void endStepsForStop();
    // Ends a running dispatch of the step other than `start`'s and waits (bounded) until it
    // has ended.
    void retireOlderDispatch(const string& key, const StepStart& start);
    // After VerifyJobs, and at start when the store cannot tell of every step: a verify event
    // to each job-queue daemon of the configuration and to each one a running step came from.
    void queueVerifyEvents(const string& machine);

    // Queues a StepStatus of `machine` to the step's job-queue daemon; `store_name` names the
    // step's directory in the store for the events that need it ("started" and "ended");
    // `usage` and `starter` are what an "ended" event carries.
    void queueStepStatus(const string& machine, const StepStart& start, int event, int wait_status, const string& text,
                         const string& store_name = string(), const rusage64& usage = {},
                         const rusage64& starter = {});
    // Logs the end of a step whose last instance has ended and queues its "ended" event, after
    // whose delivery its directory in the store goes.
    void reportEnded(StepRun& run);

    // At start: opens the step store and takes up the steps it holds (before the listeners).
    void openStore();
    void recoverSteps();
    // Looks at the instances taken up (on the watch timer's thread): an ended keeper ends its
    // instance.
    void watchAdopted();
    // Moves the ended steps the process manager is done with to `dropped`; with state_lock_
    // held (they are destroyed without it).
    void dropFinished(std::vector<std::shared_ptr<StepRun>>& dropped);

    std::mutex state_lock_;
    std::condition_variable steps_changed_;  // a running step has ended (with state_lock_)
    static constexpr int kRetireWaitMs = 30000;
    State state_;
    bool stopping_ = false;
    static constexpr int kDefaultEndGraceMs = 10000;
    static constexpr int kDefaultLimitRetries = 3;
    std::atomic<int> end_grace_ms_{kDefaultEndGraceMs};
    std::atomic<int> limit_retries_{kDefaultLimitRetries};
    std::map<std::string, std::shared_ptr<StepRun>> steps_;  // running, by step id
    // The checkpoints ordered from the master and not yet ended: the step's machine and its
    // job-queue host, by step id.
    struct OrderedCkpt {
        string machine;
        string schedd_host;
    };
    std::map<std::string, OrderedCkpt> ckpts_;
    int refused_by_control_ = 0;                             // starts the refuse control refused
    std::vector<std::shared_ptr<StepRun>> ended_;            // ended, until reaped and posted
    int serve_count_ = 0;                                    // --machines
    string serve_list_;                                      // --machine-list
    std::vector<std::unique_ptr<Served>> served_;            // fixed once the daemon has started
    std::map<std::string, Served*> served_by_address_;      // numeric address -> machine
    std::map<std::string, Served*> served_by_name_;
    // The step store; shared with the events that remove a step's directory once delivered.
    std::shared_ptr<StepStore> store_ = std::make_shared<StepStore>();
    // Taken up at start, told once the daemon serves: running (their start) and ended.
    std::vector<std::shared_ptr<StepRun>> resumed_;
    std::vector<std::shared_ptr<StepRun>> ended_at_start_;
    std::unique_ptr<PeerTimer> adopt_timer_;  // runs watchAdopted once steps were taken up
    // The control-system jobs of the torus steps; set from each configuration reading.
    TorusJobs torus_jobs_;
    bool verify_at_start_ = false;            // the store does not tell of every step that ran
    static constexpr int kAdoptWatchMs = 200;
};

#endif
