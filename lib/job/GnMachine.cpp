/*
 * Keeps one machine's state and moves it between the configuration, the stream and the code that
 * reads it. Plain values are described by a table of rows keyed by specification id; fetch, insert
 * and encode go through that table, and recording setters mark real changes in a bit set.
 * Adapters, run policy and groups are held by reference count, while the cpu, MCM and core
 * managers are owned outright. init builds a machine from its stanza and decode from a stream, and
 * both install the policy and new managers through the same setters, which keep references, back
 * pointers and adapter links consistent.
 */
#include "job/GnMachine.h"

#include <cstdlib>

#include "config/GnAdapterConfig.h"
#include "config/GnConfig.h"
#include "config/GnMachineConfig.h"
#include "job/AdapterReq.h"
#include "job/CpuManager.h"
#include "job/GnAggregateAdapter.h"
#include "job/GnMachineGroup.h"
#include "job/GnRunpolicy.h"
#include "job/McmManager.h"
#include "job/PCoreManager.h"
#include "job/RecordList.h"
#include "job/VirtualSpaces.h"
#include "log/dprintf.h"
#include "model/FieldValue.h"
#include "stream/GnStream.h"
#include "trans/MachineQueue.h"
#include "util/cstr.h"

namespace {

const char* const kAdapterLabel = "GnMachine adapters";
const char* const kPolicyLabel = "GnMachine run policy";
const char* const kGroupLabel = "GnMachine machine group";

// Decoded machines: the program's own class when its hook makes a GnMachine.
Context* makeMachine() {
    // The hook is read at each call, so a program that installs its own allocator later still
    // decides the class of decoded machines. A hook that returns null also ends in a plain
    // GnMachine, since the cast gives null and deleting null does nothing.
    Machine* m = Machine::_allocFcn();
    if (GnMachine* g = dynamic_cast<GnMachine*>(m)) return g;
    delete m;
    return new GnMachine;
}

Machine* allocGnMachine() { return new GnMachine; }

struct RegisterMachine {
    RegisterMachine() {
        // The registry makes GnMachines unless the program installs its own class, so that
        // the machines that decoded lists name (a step's, a node's) are GnMachines everywhere.
        Machine::_allocFcn = allocGnMachine;
        context_factory().add_context_allocator(GN_MACHINE, makeMachine);
        GnAdapter::registerAllocators();
    }
} registerMachine;

}  // namespace

// The plain fields: one row each, read and written through the machine's own accessors and
// setters, so that a decoded value is recorded in the change set like a reported one.
struct GnMachineFields {
    typedef Element* (*get_t)(GnMachine&);
    // Returns 1 when the value was stored, 0 when the element does not hold the expected type, or
    // INSERT_REFUSED from an enumeration row whose code is out of range.
    typedef int (*put_t)(GnMachine&, Element*);
    struct Row {
        GN_Specification id;
        const char* name;
        get_t get;
        put_t put;
    };

    template <class T, class Set>
    static int put(Element* e, Set set) {
        T v{};
        if (!fieldValue(e, v)) return 0;
        set(v);
        return 1;
    }

    // A job count of the job-queue daemon.
    template <GnMachine::JobCount C>
    static Row jobRow(GN_Specification id, const char* name) {
        // C is a template argument because a lambda that captured it could not become a function
        // pointer. The count is stored directly and leaves no mark in the change set.
        return Row{id, name, [](GnMachine& m) { return Element::allocate_int(m._job_counts[C]); },
                   [](GnMachine& m, Element* e) { return put<int>(e, [&](int v) { m._job_counts[C] = v; }); }};
    }

    static const std::vector<Row>& rows();
    static const Row* row(GN_Specification id) {
        for (const Row& r : rows())
            if (r.id == id) return &r;
        return nullptr;
    }
};

// GET is pasted after "m.", so it can be a field or a call such as steps_running.getReal(). SET is
// pasted as a statement that sees m and the converted v; it decides whether the store goes through
// a recording setter or straight into the field.
#define INT_ROW(ID, NAME, GET, SET)                                                              \
    Row{GnMachine::ID, NAME, [](GnMachine& m) { return Element::allocate_int(m.GET); },          \
        [](GnMachine& m, Element* e) { return put<int>(e, [&](int v) { SET; }); }}
// An enumeration travels as an int: a code outside LO..HI is refused and fails the decode, so
// that no value the enumeration does not define is ever stored in it.
#define ENUM_ROW(ID, NAME, GET, LO, HI, SET)                                                     \
    Row{GnMachine::ID, NAME, [](GnMachine& m) { return Element::allocate_int(m.GET); },          \
        [](GnMachine& m, Element* e) {                                                           \
            int v = 0;                                                                           \
            if (!fieldValue(e, v)) return 0;                                                     \
            if (v < (LO) || v > (HI)) return Context::INSERT_REFUSED;                            \
            SET;                                                                                 \
            return 1;                                                                            \
        }}
#define I64_ROW(ID, NAME, GET, SET)                                                              \
    Row{GnMachine::ID, NAME, [](GnMachine& m) { return Element::allocate_int64(m.GET); },        \
        [](GnMachine& m, Element* e) { return put<int64_t>(e, [&](int64_t v) { SET; }); }}
#define DBL_ROW(ID, NAME, GET, SET)                                                              \
    Row{GnMachine::ID, NAME, [](GnMachine& m) { return Element::allocate_float(m.GET); },        \
        [](GnMachine& m, Element* e) { return put<double>(e, [&](double v) { SET; }); }}
#define STR_ROW(ID, NAME, GET, SET)                                                              \
    Row{GnMachine::ID, NAME, [](GnMachine& m) { return Element::allocate_string(m.GET); },       \
        [](GnMachine& m, Element* e) { return put<string>(e, [&](const string& v) { SET; }); }}
// SET receives the element e itself, not a converted v. The type is checked first because SET
// replaces the list, in the reservation row by clearing it before the new names are read.
#define LIST_ROW(ID, NAME, FIELD, SET)                                                           \
    Row{GnMachine::ID, NAME, [](GnMachine& m) { return Element::allocate_array(GN_STRING, &m.FIELD, 0); }, \
        [](GnMachine& m, Element* e) {                                                           \
            if (!e || e->type() != GN_ARRAY || e->sub_type() != GN_STRING) return 0;            \
            SET;                                                                                 \
            return 1;                                                                            \
        }}

// encode writes the fields in the order of these rows. The table is a function-local static, so it
// is built on first use and can be reached from other static initializers, such as the name
// registration below, whatever their order.
const std::vector<GnMachineFields::Row>& GnMachineFields::rows() {
    static const std::vector<Row> t = {
        // A record decoded into the machine it names (a step's machine, located by its name)
        // leaves the name alone: other threads read it meanwhile.
        STR_ROW(SPEC_NAME, "Name", name(), if (v != m.name()) m.setName(v)),
        Row{GnMachine::SPEC_ALIASES, "Aliases",
            [](GnMachine& m) {
                // The list is a fresh copy of the aliases, whereas the LIST_ROW getters pass the
                // address of the machine's own vector; the last argument differs accordingly, 1
                // here and 0 there.
                auto* v = new Vector<string>(0, 5);
                for (const string& a : m.aliases()) v->insert(a);
                return Element::allocate_array(GN_STRING, v, 1);
            },
            [](GnMachine& m, Element* e) {
                // Decoding adds the arriving aliases to those already held; an alias that the
                // record lacks is not removed here.
                Vector<string> v(0, 5);
                if (!fieldValue(e, v)) return 0;
                for (int i = 0; i < v.size(); ++i) m.addAlias(v[i]);
                return 1;
            }},
        DBL_ROW(SPEC_MACHINE_SPEED, "MachineSpeed", _machine_speed, m.set_machine_speed(v)),
        LIST_ROW(SPEC_FEATURE_LIST, "Feature", _features, m.set_feature_list(e)),
        STR_ROW(SPEC_ARCHITECTURE, "Arch", _architecture, m.set_architecture(v)),
        LIST_ROW(SPEC_POOL_LIST, "Pool", _pools, m.set_pool_list(e)),
        INT_ROW(SPEC_CPUS, "Cpus", _cpus, m.set_cpus(v)),
        I64_ROW(SPEC_LARGE_PAGE_SIZE, "LargePageSize", _large_page_size, m.set_large_page_size(v)),
        I64_ROW(SPEC_LARGE_PAGE_COUNT, "LargePageCount", _large_page_count, m.set_large_page_count(v)),
        I64_ROW(SPEC_LARGE_PAGE_REAL_MEMORY, "LargePageMemory", _large_page_real_memory,
                m.set_large_page_real_memory(v)),
        INT_ROW(SPEC_CUSTOM_METRIC, "CustomMetric", _custom_metric, m.set_custom_metric(v)),
        I64_ROW(SPEC_TOTAL_REAL_MEMORY, "TotalMemory", _total_real_memory, m.set_total_real_memory(v)),
        I64_ROW(SPEC_DISK, "Disk", _disk, m.set_disk(v)),
        I64_ROW(SPEC_REAL_MEMORY, "Memory", _real_memory, m.set_real_memory(v)),
        STR_ROW(SPEC_SUBNET, "Subnet", _subnet, m.set_subnet(v)),
        I64_ROW(SPEC_SWAP_SPACE, "VirtualMemory", _swap_space, m.set_swap_space(v)),
        INT_ROW(SPEC_LAST_STATUS_TIME, "LastStatusTime", _last_status_time, m._last_status_time = v),
        ENUM_ROW(SPEC_HEARTBEAT, "HeartbeatStatus", _heartbeat, HB_UNKNOWN, HB_DOWN,
                 m._heartbeat = static_cast<HeartbeatStatus_t>(v)),
        LIST_ROW(SPEC_STEP_LIST, "StepList", _step_list, m.set_step_list(e)),
        INT_ROW(SPEC_FENCED, "ScheddFenced", _fenced, m._fenced = v),
        INT_ROW(SPEC_SUBMIT_ONLY, "SubmitOnly", _submit_only, m._submit_only = v),
        INT_ROW(SPEC_SCHEDD_STATE, "ScheddState", _schedd_state, m._schedd_state = v),
        INT_ROW(SPEC_STARTD_CONFIGURED, "StartdConfigured", _startd_configured, m._startd_configured = v),
        INT_ROW(SPEC_ADAPTER_STATE_CHANGED, "AdapterStateChanged", _adapter_state_changed,
                m._adapter_state_changed = v),
        INT_ROW(SPEC_RESERVATION_PERMITTED, "ReservationPermitted", _reservation_permitted,
                m._reservation_permitted = v),
        STR_ROW(SPEC_REGION, "Region", _region, m._region = v),
        I64_ROW(SPEC_EXECUTE_SPACE, "FreeExecuteSpace", _execute_space, m._execute_space = v),
        INT_ROW(SPEC_KEYBOARD_IDLE, "KeyboardIdle", _keyboard_idle, m.set_keyboard_idle(v)),
        INT_ROW(SPEC_MASTER_PRIORITY, "MasterPriority", _master_priority, m._master_priority = v),
        DBL_ROW(SPEC_LOAD_AVERAGE, "LoadAvg", _load_average, m.set_load_average(v)),
        jobRow<GnMachine::TOTAL_JOBS>(GnMachine::SPEC_TOTAL_JOBS, "TotalJobs"),
        jobRow<GnMachine::PENDING_JOBS>(GnMachine::SPEC_PENDING_JOBS, "PendingJobs"),
        jobRow<GnMachine::STARTING_JOBS>(GnMachine::SPEC_STARTING_JOBS, "StartingJobs"),
        jobRow<GnMachine::RUNNING_JOBS>(GnMachine::SPEC_RUNNING_JOBS, "RunningJobs"),
        jobRow<GnMachine::REMOVE_PENDING_JOBS>(GnMachine::SPEC_REMOVE_PENDING_JOBS, "RemovePendingJobs"),
        I64_ROW(SPEC_TMP, "Tmp", _tmp, m.set_tmp(v)),
        jobRow<GnMachine::IDLE_JOBS>(GnMachine::SPEC_IDLE_JOBS, "IdleJobs"),
        jobRow<GnMachine::UNEXPANDED_JOBS>(GnMachine::SPEC_UNEXPANDED_JOBS, "UnexpandedJobs"),
        jobRow<GnMachine::HELD_JOBS>(GnMachine::SPEC_HELD_JOBS, "HeldJobs"),
        INT_ROW(SPEC_MASTER_NODE_EXCLUSIVE, "MasterNodeExclusive", _master_node_exclusive,
                m.set_master_node_exclusive(v)),
        jobRow<GnMachine::REMOVED_JOBS>(GnMachine::SPEC_REMOVED_JOBS, "RemovedJobs"),
        jobRow<GnMachine::COMPLETED_JOBS>(GnMachine::SPEC_COMPLETED_JOBS, "CompletedJobs"),
        INT_ROW(SPEC_RUNNING_TASKS, "RunningTasks", _running_tasks, m._running_tasks = v),
        INT_ROW(SPEC_ENFORCE_RESOURCES, "EnforceResources", _enforce_resources, m._enforce_resources = v),
        INT_ROW(SPEC_ENFORCE_CPU, "EnforceCpu", _enforce_cpu, m._enforce_cpu = v),
        INT_ROW(SPEC_ENFORCE_MEMORY, "EnforceMemory", _enforce_memory, m._enforce_memory = v),
        INT_ROW(SPEC_ENFORCE_VMEMORY, "EnforceVMemory", _enforce_vmemory, m._enforce_vmemory = v),
        INT_ROW(SPEC_ENFORCE_LARGE_PAGE, "EnforceLargePageMemory", _enforce_large_page, m._enforce_large_page = v),
        INT_ROW(SPEC_CONSUMABLE_CPUS_ENABLED, "ConsumableCpusEnabled", _consumable_cpus_enabled,
                m._consumable_cpus_enabled = v),
        INT_ROW(SPEC_CONSUMABLE_CPUS, "ConsumableCpusTotal", _consumable_cpus, m._consumable_cpus = v),
        INT_ROW(SPEC_CONSUMABLE_CPUS_ALL, "ConsumableCpusAll", _consumable_cpus_all, m._consumable_cpus_all = v),
        ENUM_ROW(SPEC_SMT_STATE, "SmtState", _smt_state, SMT_DISABLED, SMT_ENABLED_BY_DEFAULT, m._smt_state = v),
        STR_ROW(SPEC_OPSYS, "OpSys", _opsys, m.set_opsys(v)),
        ENUM_ROW(SPEC_RSET_SUPPORT, "RSetSupport", _rset_support, RSET_MCM_AFFINITY, RSET_NONE, m._rset_support = v),
        INT_ROW(SPEC_JOB_EXECUTION, "JobExecution", _job_execution, m._job_execution = v),
        INT_ROW(SPEC_SCHEDD_PUBLIC, "ScheddPublic", _schedd_public, m._schedd_public = v),
        STR_ROW(SPEC_PRIMARY_ADAPTER, "PrimaryAdapter", _primary_adapter, m._primary_adapter = v),
        STR_ROW(SPEC_PRIMARY_PHYSNET, "PrimaryPhysnet", _primary_physnet, m._primary_physnet = v),
        INT_ROW(SPEC_LEVEL, "Level", _level, m._level = v),
        INT_ROW(SPEC_STEPS_RUNNING, "StepsRunning", steps_running.getReal(), m.steps_running.setReal(v)),
        INT_ROW(SPEC_SCHEDD_RUNS_HERE, "ScheddRunsHere", _schedd_runs_here, m.schedd_runs_here(v)),
        INT_ROW(SPEC_STARTD_CONFIGTIME, "ConfigTimeStamp", _startd_configtime, m.set_startd_configtime(v)),
        INT_ROW(SPEC_STARTD_RUNNING, "StartdRunning", _startd_running, m.set_startd_running(v)),
        INT_ROW(SPEC_STARTD_RUNS_HERE, "StartdRunsHere", _startd_runs_here, m.startd_runs_here(v)),
        INT_ROW(SPEC_STARTD_ENTEREDSTATE, "EnteredCurrentState", _startd_enteredstate,
                m.set_startd_enteredstate(v)),
        STR_ROW(SPEC_STARTD_STATE, "State", _startd_state, m.set_startd_state(v)),
        I64_ROW(SPEC_PAGES_PAGED_IN, "PagesPagedIn", _pages_paged_in, m.set_pages_paged_in(v)),
        I64_ROW(SPEC_PAGES_PAGED_OUT, "PagesPagedOut", _pages_paged_out, m.set_pages_paged_out(v)),
        I64_ROW(SPEC_PAGES_FREED, "PagesFreed", _pages_freed, m.set_pages_freed(v)),
        I64_ROW(SPEC_PAGES_SCANNED, "PagesScanned", _pages_scanned, m.set_pages_scanned(v)),
        I64_ROW(SPEC_FREE_REAL_MEMORY, "FreeRealMemory", _free_real_memory, m.set_free_real_memory(v)),
        DBL_ROW(SPEC_HIERARCHICAL_LEVEL_DELAY, "HierarchicalLevelDelay", _hierarchical_level_delay,
                m.set_hierarchical_level_delay(v)),
        I64_ROW(SPEC_LARGE_PAGE_FREE, "LargePageFree", _large_page_free, m.set_large_page_free(v)),
        INT_ROW(SPEC_STARTD_MICROSEC_TIME, "StartdMicrosecTime", _startd_microsec_time,
                m.set_startd_microsec_time(v)),
        LIST_ROW(SPEC_RESERVATION_LIST, "MachineReservations", _reservation_list,
                 (m._reservation_list.clear(), GnConfig::insert_stringlist(e, m._reservation_list))),
    };
    return t;
}

#undef INT_ROW
#undef I64_ROW
#undef DBL_ROW
#undef STR_ROW
#undef LIST_ROW
#undef ENUM_ROW

namespace {
// The field names, for messages and look-ups by name, registered once.
const bool g_names = [] {
    for (const GnMachineFields::Row& r : GnMachineFields::rows()) register_specification_name(r.id, r.name);
    return true;
}();
}  // namespace

GnMachine::GnMachine()
    : steps_running(AMOUNT_USED), _features(0, 5), _pools(0, 5), _step_list(0, 5), _reservation_list(0, 5) {
    initChangeSet(CHANGE_FIRST_SPEC, CHANGE_SET_SIZE);
}

// The policy and the groups are given up through their setters, called with null, and the managers
// are deleted because the machine is their owner. Dropping an exclusive run policy this way still
// counts as a change in watchedChanges.
GnMachine::~GnMachine() {
    clearAdapters();
    setCurrentRunpolicy(nullptr);
    delete _cpu_manager;
    delete _mcm_manager;
    delete _pcore_manager;
    set_machine_group(nullptr);
    set_machine_group_instance(nullptr);
}

// The result carries the reference that get_machine handed out, and the caller must release it. A
// machine of another class gives null, and its reference is released here because the caller gets
// no pointer to release it with.
GnMachine* GnMachine::allocate(const string& key) {
    Machine* m = Machine::get_machine(key.c_str());
    GnMachine* g = dynamic_cast<GnMachine*>(m);
    if (!g && m) m->rel_ref("static GnMachine* GnMachine::allocate(const string&)");
    return g;
}

// Unlike the string form, gives the reference back before returning, so the pointer is only
// borrowed: a caller that keeps it must take a reference of its own. An empty key gives null
// without a look-up.
GnMachine* GnMachine::allocate(Element& key) {
    string name;
    key.to_string(name);
    if (name.empty()) return nullptr;
    GnMachine* g = allocate(name);
    if (g) g->rel_ref("static GnMachine* GnMachine::allocate(Element&)");
    return g;
}

GnMachine* GnMachine::detached(Element& key) {
    string name;
    key.to_string(name);
    if (name.empty()) return nullptr;
    auto* g = new GnMachine;
    g->setName(name);
    return g;
}

// Here the reference stays with the result, so the caller must release it, in contrast to allocate
// with an Element.
GnMachine* GnMachine::locate(Element& key) {
    string name;
    key.to_string(name);
    return name.empty() ? nullptr : locate(name);
}

GnMachine* GnMachine::locate(const string& key) {
    Machine* m = Machine::find_machine(key.c_str(), 1);
    GnMachine* g = dynamic_cast<GnMachine*>(m);
    if (!g && m) m->rel_ref("static GnMachine* GnMachine::locate(const string&)");
    return g;
}

int GnMachine::matches(Element* e) {
    if (!e || e->type() != GN_STRING) return 0;
    string n;
    return nameCompare(e->to_string(n)) == 0;
}

// ----- change set

void GnMachine::initChangeSet(int first, int size) {
    _change_first = first;
    _changes = BitVector(size, 0);
}

bool GnMachine::isChanged(GN_Specification id) const { return _changes.test(id - _change_first); }

void GnMachine::changed(GN_Specification id) {
    // An id outside the window is ignored, so a setter may report an id that has no bit. With
    // first 100 and size 50, id 103 sets bit 3, while ids 99 and 150 set nothing.
    int i = id - _change_first;
    if (i >= 0 && i < _changes.size()) _changes += i;
}

// Assigns and marks only when the value differs, so a report that repeats the current value leaves
// no mark. A value changed and then changed back stays marked, as nothing here clears a bit.
template <class T>
void GnMachine::record(T& field, const T& v, GN_Specification id) {
    if (field == v) return;
    field = v;
    changed(id);
}

void GnMachine::recordText(string& field, const string& v, GN_Specification id) {
    if (strcmpx(field.c_str(), v.c_str()) == 0) return;
    field = v;
    changed(id);
}

// Storing a NaN marks a change each time, even over another NaN, whereas -0.0 over 0.0 counts as
// equal and keeps the old sign.
void GnMachine::recordDouble(double& field, double v, GN_Specification id) {
    if (field == v) return;  // a NaN never compares equal
    field = v;
    changed(id);
}

void GnMachine::set_architecture(const string& v) { recordText(_architecture, v, SPEC_ARCHITECTURE); }
void GnMachine::set_machine_speed(double v) { recordDouble(_machine_speed, v, SPEC_MACHINE_SPEED); }

// Reads the names into a temporary list first, because the old list is needed for the comparison.
// Order matters: {a, b} against {b, a} has equal sizes but differs at index 0, so it is stored and
// marked as a change.
void GnMachine::set_feature_list(Element* e) {
    Vector<string> v(0, 5);
    GnConfig::insert_stringlist(e, v);
    bool same = v.size() == _features.size();
    for (int i = 0; same && i < v.size(); ++i) same = v[i] == _features[i];
    if (same) return;
    _features = v;
    changed(SPEC_FEATURE_LIST);
}

void GnMachine::set_pool_list(Element* e) {
    Vector<string> v(0, 5);
    GnConfig::insert_stringlist(e, v);
    bool same = v.size() == _pools.size();
    for (int i = 0; same && i < v.size(); ++i) same = v[i] == _pools[i];
    if (same) return;
    _pools = v;
    changed(SPEC_POOL_LIST);
}

void GnMachine::set_cpus(int v) { record(_cpus, v, SPEC_CPUS); }
void GnMachine::set_large_page_size(long long v) { record(_large_page_size, v, SPEC_LARGE_PAGE_SIZE); }
void GnMachine::set_large_page_count(long long v) { record(_large_page_count, v, SPEC_LARGE_PAGE_COUNT); }
void GnMachine::set_large_page_real_memory(long long v) {
    record(_large_page_real_memory, v, SPEC_LARGE_PAGE_REAL_MEMORY);
}
void GnMachine::set_total_real_memory(long long v) { record(_total_real_memory, v, SPEC_TOTAL_REAL_MEMORY); }
void GnMachine::set_real_memory(long long v) { record(_real_memory, v, SPEC_REAL_MEMORY); }
void GnMachine::set_subnet(const string& v) { recordText(_subnet, v, SPEC_SUBNET); }
void GnMachine::set_swap_space(long long v) { record(_swap_space, v, SPEC_SWAP_SPACE); }
void GnMachine::set_custom_metric(int v) { record(_custom_metric, v, SPEC_CUSTOM_METRIC); }
void GnMachine::set_disk(long long v) { record(_disk, v, SPEC_DISK); }
void GnMachine::set_free_real_memory(long long v) { record(_free_real_memory, v, SPEC_FREE_REAL_MEMORY); }
void GnMachine::set_large_page_free(long long v) { record(_large_page_free, v, SPEC_LARGE_PAGE_FREE); }
void GnMachine::set_load_average(double v) { recordDouble(_load_average, v, SPEC_LOAD_AVERAGE); }
void GnMachine::set_master_node_exclusive(int v) { record(_master_node_exclusive, v, SPEC_MASTER_NODE_EXCLUSIVE); }
void GnMachine::set_opsys(const string& v) { recordText(_opsys, v, SPEC_OPSYS); }
void GnMachine::set_pages_freed(long long v) { record(_pages_freed, v, SPEC_PAGES_FREED); }
void GnMachine::set_pages_paged_in(long long v) { record(_pages_paged_in, v, SPEC_PAGES_PAGED_IN); }
void GnMachine::set_pages_paged_out(long long v) { record(_pages_paged_out, v, SPEC_PAGES_PAGED_OUT); }
void GnMachine::set_pages_scanned(long long v) { record(_pages_scanned, v, SPEC_PAGES_SCANNED); }
void GnMachine::set_startd_configtime(int v) { record(_startd_configtime, v, SPEC_STARTD_CONFIGTIME); }
void GnMachine::set_startd_microsec_time(int v) { record(_startd_microsec_time, v, SPEC_STARTD_MICROSEC_TIME); }
void GnMachine::set_startd_enteredstate(int v) { record(_startd_enteredstate, v, SPEC_STARTD_ENTEREDSTATE); }
void GnMachine::set_startd_running(int v) { record(_startd_running, v, SPEC_STARTD_RUNNING); }
void GnMachine::set_startd_state(const string& v) { recordText(_startd_state, v, SPEC_STARTD_STATE); }
void GnMachine::set_keyboard_idle(int v) { record(_keyboard_idle, v, SPEC_KEYBOARD_IDLE); }
void GnMachine::set_tmp(long long v) { record(_tmp, v, SPEC_TMP); }

void GnMachine::set_hierarchical_level_delay(double v) {
    // Written as a negated test so that a NaN, for which v > 0.0 is false, becomes 0 along with
    // negative delays: -1.5 and NaN both store 0.0.
    if (!(v > 0.0)) v = 0.0;
    recordDouble(_hierarchical_level_delay, v, SPEC_HIERARCHICAL_LEVEL_DELAY);
}

void GnMachine::startd_runs_here(int v) { record(_startd_runs_here, v, SPEC_STARTD_RUNS_HERE); }
void GnMachine::schedd_runs_here(int v) { record(_schedd_runs_here, v, SPEC_SCHEDD_RUNS_HERE); }

// ----- step names, heartbeat, status

void GnMachine::set_step_list(Element* e) {
    // The old names go first, so a null element empties the list. The change set gets no mark for
    // step names.
    _step_list.clear();
    if (e) append_step_list(e);
}

void GnMachine::append_step_list(Element* e) { GnConfig::insert_stringlist(e, _step_list); }

void GnMachine::append_step(const string& n) { _step_list.insert(n); }

HeartbeatStatus_t GnMachine::machineHeartbeatStatusValue() const {
    if (dprintf_flag_is_set(D_FULLDEBUG))
        dprintfx(D_ADAPTER, "HB: %s: %s heartbeat state is %d\n", __PRETTY_FUNCTION__, name().c_str(),
                 static_cast<int>(_heartbeat));
    return _heartbeat;
}

void GnMachine::setMachineHeartbeatStatusValue(HeartbeatStatus_t s) {
    if (dprintf_flag_is_set(D_FULLDEBUG))
        dprintfx(D_ADAPTER | D_FULLDEBUG, "%s: %s heartbeat state is set to  %d\n", __PRETTY_FUNCTION__,
                 name().c_str(), static_cast<int>(s));
    _heartbeat = s;
}

void GnMachine::evaluateMachineStatus() {
    // A reported state of Down outweighs the time of the last status. With time 500, Down gives
    // HB_DOWN and another state HB_UP; with time 0, a state other than Down gives HB_UNKNOWN.
    if (_startd_state == "Down") _heartbeat = HB_DOWN;
    else if (_last_status_time > 0) _heartbeat = HB_UP;
    else _heartbeat = HB_UNKNOWN;
}

int GnMachine::cancelTransactions() {
    int n = 0;
    for (int k = 0; k < MachineQueue::KINDS; ++k)
        if (MachineQueue* q = queue(k)) n += q->purge();
    return n;
}

// ----- configuration

int GnMachine::default_is_initialized() { return GnConfig::global_config_count > 0; }

bool_t GnMachine::isCurrent() const {
    GnConfig* stanza = GnConfig::find_stanza(name(), GN_STANZA_MACHINE);
    if (!stanza) return 0;
    // Read before the release, since giving up the reference may end the stanza's life.
    const bool_t current = stanza->isCurrent();
    stanza->rel_ref("bool_t GnMachine::isCurrent() const");
    return current;
}

// The return value tells whether a configuration was at hand, not whether the machine has a
// stanza: 0 only when no global configuration is counted, 1 after init even if that found nothing.
// A hybrid type is left as it is and also gives 1.
int GnMachine::reInit() {
    if (GnConfig::isHybrid(sub_type())) return 1;
    if (!default_is_initialized()) return 0;
    init(name());
    return 1;
}

void GnMachine::init(const string& n) {
    if (n != name()) setName(n);
    GnMachineConfig* cfg = dynamic_cast<GnMachineConfig*>(GnConfig::get_stanza(n, GN_STANZA_MACHINE));
    // Without a stanza the machine keeps its former policy, resources and topology; only the name
    // has been set.
    if (!cfg) return;
    const char* const label = "virtual void GnMachine::init(const string&)";

    auto* policy = new GnRunpolicy(cfg->run_policy);
    policy->machineMode = cfg->machine_mode;
    // The two arrays are paired by index, so their order must stay the same: the text of exprs[0],
    // the start expression, goes to startExpr.
    Expr* exprs[] = {cfg->start_expr, cfg->suspend_expr, cfg->continue_expr, cfg->vacate_expr, cfg->kill_expr};
    string* texts[] = {&policy->startExpr, &policy->suspendExpr, &policy->continueExpr, &policy->vacateExpr,
                       &policy->killExpr};
    for (int i = 0; i < 5; ++i)
        if (char* t = FormatExpression2(exprs[i])) {
            *texts[i] = t;
            // FormatExpression2 hands over a C buffer that the caller frees; a null result leaves
            // the policy's text as its constructor made it.
            free(t);
        }
    policy->maxStarters = cfg->max_starters;
    policy->dstgMaxStarters = cfg->max_dstg_starters;
    policy->prestartedStarters = cfg->prestarted_starters;
    for (int i = 0; i < cfg->run_classes.count(); ++i)
        policy->addRunclass(new GnRunclass(cfg->run_classes.names[i], i64toi32(cfg->run_classes.amounts[i])));
    // Installed only once it is filled in: setCurrentRunpolicy asks at once whether the policy is
    // exclusive, and a policy without its mode could give the wrong answer.
    setCurrentRunpolicy(policy);

    // The configuration refuses negative amounts.
    for (int i = 0; i < cfg->resources.count(); ++i) {
        // A resource that exists already gets a new initial amount in place instead of a second
        // entry of the same name. One that the stanza does not list is left alone.
        const string& rn = cfg->resources.names[i];
        uint64_t amount = static_cast<uint64_t>(cfg->resources.amounts[i]);
        if (GnResource* r = _resources.getResource(rn, 0)) r->initial(amount);
        else _resources.addResource(new GnResource(rn, amount));
    }

    _features = cfg->features;
    _pools = cfg->pool_list;
    _submit_only = cfg->submit_only;
    schedd_runs_here(cfg->schedd_runs_here);
    startd_runs_here(cfg->startd_runs_here);
    set_master_node_exclusive(cfg->master_node_exclusive);
    _fenced = cfg->schedd_fenced;
    _reservation_permitted = cfg->reservation_permitted;
    _region = cfg->region;
    set_machine_speed(cfg->machine_speed);
    // When the stanza's cpu count is not positive, the present count, topology and SMT state stay
    // as they are.
    if (cfg->cpus > 0) {
        set_cpus(cfg->cpus);
        buildTopology(cfg->cpus, cfg->mcm_count, cfg->smt_threads);
        set_smt_state(cfg->smt_threads > 1 ? SMT_ENABLED : SMT_DISABLED);
    }
    // Released before initAdapters, which looks the stanza up again and holds a reference of its
    // own.
    cfg->rel_ref(label);
    initAdapters();
}

void GnMachine::buildTopology(int cpus, int mcms, int threads) {
    if (cpus <= 0) return;
    // The clamps keep the divisor and the core loop's step at 1 or more: mcms 0 becomes 1, 16 MCMs
    // for 4 cpus become 4, and threads 0 becomes 1, without which the loop would not advance.
    if (mcms < 1) mcms = 1;
    if (mcms > cpus) mcms = cpus;
    if (threads < 1) threads = 1;
    auto* cpu = CpuManager::allocate();
    cpu->setCpuCount(cpus);
    setCpuManager(cpu);
    auto* mcm = McmManager::allocate();
    // Rounded up so that the blocks cover all cpus. 8 cpus in 3 MCMs give (8 + 2) / 3 = 3: cpus
    // 0-2, 3-5 and 6-7. The last block can be short or even empty: 4 cpus in 3 MCMs give blocks of
    // 2, so the third MCM has none.
    int per = (cpus + mcms - 1) / mcms;
    for (int id = 0; id < mcms; ++id) {
        GnMcm* m = GnMcm::allocate();
        m->mcmId(id);
        for (int c = id * per; c < (id + 1) * per && c < cpus; ++c) m->cpus().set(c);
        mcm->addMCM(m);
    }
    // Handed over after the MCMs are in it, because setMcmManager links them with the aggregate
    // adapters at once.
    setMcmManager(mcm);
    auto* cores = PCoreManager::allocate();
    // A core takes the next run of cpus in number order: 5 cpus with 2 threads give cores {0, 1},
    // {2, 3} and {4}, where the bound on t cuts the last one short.
    for (int first = 0, id = 0; first < cpus; first += threads, ++id) {
        GnPCore* c = GnPCore::allocate();
        c->coreId(id);
        for (int t = first; t < first + threads && t < cpus; ++t) c->cpus.set(t);
        cores->addCore(c);
    }
    setPCoreManager(cores);
}

void GnMachine::initAdapters() {
    GnMachineConfig* cfg = dynamic_cast<GnMachineConfig*>(GnConfig::get_stanza(name(), GN_STANZA_MACHINE));
    if (!cfg) return;
    const char* const label = "virtual void GnMachine::initAdapters()";
    // Cleared only after the stanza was found, so a machine without one keeps the adapters it has,
    // for example those that arrived by decode.
    clearAdapters();
    for (int i = 0; i < cfg->adapter_stanzas.size(); ++i) {
        auto* as = dynamic_cast<GnAdapterConfig*>(GnConfig::find_stanza(cfg->adapter_stanzas[i], GN_STANZA_ADAPTER));
        if (!as) continue;
        GnAdapter* a;
        // A non-zero network id or at least one window makes it a switch adapter; a stanza with
        // neither gives a plain adapter. Windows are numbered from 0, so 3 windows give ids 0, 1
        // and 2.
        if (as->network_id != 0 || as->windows > 0) {
            auto* sw = new GnSwitchAdapter;
            sw->networkId(as->network_id);
            for (int w = 0; w < as->windows; ++w) sw->windowIds().windowIds().insert(w);
            a = sw;
        } else {
            a = new GnAdapter;
        }
        a->adapterName(as->adapter_name.empty() ? cfg->adapter_stanzas[i] : as->adapter_name);
        if (!as->network_type.empty()) a->networkType(as->network_type);
        addAdapter(a);
        as->rel_ref(label);
    }
    cfg->rel_ref(label);
}

// ----- adapters

void GnMachine::clearAdapters() {
    while (GnAdapter* a = _adapters.delete_first()) a->rel_ref(kAdapterLabel);
}

// Takes the list's own reference under the label that clearAdapters and scrubAdapterList release
// it with.
void GnMachine::addAdapter(GnAdapter* a) {
    if (!a) return;
    a->get_ref(kAdapterLabel);
    _adapters.insert_last(a);
}

GnAdapter* GnMachine::get_adapter(AdapterReq& req) {
    // These two names ask for a switch adapter of whatever name, and the first in the list is
    // taken; another name must equal the adapter's own. No reference is added to the result, so it
    // lives only as long as something else holds it.
    bool anySwitch = req.name == "sn_single" || req.name == "sn_all";
    UiLink<GnAdapter>* c = nullptr;
    while (GnAdapter* a = _adapters.next(c)) {
        if (anySwitch ? a->isType(GN_ADAPTER_67) : a->adapterName() == req.name) return a;
    }
    return nullptr;
}

GnAdapter* GnMachine::get_adapter_and_port(const string& device) {
    string dev = device;
    int port = -1;
    // Accepts a bare name or name:port. For en0:1 the name becomes en0 and the port 1; without a
    // colon the port stays -1, which means that no port was asked for.
    int colon = dev.find(':');
    if (colon >= 0) {
        int err = 0;
        port = atoi32x(dev.substr(colon + 1).c_str(), &err);
        if (err || port < 0) return nullptr;
        dev = dev.substr(0, colon);
    }
    UiLink<GnAdapter>* c = nullptr;
    // The first adapter of that name decides. Ports count from 0, so on an adapter with 2 ports
    // en0:1 is found and en0:2 gives null.
    while (GnAdapter* a = _adapters.next(c))
        if (a->adapterName() == dev) return port < 0 || port < a->numberOfPorts() ? a : nullptr;
    return nullptr;
}

void GnMachine::getSwitchAdapters(SimpleVector<GnSwitchAdapter*>& out) {
    UiLink<GnAdapter>* c = nullptr;
    // Appends to out without clearing it. Aggregate adapters answer to this code too, so they are
    // listed beside plain switch adapters; their components are not visited.
    while (GnAdapter* a = _adapters.next(c))
        if (a->isType(GN_ADAPTER_67))
            if (auto* sw = dynamic_cast<GnSwitchAdapter*>(a)) out.insert(sw);
}

std::list<GnAggregateAdapter*> GnMachine::aggregateAdapters() {
    std::list<GnAggregateAdapter*> out;
    UiLink<GnAdapter>* c = nullptr;
    while (GnAdapter* a = _adapters.next(c))
        if (a->isType(GN_ADAPTER_95))
            if (auto* agg = dynamic_cast<GnAggregateAdapter*>(a)) out.push_back(agg);
    return out;
}

void GnMachine::makeAdaptersCurrent() {
    // Pairs with scrubAdapterList: adapters still marked not current when that runs are dropped,
    // so marking them here keeps the whole list.
    UiLink<GnAdapter>* c = nullptr;
    while (GnAdapter* a = _adapters.next(c)) a->isCurrent(1);
}

void GnMachine::scrubAdapterList() {
    UiLink<GnAdapter>* c = nullptr;
    while (GnAdapter* a = _adapters.next(c)) {
        if (a->isCurrent()) continue;
        // Unlinked before the release, since rel_ref may destroy the adapter and the list must not
        // keep a pointer to it.
        _adapters.delete_next(c);
        a->rel_ref(kAdapterLabel);
    }
}

void GnMachine::linkModuleAdapters() {
    // Runs after either side is replaced, the adapters in decode or the MCMs in setMcmManager, so
    // the links get made whichever arrives first. Without an MCM manager there is nothing to link
    // yet.
    if (!_mcm_manager) return;
    std::list<GnAggregateAdapter*> aggs = aggregateAdapters();
    UiLink<GnMcm>* c = nullptr;
    for (GnMcm* m = _mcm_manager->getFirstMCM(c); m; m = _mcm_manager->getNextMCM(c)) m->linkAdapters(aggs);
}

// ----- run policy, managers, groups

void GnMachine::setCurrentRunpolicy(GnRunpolicy* p) {
    if (p == _runpolicy) return;
    // The policy's exclusive mode decides whether a running step holds the machine.
    const bool exclusive = _runpolicy && _runpolicy->isExclusive();
    if (p) p->get_ref(kPolicyLabel);
    if (_runpolicy) _runpolicy->rel_ref(kPolicyLabel);
    _runpolicy = p;
    // Counts only a switch between exclusive and not exclusive, with no policy counting as not
    // exclusive: going from an exclusive policy to null adds 1, from one shared policy to another
    // adds nothing. Relaxed order makes the increment atomic but does not publish the other writes
    // to threads that read the counter.
    if ((p && p->isExclusive()) != exclusive) virtual_spaces().watchedChanges.fetch_add(1, std::memory_order_relaxed);
}

void GnMachine::addCurrentRunpolicy(GnRunpolicy* p) {
    if (!p) return;
    // The first policy is adopted as it is, shared with whoever else holds it; a later one is
    // handed to mergeRunclasses and does not replace the current policy.
    if (!_runpolicy) {
        setCurrentRunpolicy(p);
        return;
    }
    _runpolicy->mergeRunclasses(*p);
}

GnRunclass* GnMachine::get_runclass(const string& n) const { return _runpolicy ? _runpolicy->get_runclass(n) : nullptr; }

void GnMachine::setCpuManager(CpuManager* m) {
    // Without this test, setting the manager already held would delete it and then keep the dead
    // pointer. The machine becomes the owner, so the caller must not delete the manager
    // afterwards.
    if (m == _cpu_manager) return;
    delete _cpu_manager;
    _cpu_manager = m;
    if (m) m->setMachine(this);
}

void GnMachine::setMcmManager(McmManager* m) {
    if (m == _mcm_manager) return;
    delete _mcm_manager;
    _mcm_manager = m;
    if (m) m->setMachine(this);
    // Done last, because it reads the new manager; with a null manager it returns at once.
    linkModuleAdapters();
}

void GnMachine::setPCoreManager(PCoreManager* m) {
    if (m == _pcore_manager) return;
    delete _pcore_manager;
    _pcore_manager = m;
    if (m) m->setMachine(this);
}

void GnMachine::setEnforcement(int resources, int cpu, int memory, int vmemory, int largePage) {
    _enforce_resources = resources;
    _enforce_cpu = cpu;
    _enforce_memory = memory;
    _enforce_vmemory = vmemory;
    _enforce_large_page = largePage;
}

void GnMachine::setConsumableCpus(int enabled, int total, int handleAll) {
    _consumable_cpus_enabled = enabled;
    _consumable_cpus = total;
    _consumable_cpus_all = handleAll;
}

// The result carries a reference that the caller must release; null comes without one.
GnMachineGroup* GnMachine::get_machine_group() {
    if (_group) _group->get_ref("GnMachineGroup* GnMachine::get_machine_group()");
    return _group;
}

GnMachineGroupInstance* GnMachine::get_machine_group_instance() {
    if (_group_instance) _group_instance->get_ref("GnMachineGroupInstance* GnMachine::get_machine_group_instance()");
    return _group_instance;
}

void GnMachine::assign_machine_group() {
    if (_group) return;
    GnMachineGroup* g = GnMachineGroup::default_machine_group();
    set_machine_group(g);
    // set_machine_group has taken its own reference, so the one that came with the default group
    // is given back here; without this the group's count could not fall to zero.
    g->rel_ref("static GnMachineGroup* GnMachineGroup::default_machine_group()");
}

void GnMachine::set_machine_group(GnMachineGroup* g) {
    if (g == _group) return;
    if (g) g->get_ref(kGroupLabel);
    if (_group) _group->rel_ref(kGroupLabel);
    _group = g;
}

void GnMachine::set_machine_group_instance(GnMachineGroupInstance* i) {
    if (i == _group_instance) return;
    if (i) i->get_ref(kGroupLabel);
    if (_group_instance) _group_instance->rel_ref(kGroupLabel);
    _group_instance = i;
}

// ----- stream form

Element* GnMachine::fetch(GN_Specification id) {
    const GnMachineFields::Row* r = GnMachineFields::row(id);
    return r ? r->get(*this) : Machine::fetch(id);
}

Element* GnMachine::fetch(const char* n) {
    // By name the order is the reverse of the look-up by id: Machine is asked first, then the rows
    // without regard to case, and last the word Machine, which gives the machine's own name.
    if (Element* e = Machine::fetch(n)) return e;
    if (!n) return nullptr;
    for (const GnMachineFields::Row& r : GnMachineFields::rows())
        if (stricmp(r.name, n) == 0) return r.get(*this);
    return stricmp(n, "Machine") == 0 ? Element::allocate_string(name()) : nullptr;
}

int GnMachine::insert(GN_Specification id, Element* e) {
    const GnMachineFields::Row* r = GnMachineFields::row(id);
    if (!r) return Machine::insert(id, e);
    // Once a row has handled the element it is deallocated here, whether or not the value was
    // stored, so the caller must not use it again.
    int rc = r->put(*this, e);
    if (e) e->deallocate();
    return rc;
}

namespace {
bool isAdapterCode(GN_Type t) { return t == GN_ADAPTER_66 || t == GN_ADAPTER_67 || t == GN_ADAPTER_95; }

// One adapter of the machine's list: only the adapter classes are taken.
GnAdapter* decodeAdapter(GnStream& s) {
    // The header is read to see what class follows, then handed back with setPendingHeader so that
    // decode_factory_record finds it again. Refusing other codes here keeps the factory from
    // making an object that is not an adapter.
    GN_Type t, st;
    if (!route_element_header(s, t, st) || t != GN_CONTEXT || !isAdapterCode(st)) return nullptr;
    s.setPendingHeader(t, st);
    GnAdapter* a = decode_factory_record<GnAdapter>(s, st);
    return a;
}
}  // namespace

int GnMachine::encode(GnStream& s) {
    for (const GnMachineFields::Row& r : GnMachineFields::rows())
        if (!route_variable(s, r.id)) return 0;

    // The adapter list is written even when it is empty: a count of 0 makes the receiver clear its
    // own list.
    int id = SPEC_ADAPTERS, n = _adapters.count;
    if (!s.route(id) || !route_record_count(s, n)) return 0;
    UiLink<GnAdapter>* c = nullptr;
    while (GnAdapter* a = _adapters.next(c))
        if (!a->route(s)) return 0;

    id = SPEC_RESOURCES;
    if (!s.route(id) || !_resources.route(s)) return 0;
    // The policy and the managers are optional. An absent one is left out with its id, so the
    // receiver's decode has no case to run and keeps what it had.
    if (_runpolicy) {
        id = SPEC_RUNPOLICY;
        if (!s.route(id) || !_runpolicy->route(s)) return 0;
    }
    if (_cpu_manager) {
        id = SPEC_CPU_MANAGER;
        if (!s.route(id) || !_cpu_manager->route(s)) return 0;
    }
    if (_mcm_manager) {
        id = SPEC_MCM_MANAGER;
        if (!s.route(id) || !_mcm_manager->route(s)) return 0;
    }
    if (_pcore_manager) {
        id = SPEC_PCORE_MANAGER;
        if (!s.route(id) || !_pcore_manager->route(s)) return 0;
    }
    return 1;
}

int GnMachine::decode(GN_Specification id, GnStream& s) {
    switch (id) {
    case SPEC_ADAPTERS: {
        int n = 0;
        // Read before the old adapters go, so a failed count leaves the list untouched. A failure
        // at a later adapter returns 0 with the list holding the ones decoded so far.
        if (!route_record_count(s, n)) return 0;
        clearAdapters();
        for (int i = 0; i < n; ++i) {
            GnAdapter* a = decodeAdapter(s);
            if (!a) return 0;
            addAdapter(a);
        }
        // The old aggregates are gone, so the MCMs have to be linked to the new ones.
        linkModuleAdapters();
        return 1;
    }
    case SPEC_RESOURCES: {
        Element* e = &_resources;
        return Element::route_decode(s, e);
    }
    case SPEC_RUNPOLICY: {
        // The policy is decoded in full into a new object before it is installed, so a failed
        // decode leaves the current one in force. The cpu and MCM managers below follow the same
        // pattern.
        GnRunpolicy* p = decode_record(s, new GnRunpolicy);
        if (!p) return 0;
        setCurrentRunpolicy(p);
        return 1;
    }
    case SPEC_CPU_MANAGER: {
        CpuManager* m = decode_record(s, CpuManager::allocate());
        if (!m) return 0;
        setCpuManager(m);
        return 1;
    }
    case SPEC_MCM_MANAGER: {
        McmManager* m = decode_record(s, McmManager::allocate());
        if (!m) return 0;
        setMcmManager(m);
        return 1;
    }
    case SPEC_PCORE_MANAGER: {
        // Every report of a machine carries its cores: they are read into the manager it has.
        if (_pcore_manager) {
            Element* e = _pcore_manager;
            return Element::route_decode(s, e) ? 1 : 0;
        }
        PCoreManager* m = decode_record(s, PCoreManager::allocate());
        if (!m) return 0;
        setPCoreManager(m);
        return 1;
    }
    // The ids of the plain rows have no case here and take this way too.
    default: return Machine::decode(id, s);
    }
}

// Returns 0 and fills both texts, or -1 and leaves them untouched when there is no machine or it
// names no primary adapter. A known adapter with an empty physnet still gives 0.
int getPrimaryAdapterInfo(GnMachine* m, string& adapter, string& physnet) {
    if (!m || m->primaryAdapter().empty()) return -1;
    adapter = m->primaryAdapter();
    physnet = m->primaryPhysnet();
    return 0;
}

// The unnamed first argument plays no part: the result is the given physnet as it is.
void EvaluateAdapterPhysnet(string&, string& physnet, string& out) { out = physnet; }
