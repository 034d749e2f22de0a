#ifndef GANTREL_JOB_GNMACHINE_H
#define GANTREL_JOB_GNMACHINE_H

// GnMachine: the model of one execution or job-queue machine: what its execution daemon
// reports (load, memory, paging, disk, daemon states and times), what the configuration gives it
// (its stanza, run policy, consumable resources, adapters, processor topology) and the daemon
// states the central manager keeps.
//
// Change set. The reported values are stored through setters that also record which fields
// changed: a setter stores only a value that differs from the current one (integers exactly,
// doubles numerically so that a NaN never equals, texts with strcmpx), and then sets bit
// i = S - first of the change set, where S is the field's id, when 0 <= i < the set's size.
// Decoding a record stores those fields through the same setters, so a decoded report marks
// what it changed.
//
// Heartbeat state. Reading and setting it write a line under the detail category (0x20000),
// only when the default printer has that category on.
//
// Stream form (a context of sub-type 6): one entry per field, ids 25xxx; then, where the
// machine has them, the adapters (a record list of the adapter classes), the consumable
// resources, the run policy, and the CPU, module and core managers (each made with its class's
// registered allocator). The module adapters are linked to the machine's adapters by name after
// decoding. The change set, the step-name list's owner and the central manager's own words
// (`cm_flags`) do not travel.
//
// Decoded machines are made by Machine::_allocFcn when it makes a GnMachine, else as a
// GnMachine.

#include <rpc/types.h>

#include <cstdint>
#include <list>

#include "job/GnResourceList.h"
#include "job/RSetReq.h"
#include "job/ResourceAmount.h"
#include "trans/Machine.h"
#include "util/BitVector.h"
#include "util/UiList.h"
#include "util/Vector.h"

class AdapterReq;
class CpuManager;
class GnAdapter;
class GnAggregateAdapter;
class GnMachineGroup;
class GnMachineGroupInstance;
class GnRunclass;
class GnRunpolicy;
class GnSwitchAdapter;
class McmManager;
class PCoreManager;

enum HeartbeatStatus_t { HB_UNKNOWN = 0, HB_UP = 1, HB_DOWN = 2 };

// The job-queue daemon's states.
enum ScheddState_t {
    SCHEDD_AVAIL = 0,
    SCHEDD_DRAINED = 1,
    SCHEDD_DRAINING = 2,
    SCHEDD_FLUSHED = 3,
    SCHEDD_FLUSHING = 4,
    SCHEDD_DOWN = 7,
};

class GnMachine : public Machine {
public:
    enum : GN_Specification {
        SPEC_NAME = 25001,
        SPEC_ALIASES = 25002,
        SPEC_MACHINE_SPEED = 25003,
        SPEC_FEATURE_LIST = 25004,
        SPEC_ARCHITECTURE = 25005,
        SPEC_POOL_LIST = 25006,
        SPEC_CPUS = 25007,
        SPEC_LARGE_PAGE_SIZE = 25008,
        SPEC_LARGE_PAGE_COUNT = 25009,
        SPEC_LARGE_PAGE_REAL_MEMORY = 25010,
        SPEC_CUSTOM_METRIC = 25011,
        SPEC_TOTAL_REAL_MEMORY = 25012,
        SPEC_DISK = 25013,
        SPEC_REAL_MEMORY = 25014,
        SPEC_SUBNET = 25015,
        SPEC_SWAP_SPACE = 25016,
        SPEC_LAST_STATUS_TIME = 25017,
        SPEC_HEARTBEAT = 25018,
        SPEC_STEP_LIST = 25019,
        SPEC_FENCED = 25020,
        SPEC_SUBMIT_ONLY = 25021,
        SPEC_SCHEDD_STATE = 25022,
        SPEC_STARTD_CONFIGURED = 25023,
        SPEC_ADAPTER_STATE_CHANGED = 25024,
        SPEC_RESERVATION_PERMITTED = 25025,
        SPEC_REGION = 25026,
        SPEC_EXECUTE_SPACE = 25027,
        SPEC_KEYBOARD_IDLE = 25028,
        SPEC_MASTER_PRIORITY = 25029,
        SPEC_LOAD_AVERAGE = 25030,
        SPEC_TOTAL_JOBS = 25031,
        SPEC_PENDING_JOBS = 25032,
        SPEC_STARTING_JOBS = 25033,
        SPEC_RUNNING_JOBS = 25034,
        SPEC_REMOVE_PENDING_JOBS = 25035,
        SPEC_TMP = 25036,
        SPEC_IDLE_JOBS = 25037,
        SPEC_UNEXPANDED_JOBS = 25038,
        SPEC_HELD_JOBS = 25039,
        SPEC_MASTER_NODE_EXCLUSIVE = 25040,
        SPEC_REMOVED_JOBS = 25041,
        SPEC_COMPLETED_JOBS = 25042,
        SPEC_RUNNING_TASKS = 25043,
        SPEC_ENFORCE_RESOURCES = 25044,
        SPEC_ENFORCE_CPU = 25045,
        SPEC_ENFORCE_MEMORY = 25046,
        SPEC_ENFORCE_VMEMORY = 25047,
        SPEC_ENFORCE_LARGE_PAGE = 25048,
        SPEC_CONSUMABLE_CPUS_ENABLED = 25049,
        SPEC_CONSUMABLE_CPUS = 25050,
        SPEC_CONSUMABLE_CPUS_ALL = 25051,
        SPEC_SMT_STATE = 25052,
        SPEC_OPSYS = 25053,
        SPEC_RSET_SUPPORT = 25054,
        SPEC_JOB_EXECUTION = 25055,
        SPEC_SCHEDD_PUBLIC = 25056,
        SPEC_PRIMARY_ADAPTER = 25057,
        SPEC_PRIMARY_PHYSNET = 25058,
        SPEC_LEVEL = 25059,
        SPEC_STEPS_RUNNING = 25060,
        SPEC_ADAPTERS = 25061,
        SPEC_RESOURCES = 25062,
        SPEC_RUNPOLICY = 25063,
        SPEC_CPU_MANAGER = 25064,
        SPEC_MCM_MANAGER = 25065,
        SPEC_PCORE_MANAGER = 25066,
        SPEC_SCHEDD_RUNS_HERE = 25074,
        SPEC_STARTD_CONFIGTIME = 25082,
        SPEC_STARTD_RUNNING = 25085,
        SPEC_STARTD_RUNS_HERE = 25087,
        SPEC_STARTD_ENTEREDSTATE = 25089,
        SPEC_STARTD_STATE = 25090,
        SPEC_PAGES_PAGED_IN = 25115,
        SPEC_PAGES_PAGED_OUT = 25116,
        SPEC_PAGES_FREED = 25117,
        SPEC_PAGES_SCANNED = 25118,
        SPEC_FREE_REAL_MEMORY = 25119,
        SPEC_HIERARCHICAL_LEVEL_DELAY = 25131,
        SPEC_LARGE_PAGE_FREE = 25135,
        SPEC_STARTD_MICROSEC_TIME = 25148,
        SPEC_RESERVATION_LIST = SPEC_MACHINE_RESERVATIONS,
    };
    // The change set a new machine has: ids 25001 to 25160.
    static constexpr int CHANGE_FIRST_SPEC = 25001;
    static constexpr int CHANGE_SET_SIZE = 160;

    GnMachine();
    ~GnMachine() override;

    GN_Type sub_type() const override { return GN_MACHINE; }
    const char* type_name() const override { return "GnMachine"; }
    Element* fetch(GN_Specification id) override;
    // By name, as expressions read the machine: what the base finds (an added attribute, a
    // registered field name), else the machine's own field of that name (the registry keeps one
    // id per name, so a name that another record also registers, "Disk", is still the
    // machine's), and "Machine" for its name.
    Element* fetch(const char* name) override;
    int insert(GN_Specification id, Element* e) override;
    int encode(GnStream& s) override;
    int decode(GN_Specification id, GnStream& s) override;

    // A string element of the name; matches a string element naming the machine or an alias.
    Element* key() { return Element::allocate_string(name()); }
    int matches(Element* e);
    int enableRoute() { return 1; }

    // The registered machine of that name as a GnMachine, with a reference for the caller: made
    // when there is none (allocate), or null (locate, and when the registered one is no
    // GnMachine).
    static GnMachine* allocate(const string& key);
    static GnMachine* locate(const string& key);
    // The forms lists use, keyed by a string element: allocate answers the registered machine
    // without a reference of the caller's (the registry keeps it), locate with one.
    static GnMachine* allocate(Element& key);
    static GnMachine* locate(Element& key);
    // A machine record of that name of the caller's own, not registered (no reference yet):
    // what a list decoded with detached objects holds.
    static GnMachine* detached(Element& key);

    // ----- change set
    int changeFirstSpec() const { return _change_first; }
    BitVector& changeBits() { return _changes; }
    const BitVector& changeBits() const { return _changes; }
    // A set of `size` clear bits for the ids from `first` on.
    void initChangeSet(int first, int size);
    bool isChanged(GN_Specification id) const;

    // ----- the machine's operations, in slot order
    // Puts a machine without a group into the default group (job/GnMachineGroup.h).
    virtual void assign_machine_group();
    virtual void set_architecture(const string& v);
    virtual void set_machine_speed(double v);
    virtual void set_feature_list(Element* e);
    virtual void set_pool_list(Element* e);
    virtual void set_cpus(int v);
    virtual void set_large_page_size(long long v);
    virtual void set_large_page_count(long long v);
    virtual void set_large_page_real_memory(long long v);
    virtual void set_total_real_memory(long long v);
    virtual void set_real_memory(long long v);
    virtual void set_subnet(const string& v);
    virtual void set_swap_space(long long v);
    virtual void set_custom_metric(int v);
    virtual void set_disk(long long v);
    virtual void set_free_real_memory(long long v);
    virtual void set_large_page_free(long long v);
    virtual void set_load_average(double v);
    virtual void set_master_node_exclusive(int v);
    virtual void set_opsys(const string& v);
    virtual void set_pages_freed(long long v);
    virtual void set_pages_paged_in(long long v);
    virtual void set_pages_paged_out(long long v);
    virtual void set_pages_scanned(long long v);
    virtual Vector<string>& get_reservation_list() { return _reservation_list; }
    virtual void set_startd_configtime(int v);
    virtual void set_startd_microsec_time(int v);
    virtual void set_startd_enteredstate(int v);
    virtual void set_startd_running(int v);
    virtual void set_startd_state(const string& v);
    virtual void set_keyboard_idle(int v);
    virtual void set_tmp(long long v);
    // A value that is not above 0.0 (zero, negative, NaN) counts as 0.0.
    virtual void set_hierarchical_level_delay(double v);
    // The machine's run policy becomes p (the machine takes a reference; null drops it).
    virtual void setCurrentRunpolicy(GnRunpolicy* p);
    // Without a run policy as setCurrentRunpolicy; else p's run classes are merged into the
    // current policy (job/GnRunpolicy.h).
    virtual void addCurrentRunpolicy(GnRunpolicy* p);
    // Empties the step-name list; then appends the texts that e holds (a null e leaves it empty).
    virtual void set_step_list(Element* e);
    virtual void append_step_list(Element* e);
    virtual void append_step(const string& name);
    virtual HeartbeatStatus_t machineHeartbeatStatusValue() const;
    virtual void setMachineHeartbeatStatusValue(HeartbeatStatus_t s);
    // The heartbeat state from the execution daemon's state: down when it is "Down", up once
    // the machine has reported (a status time), unknown otherwise.
    virtual void evaluateMachineStatus();
    // The adapter list from the adapter stanzas the machine stanza names: a stanza with a
    // network id or windows makes a switch adapter, any other a plain adapter.
    virtual void initAdapters();
    // Takes every queued outbound transaction of the machine off its queues; returns how many.
    virtual int cancelTransactions();
    // A new list of the reservations that hold the machine, owned by the caller: here a copy of
    // the reservation list the record was given; the central manager lists its own.
    virtual Vector<string>* build_reservation_list() { return new Vector<string>(_reservation_list); }

    // ----- configuration
    // 1 at once for a type served by a hybrid configuration; else 0 when no configuration is in
    // force; else init(name()) and 1.
    int reInit();
    // Non-zero once a configuration has been put in force.
    int default_is_initialized();
    // Whether the configuration in force has a machine stanza of the machine's name: 0 for a
    // machine that was never configured or whose stanza a later reading dropped.
    bool_t isCurrent() const;
    // Takes the machine's stanza (or the machine stanza "default") of the configuration in
    // force: run policy, consumable resources, features and pools, daemon switches, region and
    // speed, the processor topology and the adapters.
    virtual void init(const string& name);
    // CPUs 0..cpus-1 in `mcms` modules of consecutive CPUs and cores of `threads` CPUs each.
    void buildTopology(int cpus, int mcms, int threads);

    // ----- reported values
    int get_cpus() const { return _cpus; }
    long long get_real_memory() const { return _real_memory; }  // MB
    long long get_total_real_memory() const { return _total_real_memory; }
    long long get_free_real_memory() const { return _free_real_memory; }  // MB
    long long get_swap_space() const { return _swap_space; }  // KB
    long long get_large_page_size() const { return _large_page_size; }  // bytes
    long long get_large_page_count() const { return _large_page_count; }
    long long get_large_page_real_memory() const { return _large_page_real_memory; }
    long long get_large_page_free() const { return _large_page_free; }
    long long get_disk() const { return _disk; }  // KB
    long long get_tmp() const { return _tmp; }    // KB
    long long get_execute_space() const { return _execute_space; }  // KB
    void set_execute_space(long long v) { _execute_space = v; }
    long long get_pages_paged_in() const { return _pages_paged_in; }
    long long get_pages_paged_out() const { return _pages_paged_out; }
    long long get_pages_freed() const { return _pages_freed; }
    long long get_pages_scanned() const { return _pages_scanned; }
    double get_load_average() const { return _load_average; }
    int get_keyboard_idle() const { return _keyboard_idle; }
    int get_custom_metric() const { return _custom_metric; }
    const string& get_architecture() const { return _architecture; }
    const string& get_opsys() const { return _opsys; }
    double get_machine_speed() const { return _machine_speed; }
    const string& get_subnet() const { return _subnet; }
    const Vector<string>& get_feature_list() const { return _features; }
    const Vector<string>& get_pool_list() const { return _pools; }
    int get_master_node_exclusive() const { return _master_node_exclusive; }
    int get_submit_only() const { return _submit_only; }
    void set_submit_only(int v) { _submit_only = v; }
    int level() const { return _level; }
    void level(int l) { _level = l; }
    double get_hierarchical_level_delay() const { return _hierarchical_level_delay; }
    int get_startd_configtime() const { return _startd_configtime; }
    int get_startd_microsec_time() const { return _startd_microsec_time; }
    int get_startd_enteredstate() const { return _startd_enteredstate; }
    int last_status_time() const { return _last_status_time; }
    void last_status_time(int t) { _last_status_time = t; }
    int masterPriority() const { return _master_priority; }
    void masterPriority(int p) { _master_priority = p; }
    const Vector<string>& stepList() const { return _step_list; }

    // Job counts the job-queue daemon reports.
    enum JobCount { TOTAL_JOBS, PENDING_JOBS, STARTING_JOBS, RUNNING_JOBS, REMOVE_PENDING_JOBS, IDLE_JOBS,
                    UNEXPANDED_JOBS, HELD_JOBS, REMOVED_JOBS, COMPLETED_JOBS, JOB_COUNTS };
    int jobCount(JobCount c) const { return _job_counts[c]; }
    void jobCount(JobCount c, int n) { _job_counts[c] = n; }
    int runningTasks() const { return _running_tasks; }
    void runningTasks(int n) { _running_tasks = n; }

    // ----- daemon states
    int startd_runs_here() const { return _startd_runs_here; }
    void startd_runs_here(int v);
    int schedd_runs_here() const { return _schedd_runs_here; }
    void schedd_runs_here(int v);
    const string& startd_state() const { return _startd_state; }
    int startd_running() const { return _startd_running; }
    int schedd_state() const { return _schedd_state; }
    void schedd_state(int s) { _schedd_state = s; }
    int fenced() const { return _fenced; }
    void fenced(int f) { _fenced = f; }
    int startdConfigured() const { return _startd_configured; }
    void startdConfigured(int c) { _startd_configured = c; }
    int adapterStateChanged() const { return _adapter_state_changed; }
    void adapterStateChanged(int c) { _adapter_state_changed = c; }
    int reservationPermitted() const { return _reservation_permitted; }
    int get_reservation_permitted() const { return _reservation_permitted; }
    void reservationPermitted(int p) { _reservation_permitted = p; }
    // The machine's start-expression steps, which the central manager's preemption rules ask
    // about (cmStep::AnyStartExprSteps): non-zero marks a machine that carries some. Nothing
    // reports it: it is 0 until set, and it does not travel.
    int startExprSteps() const { return _start_expr_steps; }
    void startExprSteps(int n) { _start_expr_steps = n; }
    const string& getMyRegion() const { return _region; }
    int scheddPublic() const { return _schedd_public; }
    void scheddPublic(int p) { _schedd_public = p; }
    // The central manager's own word for the machine; the library only keeps it.
    int32_t cm_flags = 0;
    ResourceAmount<int> steps_running;

    // ----- enforcement and affinity
    int enforceResources() const { return _enforce_resources; }
    int enforceCpu() const { return _enforce_cpu; }
    int enforceMemory() const { return _enforce_memory; }
    int enforceVMemory() const { return _enforce_vmemory; }
    int enforceLargePageMemory() const { return _enforce_large_page; }
    void setEnforcement(int resources, int cpu, int memory, int vmemory, int largePage);
    bool isConsumableCpusEnabled() const { return _consumable_cpus_enabled != 0; }
    void setConsumableCpus(int enabled, int total, int handleAll);
    int consumableCpus() const { return _consumable_cpus; }
    int consumableCpusAll() const { return _consumable_cpus_all; }
    SmtStateType get_smt_state() const { return static_cast<SmtStateType>(_smt_state); }
    void set_smt_state(SmtStateType s) { _smt_state = s; }
    RSetSupportType get_rset_support_type() const { return static_cast<RSetSupportType>(_rset_support); }
    void set_rset_support_type(RSetSupportType t) { _rset_support = t; }
    int jobExecution() const { return _job_execution; }
    void jobExecution(int j) { _job_execution = j; }

    // ----- adapters
    UiList<GnAdapter>& adapterList() { return _adapters; }
    // Takes one reference on the adapter and appends it.
    void addAdapter(GnAdapter* a);
    // The first adapter that can serve the requirement: of the requirement's name, or, for
    // "sn_single" and "sn_all", the first switch adapter.
    GnAdapter* get_adapter(AdapterReq& req);
    // The adapter of a device name; a port after ":" ("ib0:1") must be one of the adapter's.
    GnAdapter* get_adapter_and_port(const string& device);
    // The switch adapters in list order, components of aggregates not included.
    void getSwitchAdapters(SimpleVector<GnSwitchAdapter*>& out);
    // The aggregate adapters in list order.
    std::list<GnAggregateAdapter*> aggregateAdapters();
    void makeAdaptersCurrent();
    // Drops the adapters that are not current.
    void scrubAdapterList();
    const string& primaryAdapter() const { return _primary_adapter; }
    const string& primaryPhysnet() const { return _primary_physnet; }
    void setPrimaryAdapter(const string& adapter, const string& physnet) {
        _primary_adapter = adapter;
        _primary_physnet = physnet;
    }

    // ----- resources, run policy, processor managers, machine group
    GnResourceList& resourceList() { return _resources; }
    GnRunpolicy* runpolicy() const { return _runpolicy; }
    // The run class of that name in the run policy, or null.
    GnRunclass* get_runclass(const string& name) const;
    CpuManager* cpuManager() const { return _cpu_manager; }
    McmManager* mcmManager() const { return _mcm_manager; }
    PCoreManager* pcoreManager() const { return _pcore_manager; }
    // The machine owns the managers it is given (the old one is deleted); null removes.
    void setCpuManager(CpuManager* m);
    void setMcmManager(McmManager* m);
    void setPCoreManager(PCoreManager* m);
    // The group and instance, with a reference for the caller, or null.
    GnMachineGroup* get_machine_group();
    GnMachineGroupInstance* get_machine_group_instance();
    // The machine holds one reference on each; null clears.
    void set_machine_group(GnMachineGroup* g);
    void set_machine_group_instance(GnMachineGroupInstance* i);

private:
    void changed(GN_Specification id);
    template <class T>
    void record(T& field, const T& v, GN_Specification id);
    void recordText(string& field, const string& v, GN_Specification id);
    void recordDouble(double& field, double v, GN_Specification id);
    void clearAdapters();
    void linkModuleAdapters();

    int _change_first = CHANGE_FIRST_SPEC;
    BitVector _changes;

    string _architecture, _opsys, _subnet, _startd_state, _region;
    double _machine_speed = 1.0;
    double _load_average = 0.0;
    double _hierarchical_level_delay = 0.0;
    Vector<string> _features, _pools, _step_list, _reservation_list;
    int _cpus = 0;
    long long _large_page_size = 0, _large_page_count = 0, _large_page_real_memory = 0, _large_page_free = 0;
    long long _total_real_memory = 0, _real_memory = 0, _free_real_memory = 0, _swap_space = 0;
    long long _disk = 0, _tmp = 0, _execute_space = 0;
    long long _pages_paged_in = 0, _pages_paged_out = 0, _pages_freed = 0, _pages_scanned = 0;
    int _custom_metric = 0, _keyboard_idle = 0, _master_node_exclusive = 0;
    int _startd_configtime = 0, _startd_microsec_time = 0, _startd_enteredstate = 0, _startd_running = 0;
    int _startd_runs_here = 0, _schedd_runs_here = 0;
    HeartbeatStatus_t _heartbeat = HB_UNKNOWN;
    int _last_status_time = 0, _master_priority = 0, _level = 0;
    int _job_counts[JOB_COUNTS] = {};
    int _running_tasks = 0;
    int _submit_only = 0, _schedd_state = SCHEDD_DOWN, _fenced = 0, _startd_configured = 0;
    int _adapter_state_changed = 0, _reservation_permitted = 1, _schedd_public = 0, _start_expr_steps = 0;
    int _enforce_resources = 0, _enforce_cpu = 0, _enforce_memory = 0, _enforce_vmemory = 0, _enforce_large_page = 0;
    int _consumable_cpus_enabled = 0, _consumable_cpus = 0, _consumable_cpus_all = 0;
    int _smt_state = SMT_NOT_SUPPORTED, _rset_support = RSET_NONE, _job_execution = 1;
    string _primary_adapter, _primary_physnet;

    UiList<GnAdapter> _adapters;
    GnResourceList _resources;
    GnRunpolicy* _runpolicy = nullptr;
    CpuManager* _cpu_manager = nullptr;
    McmManager* _mcm_manager = nullptr;
    PCoreManager* _pcore_manager = nullptr;
    GnMachineGroup* _group = nullptr;
    GnMachineGroupInstance* _group_instance = nullptr;

    friend struct GnMachineFields;
};

// Halvex primary-adapter information of a machine: 0 with the adapter and its physical network,
// -1 when the machine gives none (or is null).
int getPrimaryAdapterInfo(GnMachine* m, string& adapter, string& physnet);
// The physical network of a primary adapter, from the two items getPrimaryAdapterInfo gives:
// the adapter's own physical network.
void EvaluateAdapterPhysnet(string& adapter, string& physnet, string& out);

#endif
