/*
 * Builds the cluster-wide record from the parsed configuration and serves it afterwards, to local
 * callers and as a stream record. build applies the global keywords first, derives flags and lists
 * from them, then reads the per-class lines, the machines, the adapters and last the cluster
 * stanzas, whose local one becomes mcluster. On the stream side, fetch and do_insert handle some
 * specifications by hand, then try a field table, then fall back to GnConfig. getRegion and
 * getMCluster take a reference under a lock, and their caller must release it.
 */
#include "config/GnCluster.h"

#include <cstdlib>

#include "config/ConfigField.h"
#include "config/ConfigValue.h"
#include "config/ConfigSet.h"
#include "config/GnAdapterConfig.h"
#include "config/GnMCluster.h"
#include "config/GnMachineConfig.h"
#include "config/GnRegion.h"
#include "job/GnMachine.h"
#include "log/dprintf.h"
#include "model/FieldTable.h"
#include "stream/GnStream.h"

const char* enum_to_string(Sched_Type t) {
    switch (t) {
    case BACKFILL: return "BACKFILL";
    case API: return "API";
    default: return "GANTREL_DEFAULT";
    }
}

static const char* const kSchedulers[] = {"GANTREL_DEFAULT", "BACKFILL", "API", nullptr};
static const char* const kDstgTimes[] = {"JIT", "AT_SUBMIT", nullptr};
static const char* const kPreemptMethods[] = {"suspend", "vacate", "remove", "system_hold", "user_hold", nullptr};

#define ROW(KEY, m) GN_CONFIG_FIELD(GnCluster, KEY, m)
#define LIST(KEY, m) GN_CONFIG_LIST(GnCluster, KEY, m)
#define SWITCH(KEY, m) GN_CONFIG_SWITCH(GnCluster, KEY, m)
#define CHOICE(KEY, m, words) GN_CONFIG_CHOICE(GnCluster, KEY, m, words)
// The seven keywords of one daemon.
#define DAEMON(D, m)                                  \
    ROW(D, m.program), ROW(D "_LOG", m.log), ROW(D "_COREDUMP_DIR", m.third), ROW(D "_DEBUG", m.debug), \
        ROW("MAX_" D "_LOG", m.max_log_size), ROW(D "_LOG_BUFFER", m.max_log_buffer_size),            \
        SWITCH("TRUNC_" D "_LOG_ON_OPEN", m.trunc_on_open)

// DAEMON joins its name with literal prefixes and suffixes: DAEMON("SCHEDD", schedd) adds SCHEDD,
// SCHEDD_LOG, MAX_SCHEDD_LOG, TRUNC_SCHEDD_LOG_ON_OPEN and three more rows, filling one settings
// member. Keywords with a name in brackets, such as START_CLASS[batch], have no row; build reads
// them in a separate pass.
static const ConfigField<GnCluster> kRows[] = {
    ROW("COMM", comm),
    LIST("CENTRAL_MANAGER_LIST", central_managers),
    LIST("RESOURCE_MANAGER_LIST", resource_managers),
    LIST("GANTR_ADMIN", admins),
    ROW("GantrUserid", gantr_userid),
    ROW("GantrHome", gantr_home),
    ROW("NEGOTIATOR_STREAM_PORT", stream_port),
    ROW("COLLECTOR_DGRAM_PORT", collector_port),
    ROW("MASTER_STREAM_PORT", master_stream_port),
    ROW("MASTER_DGRAM_PORT", master_dgram_port),
    ROW("MASTER_CONFIG_SERVICE_PORT", config_service_port),
    ROW("SCHEDD_STREAM_PORT", schedd_stream_port),
    ROW("STARTD_STREAM_PORT", startd_stream_port),
    ROW("REGION_MGR_STREAM_PORT", regmgr_stream_port),
    ROW("RESOURCE_MGR_STREAM_PORT", resd_stream_port),
    ROW("HOST_TABLE", host_table),
    ROW("MACHINE_NAME", local_machine_name),
    ROW("CONNECTION_WRITE_TIMEOUT", connection_write_timeout),
    ROW("CONNECTION_IDLE_TIMEOUT", connection_idle_timeout),
    DAEMON("MASTER", master),
    DAEMON("NEGOTIATOR", negotiator),
    DAEMON("SCHEDD", schedd),
    DAEMON("STARTD", startd),
    DAEMON("KBDD", kbdd),
    DAEMON("REGION_MGR", regmgr),
    DAEMON("RESOURCE_MGR", resd),
    DAEMON("STARTER", starter),
    SWITCH("START_DAEMONS", start_daemons),
    SWITCH("KBDD_RUNS_HERE", kbdd_runs_here),
    ROW("BIN", bin),
    ROW("RELEASEDIR", release_dir),
    ROW("STEP_NOTIFIER_DIR", step_notifier_dir),
    ROW("RESTARTS_PER_HOUR", restarts_per_hour),
    ROW("JOB_LIMIT_POLICY", job_limit_policy),
    ROW("JOB_ACCT_Q_POLICY", job_acct_q_policy),
    SWITCH("PUBLISH_OBITUARIES", publish_obituaries),
    ROW("OBITUARY_LOG_LENGTH", obituary_log_length),
    // One interval and one retry count for the three manager roles, under any of their names.
    ROW("CENTRAL_MANAGER_HEARTBEAT_INTERVAL", failover_heartbeat_interval),
    ROW("RESOURCE_MANAGER_HEARTBEAT_INTERVAL", failover_heartbeat_interval),
    ROW("FAILOVER_HEARTBEAT_INTERVAL", failover_heartbeat_interval),
    ROW("CENTRAL_MANAGER_TIMEOUT", failover_heartbeat_retries),
    ROW("RESOURCE_MANAGER_TIMEOUT", failover_heartbeat_retries),
    ROW("FAILOVER_HEARTBEAT_RETRIES", failover_heartbeat_retries),
    ROW("HOLDER_RECORD_DIR", holder_record_dir),
    SWITCH("SAVELOG", save_logs),
    ROW("LOG", log_dir),
    ROW("SAVELOGS_DIR", savelogs_dir),
    ROW("SPOOL", spool_dir),
    ROW("SCHEDD_MAX_RECORD_SIZE", schedd_max_record),
    ROW("MAX_JOB_STEPS", max_job_steps),
    ROW("EXECUTE", execute_dir),
    ROW("FS_INTERVAL", fs_interval),
    ROW("FS_NOTIFY", fs_notify),
    ROW("FS_SUSPEND", fs_suspend),
    ROW("FS_TERMINATE", fs_terminate),
    ROW("INODE_NOTIFY", inode_notify),
    ROW("INODE_SUSPEND", inode_suspend),
    ROW("INODE_TERMINATE", inode_terminate),
    LIST("ACCT", acct),
    SWITCH("RESERVATION_ACCOUNTING", reservation_acct_on),
    ROW("HISTORY", history_file),
    ROW("RESERVATION_HISTORY", reservation_history_file),
    ROW("NEGOTIATOR_INTERVAL", negotiator_interval),
    ROW("NEGOTIATOR_CYCLE_DELAY", min_cycle_delay),
    ROW("NEGOTIATOR_RESCAN_QUEUE", rescan_queue_interval),
    ROW("NEGOTIATOR_PARALLEL_HOLD", parallel_hold_interval),
    ROW("NEGOTIATOR_REMOVE_COMPLETED", remove_completed_interval),
    ROW("NEGOTIATOR_REJECT_DEFER", reject_defer_interval),
    ROW("MACHINE_UPDATE_INTERVAL", machine_update_interval),
    ROW("NEGOTIATOR_RECALCULATE_SYSPRIO_INTERVAL", recalculate_sysprio_interval),
    ROW("LOCAL_CM_POLLING_INTERVAL", local_cm_polling_interval),
    ROW("NEGOTIATOR_CYCLE_TIME_LIMIT", negotiator_cycle_time_limit),
    SWITCH("NEGOTIATOR_DROP_REMOVED_MACHINES", drop_removed_machines),
    ROW("NEGOTIATOR_LOADAVG_INCREMENT", loadavg_increment),
    ROW("NEGOTIATOR_DUMP_DIR", dump_dir),
    CHOICE("SCHEDULER_TYPE", scheduler_type, kSchedulers),
    ROW("MACHPRIO", machprio),
    ROW("SYSPRIO", sysprio),
    ROW("MAX_TOP_DOGS", max_top_dogs),
    ROW("SYSPRIO_THRESHOLD_TO_IGNORE_STEP", sysprio_threshold_to_ignore_step),
    ROW("PREEMPTION_SUPPORT", preemption_support),
    SWITCH("ADAPTER_PREEMPTION", adapter_preemption),
    ROW("VM_IMAGE_ALGORITHM", vm_image_algorithm),
    ROW("BUSY_STATE_UNAVAILABLE", busy_state_unavailable),
    CHOICE("DSTG_TIME", dstg_time, kDstgTimes),
    ROW("DSTG_MIN_SCHEDULING_INTERVAL", dstg_min_scheduling_interval),
    ROW("MAX_RESERVATIONS", max_reservations),
    ROW("RESERVATION_MIN_ADVANCE_TIME", reservation_min_advance_time),
    ROW("RESERVATION_SETUP_TIME", reservation_setup_time),
    SWITCH("RESERVATION_CAN_BE_EXCEEDED", reservation_can_be_exceeded),
    SWITCH("RESERVATION_OVERRUN", reservation_overrun),
    SWITCH("RESERVATION_PREEMPTION", reservation_preemption),
    CHOICE("RESERVATION_PREEMPT_METHOD", reservation_preempt_method, kPreemptMethods),
    ROW("RESERVATION_PRIORITY", reservation_priority),
    ROW("FAIR_SHARE_INTERVAL", fair_share_interval),
    ROW("FAIR_SHARE_TOTAL_SHARES", fair_share_total_shares),
    LIST("SCHEDULE_BY_RESOURCES", consumable_resources),
    LIST("RESOURCES", resource_names),
    ROW("FLOATING_RESOURCES", floating_resources),
    SWITCH("KWG_ENABLEMENT", kwg_enablement),
    LIST("ENFORCE_RESOURCE_USAGE", enforce_resource_usage),
    SWITCH("ENFORCE_TOTAL_REAL_MEMORY", enforce_total_real_memory),
    SWITCH("ENFORCE_RESOURCE_SUBMISSION", enforce_resource_submission),
    LIST("ENFORCE_SUBMISSION_RESOURCES", enforce_submission_resources),
    LIST("ENFORCE_SUBMISSION_NODE_RESOURCES", enforce_submission_node_resources),
    ROW("DEFAULT_PHYSNET", default_physnet),
    ROW("MULTICLUSTER", multicluster),
    SWITCH("SCALE_ACROSS_SCHEDULING", scale_across),
    ROW("SCALE_ACROSS_SCHEDULING_TIMEOUT", scale_across_timeout),
    SWITCH("USER_COMMAND_INITIALIZATION", user_cmd_init),
    ROW("SEC_ENABLEMENT", sec_mechanism),
    SWITCH("DCE_ENABLEMENT", dce_enablement),
    SWITCH("MACHINE_AUTHENTICATE", machine_authenticate),
    ROW("SEC_ADMIN_GROUP", sec_admin_group),
    ROW("SEC_SERVICES_GROUP", sec_services_group),
    ROW("DCE_ADMIN_GROUP", dce_admin_group),
    SWITCH("TORUS_SUPPORT", torus_support),
    SWITCH("TORUS_PARTITION_REUSE", torus_partition_reuse),
    ROW("TORUS_MIN_PARTITION_SIZE", torus_min_partition_size),
    ROW("TORUS_WIRING_SEARCH_LIMIT", torus_wiring_search_limit),
    ROW("TORUS_BRIDGE_LIBRARY", torus_bridge_library),
    ROW("TORUS_BRIDGE_CONFIG", torus_bridge_config),
    ROW("GN_RSH_COMMAND", rsh_command),
    SWITCH("MACHINE_LIST_ONLY", machine_list_only),
    ROW("RESMGR_CONTROL_PROGRAM", resmgr_control),
    ROW("CONFIGURATOR_PROGRAM", configurator),
    SWITCH("HALVEX_ENABLEMENT", halvex_enablement),
    ROW("CLUSTER_METRIC", cluster_metric),
    ROW("DEFAULT_CLASS", default_class),
};
#undef ROW
#undef LIST
#undef SWITCH
#undef CHOICE
#undef DAEMON

// The fields of the stream form besides the scheduler type, in their order on the wire.
static const FieldTable<GnCluster>& streamFields() {
    // A function-local static is built on the first call, so the table is ready even when it is
    // first asked for during static initialization, as cluster_registered does.
    static const FieldTable<GnCluster> t{
        {GnCluster::SPEC_CLUSTER_NEGOTIATOR_INTERVAL, "NegotiatorInterval", &GnCluster::negotiator_interval},
        {GnCluster::SPEC_CLUSTER_ACTIVE_CM, "ActiveCentralManager", &GnCluster::active_cm},
        {GnCluster::SPEC_CLUSTER_CENTRAL_MANAGERS, "CentralManagerList", &GnCluster::central_managers},
        {GnCluster::SPEC_CLUSTER_MACHINE_LIST, "MachineList", &GnCluster::machine_list},
        {GnCluster::SPEC_CLUSTER_SUBMIT_ONLY, "SubmitOnlyMachines", &GnCluster::submit_only},
        {GnCluster::SPEC_CLUSTER_TORUS_SUPPORT, "TorusSupport", &GnCluster::torus_support},
        {GnCluster::SPEC_CLUSTER_TORUS_ACTIVE, "TorusActive", &GnCluster::torus_active},
        {GnCluster::SPEC_CLUSTER_SCHEDULE_BY_RESOURCES, "ScheduleByResources", &GnCluster::consumable_resources},
    };
    return t;
}

// Decoded cluster records are GnClusters.
static Context* makeCluster() { return new GnCluster; }
// The initializer matters for its side effects: the comma expression builds the field table,
// registers four names that the table lacks and installs the allocator for decoded records before
// the flag becomes true.
[[maybe_unused]] static const bool cluster_registered =
    (streamFields(), register_specification_name(GnCluster::SPEC_CLUSTER_SCHEDULER_NAME, "SchedulerName"),
     register_specification_name(GnCluster::SPEC_CLUSTER_MACHPRIO, "MachPrio"),
     register_specification_name(GnCluster::SPEC_CLUSTER_SYSPRIO, "SysPrio"),
     register_specification_name(GnCluster::SPEC_CLUSTER_SYSPRIO_THRESHOLD, "SysprioThresholdToIgnoreStep"),
     context_factory().add_context_allocator(GN_CLUSTER_RECORD, makeCluster), true);

GnCluster::GnCluster()
    : mcluster_lock(1, 0), networkid_lock(1, 0), cluster_lock(1, 0), change_bits(128, 0) {}

// The && chain fixes the wire order and stops at the first part that fails, giving 0. The
// scheduler type goes ahead of the table fields, and the floating resources go between SYSPRIO and
// its threshold.
int GnCluster::encode(GnStream& s) {
    return route_variable(s, SPEC_CLUSTER_SCHEDULER_TYPE) && streamFields().encode(*this, s) &&
           route_variable(s, SPEC_CLUSTER_MACHPRIO) && route_variable(s, SPEC_CLUSTER_SYSPRIO) &&
           floatingResources(s) && route_variable(s, SPEC_CLUSTER_SYSPRIO_THRESHOLD);
}

int GnCluster::floatingResources(GnStream& s) {
    int id = SPEC_CLUSTER_FLOATING_RESOURCES;
    return s.route(id) && floating_resource_list.route(s);
}

int GnCluster::decode(GN_Specification id, GnStream& s) {
    if (id != SPEC_CLUSTER_FLOATING_RESOURCES) return GnConfig::decode(id, s);
    // The cursor may point into the list that is about to be read, so a walk in progress ends
    // here; nextFloatingResource then gives null until firstFloatingResource is called again.
    floating_cursor_ = nullptr;
    Element* e = &floating_resource_list;
    return Element::route_decode(s, e);
}

// The cursor belongs to the record, so one walk at a time is possible: a second caller starting
// over moves the first caller's position.
GnResource* GnCluster::firstFloatingResource() {
    floating_cursor_ = nullptr;
    return floating_resource_list.getFirstResource(floating_cursor_);
}

GnResource* GnCluster::nextFloatingResource() {
    if (!floating_cursor_) return nullptr;
    return floating_resource_list.getNextResource(floating_cursor_);
}

// The text of an expression of the record: empty when there is none.
static Element* expressionText(const Expr* e) {
    // The text belongs to this function, which releases it with free. A null text becomes an empty
    // one, which takeExpression on the receiving side reads as no expression.
    char* text = FormatExpression2(e);
    Element* out = Element::allocate_string(text ? text : "");
    std::free(text);
    return out;
}

// An expression text of the stream form into the record's expression: an empty text drops it,
// one that does not read leaves it as it was.
static int takeExpression(const char* keyword, Expr*& field, Element* e) {
    string text;
    if (!fieldValue(e, text)) return 0;
    if (text.empty()) {
        free_expr(field);
        field = nullptr;
        return 1;
    }
    string why;
    Expr* parsed = ConfigValue::to_expr(string(keyword), text, why);
    // Parsing comes before the old expression is freed, so a text that fails leaves the field
    // intact. The result is still 1; 0 is kept for an element whose value cannot be read as text.
    if (!parsed) return 1;
    free_expr(field);
    field = parsed;
    return 1;
}

Element* GnCluster::fetch(GN_Specification id) {
    if (id == SPEC_CLUSTER_SCHEDULER_TYPE) return Element::allocate_int(scheduler_type);
    if (id == SPEC_CLUSTER_SCHEDULER_NAME)
        return Element::allocate_string(enum_to_string(static_cast<Sched_Type>(scheduler_type)));
    if (id == SPEC_CLUSTER_MACHPRIO) return expressionText(machprio);
    if (id == SPEC_CLUSTER_SYSPRIO) return expressionText(sysprio);
    if (id == SPEC_CLUSTER_SYSPRIO_THRESHOLD || id == QUERY_SYSPRIO_THRESHOLD)
        return Element::allocate_int(sysprio_threshold_to_ignore_step);
    // A null from the table means that it has no answer for the id, which then goes on to
    // GnConfig.
    if (Element* e = streamFields().fetch(*this, id)) return e;
    return GnConfig::fetch(id);
}

int GnCluster::do_insert(GN_Specification id, Element* e) {
    if (id == SPEC_CLUSTER_SCHEDULER_TYPE) {
        int v = 0;
        if (!fieldValue(e, v)) return 0;
        // A number below GANTREL_DEFAULT or above API is refused and the old type stays, so a
        // received record cannot bring in a value that fetch would have no proper name for.
        if (v < GANTREL_DEFAULT || v > API) return Context::INSERT_REFUSED;
        scheduler_type = v;
        return 1;
    }
    if (id == SPEC_CLUSTER_MACHPRIO) return takeExpression("MACHPRIO", machprio, e);
    if (id == SPEC_CLUSTER_SYSPRIO) return takeExpression("SYSPRIO", sysprio, e);
    if (id == SPEC_CLUSTER_SYSPRIO_THRESHOLD) return fieldValue(e, sysprio_threshold_to_ignore_step) ? 1 : 0;
    // A negative result from the table hands the id on to GnConfig; 0 or more is the final answer.
    const int rc = streamFields().take(*this, id, e);
    return rc >= 0 ? rc : GnConfig::do_insert(id, e);
}

// Gives back what the record owns: the two parsed expressions, the reference build took on the
// local cluster and the one region() took on each region.
GnCluster::~GnCluster() {
    free_expr(machprio);
    free_expr(sysprio);
    if (mcluster) mcluster->rel_ref(__PRETTY_FUNCTION__);
    for (auto& [name, region] : regions_) region->rel_ref(__PRETTY_FUNCTION__);
}

// A keyword given per class: "BASE[class]" with BASE matched without regard to case.
static bool per_class(const ConfigEntry& e, const char* base, string& class_name) {
    // The length must exceed the base by more than two, so empty brackets do not match. For
    // START_CLASS n is 11: START_CLASS[] has 13 characters and is refused, while START_CLASS[a]
    // has 14 and yields substr(12, 1), which is "a".
    const int n = strlenx(base);
    if (e.keyword.length() <= n + 2 || strnicmp(e.keyword, base, n) != 0 || e.keyword[n] != '[') return false;
    class_name = e.keyword.substr(n + 1, e.keyword.length() - n - 2);
    return true;
}

// Returns false at the first error and leaves the record partly filled. The keywords have to be
// applied first, since the later steps read their values. A floating resource named twice is added
// once, with its first usable amount, and a negative amount is skipped before the cast to unsigned
// could turn it into a huge total.
bool GnCluster::build(const ConfigFileText& file, ConfigSet& set, string& error) {
    if (!config_apply(kRows, *this, file.globals, file.file, false, "the global keywords", error)) return false;
    // The floating resources start with their configured totals, nothing in use.
    for (int i = 0; i < floating_resources.count(); ++i)
        if (!floating_resource_list.getResource(floating_resources.names[i], 0) && floating_resources.amounts[i] >= 0)
            floating_resource_list.addResource(
                new GnResource(floating_resources.names[i], static_cast<uint64_t>(floating_resources.amounts[i])));

    for (GnDaemonSettings* d : {&master, &negotiator, &schedd, &startd, &kbdd, &regmgr, &resd, &starter}) {
        string unknown;
        d->debug_flags = parse_debug_flags(d->debug, &unknown);
        if (!unknown.empty()) dprintfx(D_ALWAYS, "%s: unknown debug flags ignored: %s\n", file.file.c_str(), unknown.c_str());
    }
    acct_on = acct.find(string("A_ON"));
    acct_detail = acct.find(string("A_DETAIL"));
    enforce_cpus = enforce_resource_usage.find(string("ConsumableCpus"));
    enforce_memory = enforce_resource_usage.find(string("ConsumableMemory"));
    enforce_vmemory = enforce_resource_usage.find(string("ConsumableVirtualMemory"));
    enforce_large_page = enforce_resource_usage.find(string("ConsumableLargePageMemory"));
    // The first listed central manager starts as the active one; with an empty list active_cm
    // keeps its value.
    if (central_managers.size() > 0) active_cm = central_managers[0];
    config_source_flags |= 2;

    // A second pass over the global lines picks up the keywords that carry a class or region name
    // in brackets. A later start or preempt line for the same class replaces the earlier rule, and
    // a rule enters its map only after it has parsed.
    for (const ConfigEntry& e : file.globals) {
        string cls, why;
        if (per_class(e, "START_CLASS", cls)) {
            auto rule = std::make_unique<GnStartClass>();
            if (!GnStartClass::parse(e.value, *rule, why)) {
                error = file.file + ", line " + e.line + ": " + e.keyword + ": " + why;
                return false;
            }
            start_classes_[cls.str()] = std::move(rule);
        } else if (per_class(e, "PREEMPT_CLASS", cls)) {
            auto rule = std::make_unique<GnPreemptClass>();
            if (!GnPreemptClass::parse(e.value, *rule, why)) {
                error = file.file + ", line " + e.line + ": " + e.keyword + ": " + why;
                return false;
            }
            // A line that yields no rules withdraws an earlier one for the class, so
            // getPreemptclass then gives null.
            if (rule->count() > 0) preempt_classes_[cls.str()] = std::move(rule);
            else preempt_classes_.erase(cls.str());
        } else if (per_class(e, "REGION_MANAGER_LIST", cls)) {
            Vector<string> managers(0, 5);
            ConfigValue::to_list(e.value, managers);
            region(cls)->set_region_mgr_list(managers);
        }
    }

    // From the values of each machine's lines, without making its record.
    for (const ConfigSet::MachineStanza& m : set.machines()) {
        machine_list.insert(m.text->name);
        if (m.like->submit_only) submit_only.insert(m.text->name);
        // Called for its side effect: it makes the region's record, so getRegion finds a region
        // that machines name even without a manager list.
        if (!m.like->region.empty()) region(m.like->region);
    }
    for (GnConfig* c : set.of_type(GN_STANZA_ADAPTER)) {
        if (c->getMyName() == "default") continue;
        const unsigned long long id = static_cast<GnAdapterConfig*>(c)->network_id;
        // Zero stands for no fabric and repeated ids are entered once: adapters with ids 1, 0 and
        // 1 leave just 1 in the list.
        if (id != 0 && !networkid_list.find(id)) networkid_list.insert(id);
    }

    // The local cluster's own record, and the others as its peers.
    for (GnConfig* c : set.of_type(GN_STANZA_CLUSTER)) {
        // The local record is settled in a pass of its own because the next loop adds the peers to
        // it, and it may come after them in the set.
        GnMCluster* m = static_cast<GnMCluster*>(c);
        if (!m->local) continue;
        if (mcluster) {
            const ConfigStanzaText* s = file.stanza(m->getMyName(), ConfigStanzaKind::Cluster);
            error = file.file + ", line " + (s ? s->line : 0) + ": the cluster stanzas \"" + mcluster->name() +
                    "\" and \"" + m->name() + "\" are both local";
            return false;
        }
        // The reference taken here is released by the destructor, also when a second local stanza
        // makes build fail later in this loop.
        mcluster = m;
        mcluster->get_ref(__PRETTY_FUNCTION__);
        init(m->name());
    }
    for (GnConfig* c : set.of_type(GN_STANZA_CLUSTER)) {
        GnMCluster* m = static_cast<GnMCluster*>(c);
        if (m->getMyName() == "default") continue;
        // The vector takes the local cluster too, while the test before addPeer keeps it from
        // becoming its own peer. Without a local stanza no peers are recorded.
        mcluster_vector_.insert(m);
        if (mcluster && m != mcluster) mcluster->addPeer(m);
    }
    return true;
}

GnRegion* GnCluster::region(const string& name) {
    // operator[] enters a null for a new name, and binding by reference lets the new region be
    // stored straight into that slot. The one reference taken here belongs to the map; callers get
    // a plain pointer without one, unlike from getRegion.
    GnRegion*& r = regions_[name.str()];
    if (!r) {
        r = new GnRegion(name);
        r->get_ref("GnRegion* GnCluster::region(const string&)");
    }
    return r;
}

GnRegion* GnCluster::getRegion(const string& name) {
    cluster_lock.pr();
    auto it = regions_.find(name.str());
    GnRegion* r = it == regions_.end() ? nullptr : it->second;
    // The reference is taken before the lock is let go, so the region cannot be freed between the
    // lookup and its use. The caller releases it, as checkRegionManager does.
    if (r) r->get_ref("GnRegion* GnCluster::getRegion(const string&)");
    cluster_lock.v();
    return r;
}

int GnCluster::checkRegionManager(const string& region, const Machine* machine) {
    static const char label[] = "int GnCluster::checkRegionManager(const string&, const Machine*)";
    if (!machine) return 0;
    GnRegion* r = getRegion(region);
    if (!r) return 0;
    int rc = r->isRegionManager(*machine) ? 1 : 0;
    r->rel_ref(label);
    return rc;
}

// Each specification maps to one bit, counted from kFirstSpec: kFirstSpec + 3 sets bit 3. Numbers
// before the first or past the end of the bit set are ignored.
void GnCluster::setChanged(int spec) {
    const int bit = spec - kFirstSpec;
    if (bit >= 0 && bit < change_bits.size()) change_bits.set(bit);
}

bool GnCluster::isChanged(int spec) const { return change_bits.test(spec - kFirstSpec); }

GnMCluster* GnCluster::getMCluster() {
    mcluster_lock.pr();
    // The pointer is read and its reference taken under one hold of the lock, so a writer that
    // takes the lock cannot swap the record in between.
    GnMCluster* m = mcluster;
    if (m) m->get_ref(__PRETTY_FUNCTION__);
    mcluster_lock.v();
    return m;
}

// Reads the own record's flags for the role tests; false without multi-cluster operation or
// without a record.
static bool own_flags(GnCluster& c, const char* label, int& flags) {
    if (c.multicluster == 0) return false;
    GnMCluster* m = c.getMCluster();
    if (!m) return false;
    flags = m->flags;
    m->rel_ref(label);
    return true;
}

bool GnCluster::isScaleAcrossMain() {
    int f = 0;
    return own_flags(*this, "Boolean GnCluster::isScaleAcrossMain()", f) && (f & GnMCluster::MAIN);
}

// MAIN outranks SCALE_ACROSS: with multi-cluster operation on and both bits set, isScaleAcrossMain
// answers true and this one false.
bool GnCluster::isScaleAcrossLocal() {
    int f = 0;
    return own_flags(*this, "Boolean GnCluster::isScaleAcrossLocal()", f) && (f & GnMCluster::SCALE_ACROSS) &&
           !(f & GnMCluster::MAIN);
}

// Runs `fn` on the own record under the multi-cluster lock; null without a record.
template <class F>
static GnMCluster* on_own_record(GnCluster& c, F fn) {
    c.mcluster_lock.pr();
    // The lookup runs with the lock held, so the own record stays in place until fn returns. No
    // reference is added to the result here; that is left to the GnMCluster method called.
    GnMCluster* r = c.mcluster ? fn(c.mcluster) : nullptr;
    c.mcluster_lock.v();
    return r;
}

GnMCluster* GnCluster::getMainCluster() {
    return on_own_record(*this, [](GnMCluster* m) { return m->getMainCluster(); });
}

GnMCluster* GnCluster::getRemoteCluster(const string& name) {
    return on_own_record(*this, [&](GnMCluster* m) { return m->getRemoteCluster(name); });
}

GnMCluster* GnCluster::getRemoteCluster(const string& name, int& cursor) {
    return on_own_record(*this, [&](GnMCluster* m) { return m->getRemoteCluster(name, cursor); });
}

GnMCluster* GnCluster::getRemoteCluster(const char* machine_name) {
    return on_own_record(*this, [&](GnMCluster* m) { return m->getRemoteCluster(machine_name); });
}

namespace {

// The machine records of the names, each with a reference for the caller, appended; 0 when one
// was, else 1.
int appendMachines(const Vector<string>& names, SimpleVector<GnMachine*>& machines) {
    // Success is judged by growth, since the caller's list may already hold machines: from 3
    // entries, two names of which one has a record give 4 and the result 0, while no record at all
    // leaves 3 and gives 1. Names without a record are skipped.
    const int before = machines.size();
    for (int i = 0; i < names.size(); i++)
        if (GnMachine* m = GnMachine::allocate(names[i])) machines.insert(m);
    return machines.size() > before ? 0 : 1;
}

}  // namespace

// Returns 0 when machines were added and 1 otherwise, which covers a null cluster, no own record,
// an unknown name and schedds without machine records. The references on the added machines pass
// to the caller.
int GnCluster::getRemoteInboundScheddList(GnCluster* cluster, SimpleVector<GnMachine*>& machines, const string& name) {
    static const char* const fn = __PRETTY_FUNCTION__;
    GnMCluster* own = cluster ? cluster->getMCluster() : nullptr;
    if (!own) return 1;
    // build does not enter the own record among its peers, so its name is tested first.
    GnMCluster* asked = own->name() == name ? own : own->getRemoteCluster(name);
    const int rc = asked ? appendMachines(asked->inbound_schedds, machines) : 1;
    // A peer comes with a second reference to release, the own record does not; without this test
    // the own record would be released twice.
    if (asked && asked != own) asked->rel_ref(fn);
    own->rel_ref(fn);
    return rc;
}

int GnCluster::getLocalOutboundScheddList(GnCluster* cluster, SimpleVector<GnMachine*>& machines) {
    static const char* const fn = __PRETTY_FUNCTION__;
    GnMCluster* own = cluster ? cluster->getMCluster() : nullptr;
    if (!own) return 1;
    const int rc = appendMachines(own->outbound_schedds, machines);
    own->rel_ref(fn);
    return rc;
}

void GnCluster::requestRemoteCMContact(GnMCluster* peer) {
    static const char sig[] = "void GnCluster::requestRemoteCMContact(GnMCluster*)";
    gn_lock_read(mcluster_lock, sig, sig);
    // The call runs under the read lock, which keeps the own record in place; without such a
    // record the request is dropped.
    if (mcluster) mcluster->requestRemoteCMContact(peer);
    gn_lock_release(mcluster_lock, sig, sig);
}

void GnCluster::getActiveScaleAcrossClusters(ContextList<GnMCluster>& list, std::vector<string>* names) {
    static const char sig[] =
        "void GnCluster::getActiveScaleAcrossClusters(ContextList<GnMCluster>&, std::vector<string, "
        "std::allocator<string> >*)";
    gn_lock_read(mcluster_lock, sig, sig);
    if (mcluster) mcluster->getActiveScaleAcrossClusters(list, names);
    gn_lock_release(mcluster_lock, sig, sig);
}

void GnCluster::get_networkid_list_copy(Vector<unsigned long long>& out) {
    static const char sig[] = "void GnCluster::get_networkid_list_copy(Vector<long long unsigned int>&)";
    gn_lock_read(networkid_lock, sig, sig);
    // When there are no ids, out keeps its earlier contents, so a caller that reuses a vector must
    // clear it first.
    if (networkid_list.size() > 0) out = networkid_list;
    gn_lock_release(networkid_lock, sig, sig);
}

// Service names match without regard to case and an unknown one gives -1. The stream argument
// chooses between the stream and the datagram port; the configuration service has one port and
// ignores it.
int GnCluster::getServicePort(const char* service, int stream) const {
    if (stricmp(service, "MasterConfigService") == 0) return config_service_port;
    if (stricmp(service, "MasterService") == 0) return stream ? master_stream_port : master_dgram_port;
    if (stricmp(service, "NegotiatorService") == 0) return stream ? stream_port : collector_port;
    return -1;
}

// The map keeps ownership, so the pointer must not be deleted and is good only while the record
// keeps the rule. The class name is matched as written in the brackets, case included, although
// the keyword before them is matched without regard to case.
GnStartClass* GnCluster::getCMStartclass(const string& class_name) const {
    auto it = start_classes_.find(class_name.str());
    return it == start_classes_.end() ? nullptr : it->second.get();
}

GnPreemptClass* GnCluster::getPreemptclass(const string& class_name) const {
    auto it = preempt_classes_.find(class_name.str());
    return it == preempt_classes_.end() ? nullptr : it->second.get();
}
