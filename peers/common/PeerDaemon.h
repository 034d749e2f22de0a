#ifndef GANTREL_PEERS_PEERDAEMON_H
#define GANTREL_PEERS_PEERDAEMON_H

// PeerDaemon: what the stand-in peer daemons share on top of the process framework.
//
//   - The daemons' command line (GnNetProcess::initialize): "-f", "-c <communication
//     directory>", "-C <value>" (the value is the directory the daemon works in, where a core
//     dump lands), "-n <name>" and the daemon's own options (daemonOptions); anything else
//     prints the usage line and ends the process with status 1.
//   - The configuration: read at start from GnConfig::configFile() (a daemon without a readable
//     one logs why and exits 1) and read again on SIGHUP.
//   - The machine the daemon is: the name the central manager gives the daemon's connections,
//     that is the name lib/trans gives an accepted TCP peer for the local address that reaches
//     the central manager (the machine the "Gantr_CM" file in the communication directory names,
//     else the first of the central-manager list). The machine stanza of that name must exist and
//     say that the daemon runs there (else a log line, exit 1).
//   - With "-n <name>" the daemon is the host of that name in the host table (HOST_TABLE), so
//     that several daemons of a kind can run on one host: the name is its machine name, the
//     table's address of the name its own address (its listeners and every connection and
//     datagram it makes bind it), and its log, its socket and its spool take the name
//     (ownFileName). A name the table does not map to an address and back is refused at start
//     with one line on standard error and exit status 1.
//   - Its log file with the daemon's keywords of the cluster record (<D>_LOG, <D>_DEBUG,
//     MAX_<D>_LOG, TRUNC_<D>_LOG_ON_OPEN), and <D>_LOG_BUFFER, the bytes of its last log lines
//     it keeps in memory for Dumplogs.
//   - Its central manager (GnNetProcess::cmChange), to which it sends with queueNegotiator, and
//     the test of whether a connection is the central manager's (fromCentralManager).
//   - Its test controls (PeerControls), the value of its own keyword testControlsKeyword(), off
//     by default and read again on SIGHUP; the protocol version it announces and the retry
//     delay of its queue to the central manager follow them.
//   - Listeners on its stream port and on its Unix socket in the communication directory; the
//     line "<name> ready" in the log once both listen.
//   - Its periodic report to the central manager (periodicReport), every MACHINE_UPDATE_INTERVAL
//     seconds once startPeriodicReports was called; none with an interval of 0.
//   - SIGTERM and SIGINT stop it cleanly (exit status 0); sendShutdownNotice ends what waits for
//     the central manager and tells it that the daemon stops.
//   - The commands of this machine's master that every stand-in takes: Dumplogs (170, also
//     from an administrator) and CMnotify (67: the central manager is up, centralManagerUp).
//   - Its first contact with the central manager (the daemon's reset or adapters at start) is
//     tried again soon when the central manager does not listen yet: after kFirstRetryMs, twice
//     as long after each failure, never longer than the queue's retry delay (firstContactFailed),
//     which is the delay again once the contact was made (firstContactMade).
//   - Its report to this machine's master that the central manager does not answer: the first
//     failed attempt to the central manager once an outage has lasted kOutageGraceMs
//     (centralManagerFailed) logs it and sends CMtimeout (66) naming that central manager to
//     the master of the daemon's machine;
//     later failures of the same outage send nothing, until a transaction to it went through
//     again (centralManagerReached) or another central manager was named.
//
// A daemon derives from it, names its keywords and files through the hooks below, fills its
// command table in registerCommands and does its own start-up in start() and serving(). Its
// destructor calls stopPeriodicReports() before its own members go.
//
// Lock rule: `controls_lock_` guards the test controls; it is held only to copy or replace
// them. `outage_lock_` guards the outage's state; nothing is queued or logged under it.

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>

#include "peers/common/PeerControls.h"
#include "trans/GnNetProcess.h"
#include "util/Vector.h"
#include "util/string.h"

class CommandTable;
struct ConfigFileText;
class MachineQueue;
class GnCluster;
class GnMachineConfig;
class PeerTimer;
struct GnDaemonSettings;

class PeerDaemon : public GnNetProcess {
public:
    PeerDaemon();
    ~PeerDaemon() override;

    // ----- the daemon's hooks
    // Its keywords in the cluster record.
    virtual GnDaemonSettings& daemonSettings(GnCluster& cluster) = 0;
    // Whether its machine stanza lets it run there, and the keyword that says so.
    virtual bool runsHere(const GnMachineConfig& machine) = 0;
    virtual const char* runsHereKeyword() = 0;
    // Its socket file in the communication directory and its TCP port.
    virtual const char* unixSocketName() = 0;
    virtual int streamPort() = 0;
    virtual void registerCommands(CommandTable& table) = 0;
    // The daemon's own start-up, once the configuration is read and before the listeners
    // open; false (the reason logged) when it cannot serve.
    virtual bool start() { return true; }
    // Called after SIGHUP has put a newly read configuration in force.
    virtual void reconfigured() {}
    // Called once both listeners listen: the daemon may now announce itself.
    virtual void serving() {}
    // Called on SIGTERM or SIGINT before the listeners stop.
    virtual void stopping() {}
    // The keyword of its test controls, and the names of the controls of its own (null ends
    // the list).
    virtual const char* testControlsKeyword() = 0;
    virtual const char* const* ownControls() { return nullptr; }
    // The central manager has (re)started (CMnotify): the daemon tells it what it tells after its
    // own start.
    virtual void centralManagerUp() {}
    // The daemon's own global keywords, from the configuration file's text as it is read at
    // start and on SIGHUP (not called when the file cannot be read).
    virtual void ownKeywords(const ConfigFileText& /*text*/) {}
    // A test control asks for request `request` to be sent after an order was answered.
    virtual void requestAfterOrder(int /*request*/) {}
    // The stand-ins take "-n <name>" beside -f, -c and -C.
    int daemonOptions() override { return DAEMON_OPTION_N; }
    // The report of every machine-update interval, on the timer's thread.
    virtual void periodicReport() {}
    // False for a daemon that speaks for other machines in place of its own (the execution
    // daemon's --machines): the stanza of the machine it is is then not checked.
    virtual bool servesOwnMachine() { return true; }

    // Runs the process (NetProcess::main) and returns its exit status.
    int run(int argc, char** argv);

    // The machine the daemon is and the central manager that the name was found towards.
    const string& machineName() const { return machine_name_; }
    const string& centralManager() const { return central_manager_; }

    // The machine-name rule: the central manager is the one the "Gantr_CM" file of comm_dir
    // names (trustedCmHost), else the first of cms; the name is the one an accepted TCP peer at
    // the local address that reaches it gets. False with the reason when there is no central
    // manager or no route to it.
    static bool findMachineName(const string& comm_dir, const Vector<string>& cms, string& name, string& cm,
                                string& error);
    // The central manager of that rule; empty when none is named.
    static string centralManagerOf(const string& comm_dir, const Vector<string>& cms);

    // True when a connection from `peer` authenticated as `user` is the central manager's: the
    // peer machine is the central manager's (its name or an alias) and the user is root or the
    // daemon account (CommandSenders::daemonOf). False with the reason otherwise.
    bool fromCentralManager(Machine* peer, const string& user, string& why);
    // True when `user`, the user a connection authenticated as, is a daemon's: root or the
    // daemon account (CommandSenders::daemonUser). False with the reason otherwise.
    bool fromDaemonUser(const string& user, string& why);

    // The test controls in force.
    PeerControls controls();
    // The retry delay of the queue to the central manager when no control gives one.
    int defaultRetryMs() const { return default_retry_ms_; }
    // The retry delay of the queue to the central manager: the test control's, else the default.
    int cmRetryMs();
    // The first contact's retries on `queue` (the queue it was attempted on): failed `failures`
    // times, and made.
    static constexpr int kFirstRetryMs = 250;
    void firstContactFailed(MachineQueue* queue, int failures);
    void firstContactMade(MachineQueue* queue);
    // A transaction on `queue` (the queue to the central manager) failed, and one went through.
    static constexpr int kOutageGraceMs = 5000;
    void centralManagerFailed(MachineQueue* queue);
    void centralManagerReached();

    // A file or directory of the daemon's own: `base` as configured, or "<base>.<name>" for a
    // daemon started with "-n <name>".
    string ownFileName(const string& base) const;
    // The interval of the periodic report in milliseconds (MACHINE_UPDATE_INTERVAL; 0: none).
    int reportIntervalMs() const { return report_interval_ms_.load(); }
    // Starts the periodic report, or stops it and waits for a report under way.
    void startPeriodicReports();
    void stopPeriodicReports();
    // On SIGTERM or SIGINT: stops the periodic report, drops what waits for the central
    // manager and sends it the shutdown notice `command`, waiting a bounded time for it to go.
    void sendShutdownNotice(int command);

    // ----- framework hooks
    void initialize(int argc, char** argv) override;
    void config() override;
    void set_sigs() override;
    void startThreads() override;
    const char* netprocessUnixPath() override { return unix_path_.empty() ? nullptr : unix_path_.c_str(); }
    int netprocessStreamPort() override { return streamPort(); }
    void form_logfilename(string& name) override { name = log_file_; }
    string& get_debugflags() override { return debug_text_; }
    int get_max_log_size() override { return max_log_size_; }
    int get_max_logbuffer_size() override { return max_log_buffer_; }
    int get_trunc_on_open() override { return trunc_on_open_; }
    GnConfig* allocateConfig() override;
    void handleSigterm() override;
    void handleSigint() override;
    void handleSighup() override;

    static PeerDaemon* thePeerDaemon;

protected:
    // An absolute form of a path of the configuration or the command line, so that it names the
    // same file after the daemon has moved to its working directory.
    static string absolutePath(const string& path);
    // Logs why the daemon cannot serve and makes it stop with status 1.
    void fail(const char* why);
    // Logs why the daemon cannot start and ends the process with status 1 (start-up only,
    // before any thread runs).
    [[noreturn]] void refuse(const string& why);

private:
    void stop(const char* signal_name);
    // Reads the test controls from the configuration file and puts them in force.
    void takeControls();
    // Takes MACHINE_UPDATE_INTERVAL from the configuration in force.
    void takeReportInterval();

    string machine_name_;
    string central_manager_;
    string unix_path_;
    string log_file_;
    string debug_text_;
    int max_log_size_ = 0;
    int max_log_buffer_ = 0;
    int trunc_on_open_ = 0;
    std::atomic<bool> failed_{false};
    int default_retry_ms_ = 0;
    std::mutex controls_lock_;
    PeerControls controls_;
    std::atomic<int> report_interval_ms_{0};
    std::atomic<bool> reporting_{false};
    std::unique_ptr<PeerTimer> report_timer_;
    std::mutex outage_lock_;
    bool outage_reported_ = false;
    string outage_manager_;
    std::chrono::steady_clock::time_point outage_since_{};  // the outage's first failure
};

#endif
