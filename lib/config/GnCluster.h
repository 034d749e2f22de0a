#ifndef GANTREL_CONFIG_GNCLUSTER_H
#define GANTREL_CONFIG_GNCLUSTER_H

// The local cluster record (`GnConfig::this_cluster`): the global keywords of the
// configuration as typed values, the START_CLASS and PREEMPT_CLASS rules, the network ids of
// the cluster's adapters and the multi-cluster record. The keyword of each field is written
// beside it; "(set by ...)" marks values the programs set at run time.

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "config/ConfigReader.h"
#include "config/ConfigValue.h"
#include "config/Expr.h"
#include "config/GnConfig.h"
#include "config/GnPreemptClass.h"
#include "config/GnStartClass.h"
#include "job/GnResourceList.h"
#include "thread/Semaphore.h"
#include "trans/TransSettings.h"
#include "util/BitVector.h"
#include "util/SimpleVector.h"
#include "util/Vector.h"
#include "util/string.h"

class ConfigSet;
class GnMCluster;
class GnMachine;
class GnRegion;
class Machine;
class Node;
class Step;
class Task;
template <class T>
class ContextList;

enum Sched_Type { GANTREL_DEFAULT = 0, BACKFILL = 1, API = 2 };
const char* enum_to_string(Sched_Type t);

// The settings of one daemon the master starts: <D>, <D>_LOG, <D>_COREDUMP_DIR (the third
// string, passed after "-C"), <D>_DEBUG, MAX_<D>_LOG, <D>_LOG_BUFFER, TRUNC_<D>_LOG_ON_OPEN, where
// <D> is MASTER, NEGOTIATOR, SCHEDD, STARTD, KBDD, REGION_MGR, RESOURCE_MGR or STARTER.
struct GnDaemonSettings {
    string program;
    string log;
    string third = "/tmp";
    string debug;                 // debug-flag keywords as written
    uint64_t debug_flags = 0;     // the same as a category mask
    int32_t max_log_size = 64 * 1024 * 1024;
    int32_t max_log_buffer_size = 0;
    int32_t trunc_on_open = 0;
};

class GnCluster : public GnConfig {
public:
    GnCluster();
    ~GnCluster() override;

    GN_Type stanza_type() const override { return GN_STANZA_CLUSTER; }
    GN_Type sub_type() const override { return GN_CLUSTER_RECORD; }

    // --- stream form: what the cluster query answers (type 17, sub-type 180). The entries, in
    // this order: the scheduler type, the negotiator interval, the active central manager, the
    // central manager list, the machine list, the submit-only machines, the torus support and
    // torus active codes, the MACHPRIO and SYSPRIO expressions as texts and the
    // SCHEDULE_BY_RESOURCES list, the floating resources as consumed (their list form, which
    // carries their totals and what is in use), then SYSPRIO_THRESHOLD_TO_IGNORE_STEP (also
    // fetched as 2811). The scheduler's name (2809) is fetched, not sent: it follows
    // from the type. A scheduler type outside the three is refused; an expression text that
    // does not read leaves the record's expression as it was. A record without the later
    // entries decodes with their defaults.
    enum : GN_Specification {
        SPEC_CLUSTER_SCHEDULER_NAME = 2809,
        SPEC_CLUSTER_CENTRAL_MANAGERS = 17002,
        SPEC_CLUSTER_ACTIVE_CM = 17003,
        SPEC_CLUSTER_MACHINE_LIST = 17004,
        SPEC_CLUSTER_SUBMIT_ONLY = 17005,
        SPEC_CLUSTER_NEGOTIATOR_INTERVAL = 17030,
        SPEC_CLUSTER_TORUS_SUPPORT = 17090,
        SPEC_CLUSTER_TORUS_ACTIVE = 17091,
        SPEC_CLUSTER_MACHPRIO = 17092,
        SPEC_CLUSTER_SYSPRIO = 17093,
        SPEC_CLUSTER_SCHEDULE_BY_RESOURCES = 17094,
        SPEC_CLUSTER_FLOATING_RESOURCES = 17095,
        SPEC_CLUSTER_SYSPRIO_THRESHOLD = 17096,
        QUERY_SYSPRIO_THRESHOLD = 2811,
        // The commands' walk over the floating resources through gn_get_data: the first and
        // the next resource (the record's own; the walk is the record's).
        QUERY_FIRST_FLOATING_RESOURCE = 2800,
        QUERY_NEXT_FLOATING_RESOURCE = 2801,
    };
    int encode(GnStream& s) override;
    using GnConfig::fetch;
    Element* fetch(GN_Specification id) override;
    int do_insert(GN_Specification id, Element* e) override;
    int decode(GN_Specification id, GnStream& s) override;
    // The walk of QUERY_FIRST_FLOATING_RESOURCE and QUERY_NEXT_FLOATING_RESOURCE: the first
    // floating resource (the walk starts again), then each next one; null after the last.
    GnResource* firstFloatingResource();
    GnResource* nextFloatingResource();

    // Fills the record from the global keywords of a file and the records already built from
    // its stanzas (machine names, adapter network ids, cluster stanzas). False with
    // "<file>, line <n>: <reason>" for a bad value; the record is then only good to be thrown
    // away.
    bool build(const ConfigFileText& file, ConfigSet& set, string& error);

    // --- change set: bit (spec - first id) for each field id that changed
    static constexpr int kFirstSpec = 17001;
    int changeFirstSpec() const { return kFirstSpec; }
    // Marks a field changed when its bit lies inside the change set.
    void setChanged(int spec);
    bool isChanged(int spec) const;
    BitVector& changeBits() { return change_bits; }

    // --- role tests and locked accessors
    bool isScaleAcrossMain();
    bool isScaleAcrossLocal();
    // The own multi-cluster record with a reference taken, or null.
    GnMCluster* getMCluster();
    // The main cluster of the scale-across set with a reference, or null.
    GnMCluster* getMainCluster();
    // A peer cluster of the own record with a reference, or null: by name; by name from a
    // cursor on; by the machine its central manager runs on.
    GnMCluster* getRemoteCluster(const string& name);
    GnMCluster* getRemoteCluster(const string& name, int& cursor);
    GnMCluster* getRemoteCluster(const char* machine_name);
    // The job-queue daemons that hold a cluster's multi-cluster records (gnstatus -C), each as
    // its machine record with a reference for the caller, appended to `machines` in the order
    // of the cluster stanza: the inbound job-queue machines of the cluster `name` (the own
    // record or one of its peers), and the own cluster's outbound ones. 0 when a machine was
    // appended; 1 when none was (no multi-cluster record, no cluster of that name, or a stanza
    // that names none).
    static int getRemoteInboundScheddList(GnCluster* cluster, SimpleVector<GnMachine*>& machines, const string& name);
    static int getLocalOutboundScheddList(GnCluster* cluster, SimpleVector<GnMachine*>& machines);
    void get_networkid_list_copy(Vector<unsigned long long>& out);
    // On the own multi-cluster record, under its lock (nothing without one): asks for contact
    // with the peer's central manager; the names of the peers that take scale-across jobs and
    // are up.
    void requestRemoteCMContact(GnMCluster* peer);
    void getActiveScaleAcrossClusters(ContextList<GnMCluster>& list, std::vector<string>* names);
    // The port of a service ("MasterConfigService" etc.) for stream (non-zero) or datagram.
    int getServicePort(const char* service, int stream) const;

    // --- regions: one record per region that a machine stanza ("region = ...") or a manager
    // list (REGION_MANAGER_LIST[<region>] = <machines>, primary first) names
    // The region record of that name with a reference for the caller (released with rel_ref),
    // or null when the cluster defines no such region.
    GnRegion* getRegion(const string& name);
    // Non-zero when the machine may be a region manager of the region: the region's manager
    // list names it (by its name or an alias). 0 for an unknown region or no machine.
    int checkRegionManager(const string& region, const Machine* machine);

    // --- class rules
    GnStartClass* getCMStartclass(const string& class_name) const;
    GnStartClass* getStartclass(const string& class_name) const { return getCMStartclass(class_name); }
    GnPreemptClass* getPreemptclass(const string& class_name) const;

    int isAdptPmpt() const { return adapter_preemption; }

    // ===== directories, machines, administrators
    string comm;                            // COMM (also holds the "Gantr_CM" file)
    Vector<string> central_managers;        // CENTRAL_MANAGER_LIST, primary first
    string active_cm;                       // (set by the master; first of the list at reading)
    Vector<string> resource_managers;       // RESOURCE_MANAGER_LIST
    Vector<string> machine_list;            // the names of the machine stanzas
    Vector<string> submit_only;             // machine stanzas with submit_only = TRUE
    Vector<string> admins;                  // GANTR_ADMIN, compared exactly
    string gantr_userid;                    // GantrUserid: the installation's account
    string gantr_home;                      // GantrHome: the installation's home directory

    // ===== ports
    int32_t stream_port = 9614;             // NEGOTIATOR_STREAM_PORT
    int32_t collector_port = 9612;          // COLLECTOR_DGRAM_PORT
    int32_t master_stream_port = 9616;      // MASTER_STREAM_PORT
    int32_t master_dgram_port = 9617;       // MASTER_DGRAM_PORT
    int32_t config_service_port = 9601;     // MASTER_CONFIG_SERVICE_PORT
    int32_t schedd_stream_port = 9605;      // SCHEDD_STREAM_PORT: the job-queue daemons' stream port
    int32_t startd_stream_port = 9611;      // STARTD_STREAM_PORT: the execution daemons' stream port
    // REGION_MGR_STREAM_PORT, RESOURCE_MGR_STREAM_PORT: the region and resource managers'
    int32_t regmgr_stream_port = TransSettings::kRegionManagerStreamPort;
    int32_t resd_stream_port = TransSettings::kResourceManagerStreamPort;
    string host_table;                      // HOST_TABLE: the host table file (stream/HostTable.h);
                                            // empty: none, the system resolver names every host
    // MACHINE_NAME: the machine the processes of this configuration are, a name of the host
    // table whose address they bind (several machines of a cluster on one host, each master with
    // its own configuration); empty: the host's own name
    string local_machine_name;
    // CONNECTION_WRITE_TIMEOUT: seconds a peer may take none of the bytes a daemon writes to it
    // before it is dropped; 0: the transaction layer's default, negative: no limit.
    int32_t connection_write_timeout = 0;
    // CONNECTION_IDLE_TIMEOUT: seconds a daemon keeps an idle connection open for its next
    // transaction to the same daemon; 0: the transaction layer's default, negative: a connection
    // for each transaction.
    int32_t connection_idle_timeout = 0;

    // ===== daemons
    GnDaemonSettings master, negotiator, schedd, startd, kbdd, regmgr, resd, starter;
    int32_t start_daemons = 1;              // START_DAEMONS
    int32_t kbdd_runs_here = 0;             // KBDD_RUNS_HERE
    string bin;                             // BIN
    string release_dir;                     // RELEASEDIR
    // STEP_NOTIFIER_DIR: where the step notifier is installed. The job-queue daemon runs only
    // the notifier there when a step of a job that asked for reports has ended.
    static constexpr const char* kStepNotifierDir = "/opt/orvexgn/Gantr/scheduler/full/bin";
    static constexpr const char* kStepNotifierName = "gnstepnotify";
    string step_notifier_dir = kStepNotifierDir;
    string stepNotifierProgram() const { return step_notifier_dir + "/" + kStepNotifierName; }
    string master_option_c;                 // (set by the master: its -C value)
    int32_t restarts_per_hour = 12;         // RESTARTS_PER_HOUR (the master caps it at 120)
    int32_t job_limit_policy = 120;         // JOB_LIMIT_POLICY
    int32_t job_acct_q_policy = 300;        // JOB_ACCT_Q_POLICY
    int32_t publish_obituaries = 1;         // PUBLISH_OBITUARIES
    int32_t obituary_log_length = 25;       // OBITUARY_LOG_LENGTH

    // ===== failover
    // The heartbeat interval (seconds) and the heartbeats missed before a holder counts as
    // gone, shared by the central-manager, resource-manager and region-manager roles. Each is
    // set by any of its three keywords; the last line of the file wins.
    int32_t failover_heartbeat_interval = 300;  // FAILOVER_HEARTBEAT_INTERVAL,
                                                // CENTRAL_MANAGER_HEARTBEAT_INTERVAL,
                                                // RESOURCE_MANAGER_HEARTBEAT_INTERVAL
    int32_t failover_heartbeat_retries = 6;     // FAILOVER_HEARTBEAT_RETRIES, CENTRAL_MANAGER_TIMEOUT,
                                                // RESOURCE_MANAGER_TIMEOUT
    string holder_record_dir;               // HOLDER_RECORD_DIR (COMM when empty)

    // ===== logs, spool, file-system monitor
    int32_t save_logs = 0;                  // SAVELOG (also written by the master)
    string log_dir;                         // LOG
    string savelogs_dir;                    // SAVELOGS_DIR
    string spool_dir;                       // SPOOL
    int64_t schedd_max_record = 16 << 20;   // SCHEDD_MAX_RECORD_SIZE: bytes of the largest request
                                            // record the job-queue daemon reads
    // MAX_JOB_STEPS: the most steps one job may have (Job::stepLimit); a value below 1 keeps the
    // default. A job command file holds a handful of steps, rarely a few hundred; a thousand steps
    // of a real job take some 4 MB on the wire and in memory, well inside the job-queue daemon's
    // record limit and its spool.
    static constexpr int32_t kDefaultMaxJobSteps = 1000;
    int32_t max_job_steps = kDefaultMaxJobSteps;
    string execute_dir;                     // EXECUTE
    int32_t fs_interval = 5;                // FS_INTERVAL, minutes
    // "<low>, <high>" in bytes or inodes; -1 none.
    ConfigPair fs_notify, fs_suspend, fs_terminate;           // FS_NOTIFY, FS_SUSPEND, FS_TERMINATE
    ConfigPair inode_notify, inode_suspend, inode_terminate;  // INODE_NOTIFY, INODE_SUSPEND, ...

    // ===== accounting
    Vector<string> acct;                    // ACCT words ("A_ON A_DETAIL")
    int32_t acct_on = 0;                    // A_ON in ACCT
    int32_t acct_detail = 0;                // A_DETAIL in ACCT
    int32_t reservation_acct_on = 0;        // RESERVATION_ACCOUNTING
    string history_file;                    // HISTORY
    string reservation_history_file;        // RESERVATION_HISTORY

    // ===== negotiator cycle and intervals (seconds)
    int32_t negotiator_interval = 60;       // NEGOTIATOR_INTERVAL (the maximum cycle delay)
    int32_t min_cycle_delay = 0;            // NEGOTIATOR_CYCLE_DELAY
    int32_t rescan_queue_interval = 90;     // NEGOTIATOR_RESCAN_QUEUE
    int32_t parallel_hold_interval = 300;   // NEGOTIATOR_PARALLEL_HOLD
    int32_t remove_completed_interval = 0;  // NEGOTIATOR_REMOVE_COMPLETED
    int32_t reject_defer_interval = 120;    // NEGOTIATOR_REJECT_DEFER
    int32_t machine_update_interval = 300;  // MACHINE_UPDATE_INTERVAL
    int32_t recalculate_sysprio_interval = 0;  // NEGOTIATOR_RECALCULATE_SYSPRIO_INTERVAL
    int32_t local_cm_polling_interval = 60;    // LOCAL_CM_POLLING_INTERVAL
    int32_t negotiator_cycle_time_limit = 0;   // NEGOTIATOR_CYCLE_TIME_LIMIT (<= 0 none)
    int32_t drop_removed_machines = 0;         // NEGOTIATOR_DROP_REMOVED_MACHINES
    double loadavg_increment = 0.5;            // NEGOTIATOR_LOADAVG_INCREMENT
    string dump_dir = "/tmp";                  // NEGOTIATOR_DUMP_DIR: where the debug dumps are written

    // ===== scheduling
    int32_t scheduler_type = GANTREL_DEFAULT;  // SCHEDULER_TYPE: GANTREL_DEFAULT, BACKFILL or API
    Expr* machprio = nullptr;               // MACHPRIO (null when absent)
    Expr* sysprio = nullptr;                // SYSPRIO (null when absent)
    int32_t max_top_dogs = 1;               // MAX_TOP_DOGS
    int32_t sysprio_threshold_to_ignore_step = INT32_MIN;  // SYSPRIO_THRESHOLD_TO_IGNORE_STEP
    int32_t preemption_support = 0;         // PREEMPTION_SUPPORT (0, 1 off; 3 windows kept)
    int32_t adapter_preemption = 0;         // ADAPTER_PREEMPTION
    string vm_image_algorithm = "free_paging_space";  // VM_IMAGE_ALGORITHM
    int32_t busy_state_unavailable = 0;     // BUSY_STATE_UNAVAILABLE (1: "Busy" is unavailable)
    int32_t dstg_time = 0;                  // DSTG_TIME: JIT (0) or AT_SUBMIT (1)
    int32_t dstg_min_scheduling_interval = 900;  // DSTG_MIN_SCHEDULING_INTERVAL

    // ===== reservations
    int32_t max_reservations = 10;          // MAX_RESERVATIONS
    int32_t reservation_min_advance_time = 0;  // RESERVATION_MIN_ADVANCE_TIME, minutes
    int32_t reservation_setup_time = 60;    // RESERVATION_SETUP_TIME, seconds
    int32_t reservation_can_be_exceeded = 1;   // RESERVATION_CAN_BE_EXCEEDED
    int32_t reservation_overrun = 0;        // RESERVATION_OVERRUN: steps may run past the end
    int32_t reservation_preemption = 0;     // RESERVATION_PREEMPTION
    int32_t reservation_preempt_method = 0; // RESERVATION_PREEMPT_METHOD (0 to 4, or its word)
    string reservation_priority;            // RESERVATION_PRIORITY ("high", any case)

    // ===== fair share
    int32_t fair_share_interval = 168;      // FAIR_SHARE_INTERVAL, hours
    int32_t fair_share_total_shares = 0;    // FAIR_SHARE_TOTAL_SHARES

    // ===== consumable resources and their enforcement
    Vector<string> consumable_resources;    // SCHEDULE_BY_RESOURCES ("ConsumableCpus", ...)
    Vector<string> resource_names;          // RESOURCES: the cluster's consumable resources
    ConfigAmounts floating_resources;       // FLOATING_RESOURCES = name(amount) ...
    int32_t kwg_enablement = 0;             // KWG_ENABLEMENT (the workload-manager facility)
    Vector<string> enforce_resource_usage;  // ENFORCE_RESOURCE_USAGE: the four switches below
    int32_t enforce_cpus = 0;               //   ConsumableCpus
    int32_t enforce_memory = 0;             //   ConsumableMemory
    int32_t enforce_vmemory = 0;            //   ConsumableVirtualMemory
    int32_t enforce_large_page = 0;         //   ConsumableLargePageMemory
    int32_t enforce_total_real_memory = 0;  // ENFORCE_TOTAL_REAL_MEMORY
    int32_t enforce_resource_submission = 0;     // ENFORCE_RESOURCE_SUBMISSION
    Vector<string> enforce_submission_resources;       // ENFORCE_SUBMISSION_RESOURCES
    Vector<string> enforce_submission_node_resources;  // ENFORCE_SUBMISSION_NODE_RESOURCES

    // ===== networks
    Vector<unsigned long long> networkid_list;  // network ids of the adapter stanzas
    string default_physnet;                 // DEFAULT_PHYSNET

    // ===== multi-cluster and scale-across
    int32_t multicluster = 0;               // MULTICLUSTER: the multi-cluster indicator
    GnMCluster* mcluster = nullptr;         // the own record (the cluster stanza with local = TRUE)
    int32_t scale_across = 0;               // SCALE_ACROSS_SCHEDULING
    int32_t scale_across_timeout = 300;     // SCALE_ACROSS_SCHEDULING_TIMEOUT, seconds
    int32_t user_cmd_init = 0;              // USER_COMMAND_INITIALIZATION

    // ===== security
    string sec_mechanism;                   // SEC_ENABLEMENT ("VKSEC", "DCE")
    int32_t dce_enablement = 0;             // DCE_ENABLEMENT
    int32_t machine_authenticate = 0;       // MACHINE_AUTHENTICATE
    string sec_admin_group;                 // SEC_ADMIN_GROUP
    string sec_services_group;              // SEC_SERVICES_GROUP
    string dce_admin_group;                 // DCE_ADMIN_GROUP

    // ===== torus
    int32_t torus_support = 0;              // TORUS_SUPPORT
    int32_t torus_active = 0;               // (set by the bridge start, cleared by a failed read)
    int32_t torus_partition_reuse = 0;      // TORUS_PARTITION_REUSE
    int32_t torus_min_partition_size = 0;   // TORUS_MIN_PARTITION_SIZE
    // TORUS_WIRING_SEARCH_LIMIT: the most candidate paths one search for a line's wiring keeps
    // waiting at once; past it the search gives up and the set of positions is not offered.
    int32_t torus_wiring_search_limit = 100000;
    string torus_bridge_library;            // TORUS_BRIDGE_LIBRARY: absolute path; empty: the simulator
    string torus_bridge_config;             // TORUS_BRIDGE_CONFIG: the file handed to the bridge

    // ===== commands
    string rsh_command;                     // GN_RSH_COMMAND
    int32_t machine_list_only = 0;          // MACHINE_LIST_ONLY: commands reach listed machines only
    // Where the configuration is held: bit 1 a file (set by every reading of one), bit 0 the
    // configuration database (set by a reading of the database, whose data source
    // config_database names): the master then listens for the configuration service, and gnctl
    // has the configuration service stop, recycle and reconfigure the machines.
    int32_t config_source_flags = 0;
    string config_database;                 // (set by a reading of the database)
    // The programs gnctl runs, where the installation puts them.
    static constexpr const char* kResmgrControl = "/opt/orvexgn/Gantr/resmgr/full/bin/gnrctl";
    static constexpr const char* kConfigurator = "/usr/bin/Gantr_configurator";
    string resmgr_control = kResmgrControl;  // RESMGR_CONTROL_PROGRAM: the resource manager's control program
    string configurator = kConfigurator;     // CONFIGURATOR_PROGRAM: the configuration service
    int32_t halvex_enablement = 0;          // HALVEX_ENABLEMENT
    string cluster_metric;                  // CLUSTER_METRIC
    string default_class;                   // DEFAULT_CLASS: the class of a job that names none

    // ===== locks
    Semaphore mcluster_lock;                // guards `mcluster` and the peer records
    Semaphore networkid_lock;               // guards `networkid_list`
    Semaphore cluster_lock;                 // the record's own lock

    // ===== consumable resources in use
    // The cluster's floating resources as they are consumed (set by the central manager).
    GnResourceList& resourceList() { return floating_resource_list; }
    GnResourceList floating_resource_list;

private:
    int floatingResources(GnStream& s);
    UiLink<GnResource>* floating_cursor_ = nullptr;

public:
    // Gives back what the node's step consumes of the machine's resources and of the floating
    // resources (type 0: every kind).
    void releaseResources(Node* node, GnMachine* machine, int type);
    // Gives back what the step consumes of resources of the given kind (2: preemptable) on its
    // nodes' machines and among the floating resources.
    void releaseResources(Step* step, int type);

    // Resolution of a node's consumable-resource requirements: those of each of its tasks (per
    // task instance) and its own (per node instance). A requirement is floating when the
    // cluster's floating list has a resource of its name; the others are the machines'.
    // `type` 0 takes resources of every kind, another value only those of that kind; `mpl` is
    // the multiprogramming level acted on.
    enum _resolve_resources_when { RESOLVE_NOW = 0, RESOLVE_AT_ALL = 1 };
    // Every requirement of the node: its states cleared, its floating mark set from the
    // cluster's floating list, level `mpl` selected.
    void initializeResourceReqState(Node* node, int mpl);
    // Sets aside one node instance's worth of the node's floating requirements (no machine)
    // or of its machine requirements on the machine: against what is free now (when 0) or
    // against the totals (when 1). A requirement set aside is marked staged; one that does not
    // fit is marked not enough, and then the result is -1 (what did fit stays set aside until
    // undoResolveResources). 0 when everything fits.
    int resolveResources(Node* node, int when, GnMachine* machine, int mpl, int type);
    // Takes back what resolveResources set aside for the node and clears the marks; a second
    // call finds nothing staged.
    void undoResolveResources(Node* node, GnMachine* machine, int mpl, int type);
    // How many task instances of the node the floating resources (no machine) or the machine's
    // resources can still serve, now (when 0) or at all (when 1); nothing is set aside. The
    // largest int when no requirement limits it, 0 when a required resource is missing.
    int resolveHowManyResources(Node* node, int when, GnMachine* machine, int mpl, int type);
    // resolveResources on the machine at every level of its resources, as a check: nothing
    // stays set aside. -1 when some level cannot take one node instance.
    int resolveResourcesAllMpls(Node* node, int when, GnMachine* machine);
    // The smallest resolveHowManyResources on the machine over the levels of its resources.
    int resolveHowManyResourcesAllMpls(Node* node, int when, GnMachine* machine);
    // The node's step consumes `instances` node instances' worth: its machine requirements of
    // the machine's resources (when a machine is given) and its floating requirements of the
    // cluster's; releaseResources(node, machine, type) gives exactly that back.
    void useResources(Node* node, int instances, GnMachine* machine, int type);
    // The task's step consumes n task instances' worth of the task's requirements, whether or
    // not the resources have that much left: with no machine the requirements that name one
    // of the cluster's floating resources, with a machine the others, of that machine's
    // resources. Calling it once without and once with the machine charges each requirement
    // once; releaseResources gives it back. `type` as for useResources.
    void mustUseResources(Task* task, int n, GnMachine* machine, int type);

private:
    BitVector change_bits;
    std::map<std::string, GnRegion*> regions_;  // one reference each
    // The region record of that name, made when the cluster has none yet (while it is built).
    GnRegion* region(const string& name);
    std::map<std::string, std::unique_ptr<GnStartClass>> start_classes_;
    std::map<std::string, std::unique_ptr<GnPreemptClass>> preempt_classes_;
};

#endif
