#ifndef GANTREL_TRANS_GNNETPROCESS_H
#define GANTREL_TRANS_GNNETPROCESS_H

// GnNetProcess: the process object of the system's daemons and commands. It adds to the
// framework the hooks a program overrides (names, logging, start-up steps, recovery and
// adapter notices, cluster state changes), the command table set-up, the communication
// directory and the process data the programs read. The defaults are those of a command.

#include <sys/socket.h>

#include <mutex>

#include "trans/NetProcess.h"
#include "util/string.h"

class GnConfig;
class GnMCluster;
class GnSwitchAdapter;
class Machine;
class OutboundTransAction;
class RemoteCmdParms;
class Step;

// Receives the process's drainNegotiator.
class NegotiatorDrainHandler {
public:
    virtual ~NegotiatorDrainHandler() {}
    virtual void drain() = 0;
};

class GnNetProcess : public NetProcess {
public:
    explicit GnNetProcess(int arg);
    ~GnNetProcess() override;

    // Names.
    virtual const char* myName() { return "GnNetProcess"; }
    virtual const char* myDebugName() { return "gnnetprocess_debug"; }
    virtual const char* myDCEName() { return "GnNetProcess_DCE"; }

    // Logging.
    virtual void form_logfilename(string& name) { name.clear(); }
    virtual string& get_debugflags() { return debug_flags_; }
    virtual int get_max_log_size() { return 65536; }
    virtual int get_max_logbuffer_size() { return 0; }
    virtual int get_trunc_on_open() { return 0; }
    // Makes the default printer when there is none: the log file form_logfilename names,
    // else stderr; with the categories of get_debugflags, keeping the last
    // get_max_logbuffer_size bytes it wrote for dumpLogsToFile.
    virtual void init_printer(int);

    // Start-up: program path and name, the printer, the daemons' command line (a daemon,
    // process_kind 3, that is given anything else logs it with the usage line and exits with
    // status 1), the configuration object, the command table, the local machine.
    void initialize(int argc, char** argv) override;
    // Makes the command table; the default has room for every command id.
    virtual void initCommandTable();
    virtual int init_params() { return 0; }
    virtual int init_cm() { return 0; }
    virtual void init_cm_recovery() {}
    virtual int init_resd() { return 0; }
    virtual GnConfig* allocateConfig() { return nullptr; }
    virtual int transactionOrigin() { return 0; }
    virtual int default_timer_interval() { return 0; }
    virtual void usage() {}
    virtual void exit(int status);

    // Peer clusters changing state.
    virtual void startClusterDownThread(GnMCluster*) {}
    virtual void startClusterUpThread(GnMCluster*) {}

    // Recovery and adapters.
    virtual void regmgrRecovery(string, int) {}
    virtual void cmRecovery(string, int) {}
    virtual void resdRecovery(string, int) {}
    virtual void adapterFailure(GnSwitchAdapter*) {}
    virtual void adapterRecovery(GnSwitchAdapter*) {}
    virtual void set_reconfig_adapters() {}
    virtual int get_reconfig_adapters() { return 0; }
    virtual void clear_reconfig_adapters() {}
    virtual void set_dynamic_adapters() {}
    virtual int get_dynamic_adapters() { return 0; }
    virtual void clear_dynamic_adapters() {}
    virtual int switchTableIndex() { return 0; }
    virtual void sendRemoteMail(string&, string&, string&, string&, string*) {}
    virtual void sendLocalMailAdmin(string&, string&, string&, string&, string&) {}
    virtual int statusUpdateAck(int rc, Step*) { return rc; }
    virtual string& getProcessUidName() { return process_uid_name_; }
    virtual void drainNegotiator();

    // The communication directory: copied from the local cluster record when still empty,
    // never replaced once set. A daemon may check the directory before it takes it.
    virtual string& commDirectory();

    // 1 when the process lost its parent (the master that started it is gone).
    int check_orphan();
    // Non-zero when something listens on the local port.
    int daemon_running(int port);
    // Sends one return-data record (trans/CmdReturnData.h) to the command at the address: 1 when
    // it was written, 0 without an address or when it could not be sent (logged).
    static int sendCmdReturnData(RemoteCmdParms* address, int return_type, int data_type, int command, int code,
                                 const string& text);
    // Copies the stream ports of this machine's daemons from the settings in force (the
    // configuration's, else the defaults) into the fields below.
    void set_daemon_port_numbers();
    // The central manager the process talks to; queueNegotiator sends a transaction there,
    // or to the first central manager of the configuration while cmChange has named none.
    void cmChange(const string& host);
    const string& cmHost() const { return cm_host_; }
    int queueNegotiator(OutboundTransAction* t);
    // The machines known to hold the resource-manager and region-manager roles now (empty
    // while none was named).
    void resdChange(const string& host);
    void regmgrChange(const string& host);
    const string& resdHost() const { return resd_host_; }
    const string& regmgrHost() const { return regmgr_host_; }
    // Queue a transaction to this machine's region-manager and resource-manager daemons, on
    // their stream ports (REGION_MGR_STREAM_PORT, RESOURCE_MGR_STREAM_PORT). 0 when there is
    // no local machine record (the transaction is given up).
    int queueRegionalManager(OutboundTransAction* t);
    int queueResourceManager(OutboundTransAction* t);
    // Points this machine's region-manager and resource-manager queues at the ports in force;
    // run at every configuration, so that a changed port is taken.
    void init_regional_manager_queues();
    // Forgets the region-manager holder of an earlier configuration: the region and its
    // candidates may have changed, and the role set-up names the holder again.
    void init_regional_manager();
    bool user_is_gn_administrator(const string& user) const;

    // This host's machine.
    Machine* localMachine() const { return local_machine_; }

    // The options a daemon may take beside "-f", "-c <directory>" and "-C <value>".
    enum DaemonOption {
        DAEMON_OPTION_D = 0x1,  // "-d", counted in d_count
        DAEMON_OPTION_N = 0x2,  // "-n <name>", the name in option_n
    };
    // The daemons' command line, "-f", "-c <directory>", "-C <value>" and the options of
    // `options` in any order: each -f counts in f_count, the directory becomes the
    // communication directory, the value goes to option_C. 1 when every argument after argv[0]
    // is one of these; 0 with the first one that is not (or an option without its value) in
    // `bad`.
    int parseDaemonArguments(int argc, char** argv, string& bad, int options = 0);
    // The options of DaemonOption this daemon takes on its command line (none by default).
    virtual int daemonOptions() { return 0; }
    // Makes `name`, a host of the host table, the host this process is on the network: the
    // table's address of the name becomes the process's own address (GnSocket), which its
    // listeners and outbound connections bind. False with the reason, and nothing changed, when
    // the table does not map the name to an address and that address back to the name.
    static bool useHostName(const string& name, string& error);
    // Makes the process the machine `name` of the host table (useHostName): its own address,
    // its official host name (what a peer on the Unix socket is) and its local machine record.
    // False with the reason, and nothing changed, when useHostName refuses the name. Called
    // before the process's threads start.
    bool takeMachineName(const string& name, string& error);
    // The host table's address of `name` when the table maps the name to it and it back to the
    // name; false with the reason otherwise.
    static bool hostTableAddress(const string& name, sockaddr_storage* addr, socklen_t* len, string& error);

    NegotiatorDrainHandler* drain_handler = nullptr;
    int f_count = 0;          // -f options seen
    int d_count = 0;          // -d options seen
    string option_n;          // the -n name
    int process_kind = 0;     // what kind of process this is (daemons set 3)
    string option_C;          // the -C value
    string program_path;      // argv[0]
    string program_name;      // argv[0] after its last "/"
    // The local daemons' stream ports, as set_daemon_port_numbers last found them.
    int startd_port = 9611;
    int negotiator_port = 9614;
    int schedd_port = 9605;
    int master_port = 9616;

    static GnNetProcess* theGnNetProcess;
    static GnConfig* theConfig;

protected:
    int arg_;

private:
    string comm_directory_;
    string process_uid_name_;
    string debug_flags_;
    string cm_host_;
    mutable std::mutex manager_hosts_lock_;  // guards resd_host_ and regmgr_host_
    string resd_host_, regmgr_host_;
    Machine* local_machine_ = nullptr;
};

#endif
