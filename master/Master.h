#ifndef GANTREL_MASTER_MASTER_H
#define GANTREL_MASTER_MASTER_H

// Master: the process object of Gantr_master, the daemon that runs as root on every machine,
// starts the daemons configured for it, supervises them and passes the manager roles among the
// machines. There is one per process (`theMaster`); `main` makes it and runs the framework's
// main loop through it, which calls the hooks below in this order: initialize (options and the
// command table), config (the daemons' environment and the configuration), set_sigs,
// startThreads (the start-up report and the log printer, the listeners, then the daemons).
//
// Lock order, outermost first: "Configuration" (the framework's process configuration lock),
// "shutting_down_lock", "daemon_list_lock", then a daemon's own lock. "user_process_list_lock",
// the active job-queue daemon list lock and "listening_count" are taken alone. No thread waits
// for a daemon's end with one of them held.

#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <ctime>
#include <mutex>

#include "thread/IntervalTimer.h"
#include "thread/Semaphore.h"
#include "trans/GnNetProcess.h"
#include "trans/ListenInfo.h"
#include "util/SimpleVector.h"
#include "util/UiList.h"
#include "util/Vector.h"
#include "util/string.h"

class CandidateEntry;
class CtlParms;
class FailoverQueue;
class DaemonProcess;
class FileSystemIntervalTimer;
class GnConfig;
class GnMachine;
class MasterUserProcess;
class OutboundTransAction;
class Printer;

// 1 with -q: the start-up report leaves out its banner lines.
extern int quietmode;
// Added to the daemons' environment when it has no PATH.
extern const char* DefaultPath;

// The state of one manager role on this machine.
enum FailoverState { FAILOVER_NONE = 0, FAILOVER_STANDBY = 1, FAILOVER_ACTIVE = 2 };

// The bits of `Master::role_flags`: this machine is a role's first candidate (primary) or a
// later one whose manager daemon validates (alternate).
enum RoleFlags {
    PRIMARY_CM = 0x1,
    ALTERNATE_CM = 0x40,
    PRIMARY_REGMGR = 0x200,
    ALTERNATE_REGMGR = 0x400,
    PRIMARY_RESD = 0x800,
    ALTERNATE_RESD = 0x1000,
};

class Master;

// Forgives one death of every daemon each period (Master::decrementRestartCounts). Its period
// is 3600000 / RESTARTS_PER_HOUR ms, 32767 ms with none (init_params).
class RestartTimer : public IntervalTimer {
public:
    explicit RestartTimer(Master* master) : master_(master) {}
    void IntervalAction() override;

private:
    Master* master_;
};

// The timer of one manager role. Each tick checks, while this machine waits as an alternate,
// whether the candidates before it are still heard (every time-out), and sends the heartbeats
// while it holds the role (every heartbeat interval); its period is the time-out or the
// interval accordingly. The time-stamps are the timer thread's own.
class RoleTimer : public IntervalTimer {
public:
    RoleTimer(Master* master, int role) : master_(master), role_(role) {}
    // Stops the timer and waits for a running tick before the members go.
    ~RoleTimer() override;
    void IntervalAction() override;

    time_t last_sent = 0;   // heartbeats last queued
    time_t last_check = 0;  // last standby check
    time_t tick_time = 0;   // time of the current tick

private:
    Master* master_;
    int role_;
};
class CMRTimer : public RoleTimer {
public:
    explicit CMRTimer(Master* master);
};
class RESDRTimer : public RoleTimer {
public:
    explicit RESDRTimer(Master* master);
};
class RegMgrRTimer : public RoleTimer {
public:
    explicit RegMgrRTimer(Master* master);
};
// Asks the central manager for the active job-queue daemons (GetActiveScheddsOutboundTransaction)
// while this machine holds the central-manager role. Each action doubles the period, up to
// 600000 ms; every (re)start of the timer sets 5000 ms again. The action runs holding the
// process-wide control.
class ScheddHostTimer : public IntervalTimer {
public:
    static constexpr int kFirstPeriodMs = 5000;
    static constexpr int kLongestPeriodMs = 600000;
    int lock_needed() override { return 1; }
    void IntervalAction() override;
    // The period that follows `ms`: twice it, at most kLongestPeriodMs; a period of
    // kLongestPeriodMs or more stays.
    static int nextPeriod(int ms);
};

class Master : public GnNetProcess {
public:
    // The daemons' places in the daemon table; every pass over the set takes them in this order.
    enum daemon_index {
        CM_DAEMON = 0,
        SCHEDD_DAEMON = 1,
        STARTD_DAEMON = 2,
        KBDD_DAEMON = 3,
        REGMGR_DAEMON = 4,
        RESD_DAEMON = 5
    };
    static constexpr int kDaemonKinds = 6;

    explicit Master(int arg);
    ~Master() override;

    // ----- start-up
    // Refuses to run unless the real or the effective user is root, then the framework's main.
    // The banner and the version listings alone start nothing: any user may ask for them.
    int main(int argc, char** argv) override;
    // True when the arguments ask for the banner or a version listing (-v, -V, -E), with at
    // most -f and -q besides.
    static bool versionsOnly(int argc, char** argv);
    // Loads the catalogue, sets up the framework's side with the program path, parses the
    // options (some end the process: -v, -c, a bad option) and builds the command table.
    void initialize(int argc, char** argv) override;
    // The daemons' environment, then the configuration.
    void config() override;
    void set_sigs() override;
    // The start-up report and the log printer, then the listeners; once every listener has
    // opened its port, the daemons.
    void startThreads() override;
    // The configuration-service listener (a configuration held in a database).
    void startConfigConnectionThread();
    // A listener has opened (0) or failed to open its port: its hold of "listening_count" is
    // given back; a failure shuts the master down.
    void handleOpenReturn(int failed) override;
    // The start-up report, then (unless -t) the framework's log printer; on the first
    // configuration standard error goes to /dev/null.
    void init_printer(int) override;
    // Checks the environment and the configuration, copies and traces the master's settings
    // and sets its timers; at start it reads the configuration first. A refusal starts the
    // shutdown and the reading goes on, so that every refusal is logged.
    int init_params() override;
    void initCommandTable() override;
    // Rebuilds the process environment for the daemons: every entry kept in order, and
    // DefaultPath at the end when no entry sets PATH.
    void init_environ();
    // Runs ".gnrc" of the installation's home directory when it exists; its wait status, else 0.
    int run_gantrrc();
    // The communication directory, checked once per process: a directory that not all users
    // may enter, read and write stops the master (status 1) after telling the administrators.
    string& commDirectory() override;
    // The usage line, then exit(1).
    void usage() override;
    // The version banner line on the default printer.
    void print_version_line();

    // ----- identity and log settings the framework asks for
    // An administrator of the command table's check: the connection's user is in GANTR_ADMIN,
    // or, with the security mechanism "VKSEC", in SEC_ADMIN_GROUP. The user name a request
    // states is never what is checked.
    bool senderIsAdministrator(const GnStream& stream) override;
    const char* netprocessService() override;
    int netprocessStreamPort() override;
    int netprocessDgramPort() override;
    const char* myName() override;
    const char* myDCEName() override;
    int transactionOrigin() override { return 9; }
    string& get_debugflags() override;
    int get_max_log_size() override;
    int get_max_logbuffer_size() override;
    int get_trunc_on_open() override;
    void form_logfilename(string& name) override;
    GnConfig* allocateConfig() override;
    void set_dynamic_adapters() override;
    int get_dynamic_adapters() override;
    void clear_dynamic_adapters() override;

    // ----- signals and ends
    // The master ends only through sigShutdown (orderly, status 0, on a thread of its own) or
    // exit (at once, on the calling thread). Both set the shutting-down mark under
    // "shutting_down_lock"; the first caller decides the exit status.
    //
    // SIGHUP reconfigures on a thread of its own (sighupReconfig).
    void handleSighup() override;
    // The reconfiguration thread of SIGHUP, which starts holding "Configuration" for reading:
    // reconfigCmd, again while further SIGHUPs came meanwhile.
    static void sighupReconfig(void* master);
    // SIGINT stops every daemon and user process and starts the wanted daemons again.
    void handleSigint() override;
    void handleSigterm() override;
    void handleSigquit() override;
    // The administrator's SHUTDOWN.
    void shutdownCmd();
    // The administrator's RECYCLE: the daemons stop and a new master ("-r") replaces the
    // process; when that fails the master shuts down.
    void restart_master();
    // The orderly shutdown: the first call marks the master and starts the shutdown thread
    // (startShutdown); every call returns at once to its caller, which goes on. While
    // init_params runs the thread starts when the reading ends, so that every refusal of the
    // reading is logged before the master ends.
    void sigShutdown();
    // 1 once a shutdown or recycle has begun.
    int shuttingDown();
    // The immediate end with the given status: shutdown() on the calling thread. During a
    // shutdown the process ends at once with status 1.
    void exit(int status) override;
    // The shutdown thread: stopTimers, terminateDaemons, terminateUserProcesses, shutdown.
    static void startShutdown(void* master);
    // The SIGINT thread: terminateDaemons, terminateUserProcesses, moveDaemons.
    static void sigintShutdownRestart(void* master);
    // The restart, failover and job-queue daemon list timers stop (the file-system timer runs on).
    void stopTimers();
    // The last step of every end: the framework's shutdown, the configuration listener, the
    // buffered log lines when the exit status is not 0, printing off, then the process exits
    // with the exit status. Does not return.
    void shutdown() override;
    // Reconfiguration; the caller holds "Configuration" for reading. The configuration is
    // read again and init_params runs under the write lock; the start-up script runs after it
    // is released.
    void reconfigCmd();
    // The administrator's RECONFIG: reconfigCmd on the calling thread, which holds
    // "Configuration" for reading, unless a reconfiguration is under way (SIGHUP's or another
    // request's), which then runs once more: one reconfiguration at a time.
    void requestReconfig();
    // Every daemon of the table is told to stop (SIGTERM) and awaited, and the table is left
    // empty; the waits hold no lock (the caller's read holds of "Configuration" are given up
    // around them).
    void terminateDaemons();
    // SIGTERM to every user process; nobody is awaited and the list does not change.
    void terminateUserProcesses();
    // The restart timer's work: each daemon of the table forgives one death.
    void decrementRestartCounts();
    // The supervisor threads now running, counted from just before their start to their very
    // end (the thread's exit hook), so that the master object outlives every one of them.
    void supervisor_starting();
    static void supervisor_ended(void* master);
    // The file-system monitors and their timer, built anew from the configuration; the old
    // timer is disposed of on a thread of its own.
    void start_fs_monitor();
    // The switches of the file-system thresholds. Each queues its order (111, 112, 113, 145) to
    // the daemons of the table that take it, under "daemon_list_lock" held for reading:
    // enableLogs and enableSavelogs to the execution daemon, the job-queue daemon, the central
    // manager and the region manager; the accounting ones to the job-queue daemon. enableLogs
    // also turns the master's own log on or off and answers 1 when it was on (also without a
    // printer); enableSavelogs sets the cluster record's save-logs switch.
    int enableLogs(int on);
    void enableSavelogs(int on);
    void enableAccounting(int on);
    void enableReservationAccounting(int on);

    // ----- relays of the administrator's control requests and of the thresholds
    // The targets of the drain and resume relays: the local job-queue daemon, the execution
    // daemon (through the central manager, which applies the order to the execution daemon of
    // the machine that sent it), or both.
    enum RelayTarget { TO_SCHEDD = 1, TO_STARTD = 4, TO_BOTH = 5 };
    // Each only queues its orders, under "daemon_list_lock" held for reading; none waits for a
    // peer. A daemon that is not in the daemon table gets nothing. With -n the drain, resume
    // and log dump relays send nothing.
    void sendDrainCommand(int target);
    void sendResumeCommand(int target);
    // Flush to the central manager, for this machine's execution daemon.
    void sendFlushCommand();
    // Suspend, and the accounting-event capture with the record, to the local execution daemon.
    void sendSuspendCommand();
    void sendAcctEventCommand(CtlParms* parms);
    // The class drain and resume with the record, to the central manager (target TO_STARTD
    // only); a record whose first class name is empty sends nothing.
    void sendDrainClassCommand(int target, CtlParms* parms);
    void sendResumeClassCommand(int target, CtlParms* parms);
    // The master's own buffered log lines to its log, then the log dump order to the central
    // manager and the local job-queue, execution, region-manager and resource-manager daemons,
    // in that order.
    void sendDumplogsCommand();
    // A protocol reset, relayed to each daemon of the table in this order: the central manager,
    // the execution daemon, the job-queue daemon, the resource manager, the region manager.
    // Only queues, under "daemon_list_lock" held for reading.
    void reset_protocol(string& name, int value);

    // ----- the work of the daemon set, the report, mail and failover
    // Starts the daemons wanted on this machine and stops the others. The caller holds
    // "Configuration" for reading.
    void moveDaemons();
    // Six entries by daemon index: 1 (or the configured flag) where the daemon runs here.
    void runnableDaemons(SimpleVector<int>& wanted);
    // Brings the daemon table into line with the wanted flags, under "daemon_list_lock";
    // daemons stopped are appended to `stopped`, which holds their table references.
    int startStopReconfig(SimpleVector<int>& wanted, UiList<DaemonProcess>& stopped);
    // Fills the wanted flags and validates each daemon flagged 1 on an object made for it:
    // 1 when all validated, else the first other result.
    int validateRunnableDaemons(SimpleVector<int>& wanted);
    // One manager of a role (failover): started, or re-validated and told to reconfigure when
    // it runs, unless the master is shutting down (the validation result, 1 when nothing was
    // done); stopped and awaited.
    int startManager(int index);
    void stopManager(int index);
    // The start-up report on the terminal before it is left: refuses a start with differing
    // installed versions, a wanted daemon that cannot run or a daemon port in use; prints the
    // banner and the central manager, then releases the terminal. -V and -E list versions.
    void write_to_stderr();
    // One port in use (the headings before the first); "final" ends the start (status 1).
    void give_startup_errors(const char* name, int port);
    // Mails subject and text to the administrators with the last `lines` lines of the
    // master's log (none for 0).
    void mail_to_admin(const char* subject, const char* text, int lines);
    // The obituary of a dead daemon: its wait status, name, program and log, whose last lines
    // the mail carries. The caller holds "Configuration" for reading.
    void obituary(int status, const string& name, const string& program, const string& log);
    // The notice that a daemon died more often than RESTARTS_PER_HOUR allows.
    void mail_exceeded_restarts_per_hour(const char* name);
    // The name of this machine in the messages: its machine record's, else the host's.
    string machineName() const;
    // The region of this machine: its machine record's, else its machine stanza's ("" for none).
    string localRegion() const;
    // ----- manager failover: the central-manager, resource-manager and region-manager roles.
    // Each role passes along its ordered candidate list: the holder sends heartbeats to the
    // later candidates; a waiting alternate that stops hearing the candidates before it takes
    // the role over and starts the manager daemon, and steps back when an earlier one shows
    // itself again. The three roles run one implementation (the *_role members below) with the
    // differences of FailoverRoleInfo.
    //
    // Locks: the standby check, a heartbeat's receipt and a holder notice change the role
    // state and lists with "Configuration" held for writing: each gives up the calling
    // thread's read holds, takes the write lock and takes the read holds back at its end. The
    // tick reads the state holding it for reading; the initialisation runs under the hold of
    // init_params. Starting a manager takes "shutting_down_lock" and "daemon_list_lock";
    // stopping one waits for its end with "daemon_list_lock" given back.
    //
    // The set-up of a role from the configuration (init_params, at start and at every
    // reconfiguration).
    void cmr_init();
    void resdr_init();
    void regmgrr_init();
    // The standby check of a tick: candidates before this machine that were silent for a
    // time-out are dead; a dead current candidate passes the role on by one.
    void check_on_cm(time_t now);
    void check_on_resd(time_t now);
    void check_on_regmgr(time_t now);
    // Taking the role over: manager started, this machine the holder, heartbeats, mail.
    void enter_CM_state();
    void enter_RESD_state();
    void enter_RegMgr_state();
    // Stepping back to waiting, yielding to the candidate at `index` (0 on reconfiguration):
    // the retiring notice to it, manager stopped, mail.
    void exit_CM_state(int index);
    void exit_RESD_state(int index);
    void exit_RegMgr_state(int index);
    // The manager daemon of the role, started (or told to reconfigure) and stopped.
    void startCentralManager();
    void startResourceManager();
    void startRegionalManager();
    void stopCentralManager();
    void stopResourceManager();
    void stopRegionalManager();
    // Heartbeats to every candidate after this machine.
    void send_cm_heartbeats();
    void send_resd_heartbeats();
    void send_regmgr_heartbeats();
    // A heartbeat from `sender`: it is alive; one that had been found dead counts as its
    // holder notice.
    void cm_heartbeat(string& sender);
    void resd_heartbeat(string& sender);
    void regmgr_heartbeat(string& sender);
    // A holder notice naming `holder`.
    void cm_notify(string& holder);
    void resd_notify(string& holder);
    void regmgr_notify(string& holder);
    // `holder` is now the last known holder: the framework is told and the record written.
    void changeLastKnownCM(string& holder);
    void changeLastKnownRESD(string& holder);
    void changeLastKnownRegMgr(string& holder);
    // The local manager daemon is up: the later candidates, this machine's daemons and the
    // machines that are no candidates learn the holder.
    void sendCMnotifications();
    void sendRESDnotifications();
    void sendRegMgrnotifications();
    // This machine's daemons learn the last known holder.
    void sendLocalCMnotifications();
    void sendLocalRESDnotifications();
    void sendLocalRegMgrnotifications();
    // Asks every candidate, this machine too, who holds the role.
    void send_CM_requests();
    void send_RESD_requests();
    void send_RegMgr_requests();
    // A request from `sender`: answered with a holder notice while this machine holds the role.
    void cm_request(char* sender);
    void resd_request(char* sender);
    void regmgr_request(char* sender);
    // A daemon of this machine could not reach `manager`.
    void cm_timeout(string manager);
    void resd_timeout(string manager);
    void regmgr_timeout(string manager);
    // A candidate after this machine steps back: the manager is restarted when this machine
    // has held the role for more than a heartbeat interval.
    void cm_retiring(char* sender);
    void resd_retiring(char* sender);
    void regmgr_retiring(char* sender);
    // The entry at `index` becomes the current candidate, alive and refreshed now.
    void updateCMRentry(int index);
    void updateRESDRentry(int index);
    void updateRegMgrRentry(int index);
    // Frees a candidate list and its names.
    void free_cmr_list();
    void free_resdr_list();
    void free_regmgrr_list();
    // The role timer's tick (RoleTimer::IntervalAction).
    void role_tick(int role, RoleTimer& timer);
    // Where the role logic's transactions go; the master's own queue unless replaced.
    void setFailoverQueue(FailoverQueue* queue);
    // The senders the failover transactions take: a machine of the cluster's machine list, a
    // candidate of the role, this machine.
    bool isClusterMachine(const string& name) const;
    bool isRoleCandidate(int role, const string& name);
    bool isLocalMachineName(const string& name) const;

    // True when the configuration in force is held in a database.
    static bool configHeldInDatabase();

    // ----- the active job-queue daemon list
    // Replaces the list by the machines of `found`, in their order; the references of found's
    // entries move to the list (found is left empty), those of the replaced entries are given
    // back.
    void setActiveSchedds(SimpleVector<GnMachine*>& found);
    // The names of the public machines of the list, starting one place further along the list
    // at each call (the rotation position is shared by every caller), each once; a new vector
    // the caller deletes. Empty (and the position reset) without a public machine.
    Vector<string>* getActivePublicSchedds();
    // The names of every machine of the list, in list order; a new vector the caller deletes.
    Vector<string>* getActiveSchedds();
    // Gives every machine of the configuration's machine stanzas a record and sets its
    // job-queue daemon's public mark from the stanza (schedd_public), so that the names the
    // central manager reports are found.
    void load_machine_records();

    static Master* theMaster;
    // 0 when the first argument begins with "-f": the master does not fork at start.
    static int background;

    // ----- fields; each is kept by the work named beside it
    // Central-manager role (failover).
    int cm_state = FAILOVER_NONE;
    int cm_timeout_secs = 0;
    int cm_heartbeat_secs = 0;
    // Reconfigurations so far; 0 during the first configuration.
    int reconfig_count = 0;
    time_t cm_state_time = 0;
    // Resource-manager and region-manager roles (failover).
    int resd_state = FAILOVER_NONE;
    int resd_timeout_secs = 0;
    int resd_heartbeat_secs = 0;
    time_t resd_state_time = 0;
    int regmgr_state = FAILOVER_NONE;
    int regmgr_timeout_secs = 0;
    int regmgr_heartbeat_secs = 0;
    time_t regmgr_state_time = 0;
    // Programs the master runs for users (checkpoint programs), under "user_process_list_lock".
    UiList<MasterUserProcess> user_processes;
    Semaphore user_process_list_lock;
    // The daemon table by daemon index, under "daemon_list_lock"; each entry holds a reference.
    SimpleVector<DaemonProcess*> daemons;
    Semaphore daemon_list_lock;
    RestartTimer restart_timer;
    CMRTimer cm_timer;
    RegMgrRTimer regmgr_timer;
    ScheddHostTimer schedd_host_timer;
    FileSystemIntervalTimer* fs_timer = nullptr;
    RESDRTimer resd_timer;
    // Settings copied from the configuration.
    string master_program;  // MASTER: the program a recycle executes
    string master_log;      // MASTER_LOG
    // MACHINE_NAME as the first reading found it: the machine this master and the daemons it
    // starts ("-n") are; empty: the host's own name. A later reading does not change it.
    string machine_name_option;
    string last_known_cm, last_known_resd, last_known_regmgr;
    string bin_dir;  // BIN
    string resd_programs_dir;
    string holder_record_dir;
    // Failover candidate lists and the periods given to the role timers.
    CandidateEntry* cmr_list = nullptr;
    CandidateEntry* resdr_list = nullptr;
    CandidateEntry* regmgrr_list = nullptr;
    int cm_timer_secs = 0, resd_timer_secs = 0, regmgr_timer_secs = 0;
    int restart_period_ms = 0;
    int role_flags = 0;
    int machine_authenticate = 0;
    // 1 after -V, 2 after -E.
    int report_mode = 0;
    // -t: init_printer leaves the log printer and standard error alone.
    int t_count = 0;
    // -n: no daemon is started and there is no start-up report.
    int n_count = 0;
    int cm_primary = 0, resd_primary = 0, regmgr_primary = 0;
    int publish_obituaries = 0;
    int restarts_per_hour = 0;
    // -d: the execution daemon is started with "-d".
    int d_flag = 0;
    int obituary_lines = 0;
    int port_conflict = 0;
    int cmr_self = 0, cmr_current = 0, cmr_count = 0;
    // Where the role logic's transactions go.
    FailoverQueue* failover_queue = nullptr;
    int resdr_self = 0, resdr_current = 0, resdr_count = 0;
    int regmgrr_self = 0, regmgrr_current = 0, regmgrr_count = 0;
    // -r: the master was started again by a recycle.
    int recycle_count = 0;
    int save_logs_allowed = 1;
    // Held for reading once per listener until it reports; startThreads takes it for writing.
    Semaphore* listening_count = nullptr;
    Semaphore shutting_down_lock;
    int notification_switch = 0;
    // The shutting-down mark and the exit status, under "shutting_down_lock". The mark goes
    // from 0 to 1 once (back to 0 only after a recycle whose exec failed).
    int shutting_down = 0;
    int exit_status = 0;
    // Also under "shutting_down_lock": init_params is running; a shutdown that began meanwhile
    // waits for its end.
    bool reading = false;
    bool shutdown_deferred = false;
    // The active job-queue daemons (while this machine holds the central-manager role).
    Semaphore active_schedd_lock;
    SimpleVector<GnMachine*> active_schedds;
    int active_schedd_index = -1;
    // Set around the configuration check of -c.
    int dynamic_adapters = 0;
    InetListenInfo config_listen;

private:
    void parse_options(int argc, char** argv);
    // -c: checks the configuration file and exits.
    void check_configuration();
    // init_params' refusal of a security mechanism.
    void refuse_security(const char* mechanism);
    // The fields of one role.
    struct RoleFields {
        int& state;
        int& timeout_secs;
        int& heartbeat_secs;
        time_t& state_time;
        RoleTimer& timer;
        string& last_known;
        CandidateEntry*& list;
        int& timer_secs;
        int& primary;
        int& self;
        int& current;
        int& count;
    };
    RoleFields role(int r);
    // The one implementation of the members above, for role r.
    void role_init(int r);
    void check_on_role(int r, time_t now);
    void enter_role_state(int r);
    void exit_role_state(int r, int index);
    void start_role_manager(int r);
    void stop_role_manager(int r);
    void send_role_heartbeats(int r);
    void role_heartbeat(int r, const string& sender);
    void role_notify(int r, const string& holder);
    void change_last_known(int r, const string& holder);
    void send_role_notifications(int r);
    void send_local_role_notifications(int r);
    void send_role_requests(int r);
    void role_request(int r, const char* sender);
    void role_timeout(int r, const string& manager);
    void role_retiring(int r, const char* sender);
    void update_role_entry(int r, int index);
    void free_role_list(int r);
    // The role's candidate names: the configuration's list (the local region's for the region
    // manager). False without a region for the region manager.
    bool role_candidates(int r, Vector<string>& names);
    // The index of the first candidate that names the same machine as `name`, or -1. The
    // region manager compares machine records: a name without one matches nothing.
    int candidate_index(int r, const string& name);
    // True when `name` is this machine (by machine record for the region manager).
    bool role_is_local(int r, const string& name);
    // The directory of the holder records: HOLDER_RECORD_DIR, else COMM.
    static string holder_directory();
    // One failover role's interval, time-out and timer period from the shared heartbeat
    // settings; `role` names it in the traces, the keywords in the warnings.
    void failover_timings(const char* role, const char* interval_keyword, const char* retries_keyword, int primary,
                          int alternate_flag, int& heartbeat_secs, int& timeout_secs, int& timer_secs,
                          IntervalTimer& timer);
    // True when name is this machine.
    bool is_local_machine(const string& name) const;
    // The execution-daemon and job-queue-daemon flags of this machine's stanza (1 and 1
    // without one).
    void machine_daemon_flags(int& startd_here, int& schedd_here) const;
    // Waits for the termination event of every daemon of the list, in list order, and drops
    // the reference each carries; no lock is held meanwhile. `caller` names the traces.
    static void await_stopped(UiList<DaemonProcess>& stopped, const char* caller);
    // The steps of a table update, under "daemon_list_lock" held for writing: a new daemon
    // validated and started (the entry stays empty when it fails), a running one re-validated
    // and sent SIGHUP, a running one stopped and moved with its reference to `stopped`.
    int start_step(int index, const char* op);
    int reconfig_step(int index);
    void stop_step(int index, UiList<DaemonProcess>& stopped);
    // The listings of -V (mode 1) and -E (mode 2); they end the process.
    void list_versions();
    // Runs program with "-v" as root and waits for it; its status is of no interest.
    void run_version(const string& program);
    // The parent that waits for the master started from a terminal is killed (SIGKILL), unless
    // the master runs in the foreground or the parent is init.
    void kill_waiting_parent();
    // Gives back the report's references on its printers (out may be null).
    void end_report(Printer* out);
    // The connection pool of a configuration held in a database; false when it cannot be made.
    bool init_db_connection_pool();
    // Starts the shutdown thread; when it cannot start the process ends at once (status 1).
    void start_shutdown_thread();
    // Marks the start (true) or the end of a reading; at its end a deferred shutdown starts.
    void set_reading(bool on);
    // One reconfiguration at a time: claim_reconfig is true when the caller is to run it
    // (reconfig_loop), else the running one is asked to run once more.
    bool claim_reconfig();
    void reconfig_loop();
    // The drain and resume relays with the order that make() makes.
    void relay_to_daemons(int target, OutboundTransAction* (*make)());
    // The class drain and resume relays; `order` names the class in the log lines.
    void relay_classes(int target, CtlParms* parms, OutboundTransAction* (*make)(CtlParms*), const char* order,
                       const char* code, const char* to);
    // Queues t on the local machine's queue of that kind (MachineQueue::Kind); t is given up
    // when there is no local machine.
    void queue_local(int kind, OutboundTransAction* t);
    // A BinaryControlCommand of `command` carrying `on` to the job-queue daemon of the table,
    // and with `every_daemon` also to its execution daemon, central manager and region manager.
    void queue_binary_control(int command, int on, bool every_daemon);
    // The thread that disposes of a replaced file-system timer; counted with the supervisors.
    static void dispose_fs_timer(void* master, void* timer);
    // Ends the process at once with status, its output streams flushed. Other threads may
    // still run: the process ends without running the destructors of static objects.
    [[noreturn]] static void end_process(int status);

    // Set while the framework's initialize runs: its printer request is not the master's.
    bool framework_initializing_ = false;
    // The communication directory once checked, under comm_lock_.
    std::mutex comm_lock_;
    string comm_directory_;
    // Makes the test and the release of a hold of "listening_count" one step.
    std::mutex open_lock_;
    string debug_flags_;
    std::mutex supervisors_lock_;
    std::condition_variable supervisors_done_;
    int supervisors_ = 0;
    // Set when a supervisor thread could not be started while "daemon_list_lock" was held:
    // the master then ends (exit(1)) once the pass has released its locks.
    std::atomic<bool> supervisor_start_failed_{false};
    // One reconfiguration (SIGHUP's or a control request's) runs at a time; one more follows
    // when another was asked for meanwhile.
    std::mutex hup_lock_;
    bool hup_running_ = false;
    bool hup_pending_ = false;
    // Set by reconfigCmd while init_params runs under the configuration write lock: the
    // start-up script, a child the master waits for, runs once the lock is released.
    bool reconfiguring_ = false;
    // The start-up report's printer on standard error, while the report runs.
    Printer* error_printer_ = nullptr;
    // The machine stanza of this machine: its entry in the machine list ("default" without one).
    string local_stanza_;
};

#endif
