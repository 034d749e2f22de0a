/*
 * Finds the configuration source, builds a complete new set from it and swaps that set in as the
 * one in force. `read` asks the master configuration whether a database holds the configuration,
 * builds from the database or the file, and passes only a finished set to `install`. The set
 * pointer, the cluster record and the global count move together under one write lock, while
 * look-ups take the read lock and leave with a reference of their own. A reading that fails
 * returns 0 before `install`, so the set in force is untouched. The database calls go through a
 * hook that must be set before any thread starts.
 */
#include "config/GnConfig.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "config/ConfigReader.h"
#include "config/ConfigSet.h"
#include "config/GnCluster.h"
#include "config/GnConfigDatabase.h"
#include "config/GnConfigStats.h"
#include "config/MasterConfig.h"
#include "job/Job.h"
#include "log/SecureEnv.h"
#include "log/dprintf.h"
#include "model/ElementArray.h"
#include "stream/HostTable.h"
#include "trans/TransSettings.h"

GnCluster* GnConfig::this_cluster = nullptr;
int GnConfig::global_config_count = 0;
int GnConfig::configurator_startup = 0;
int GnConfig::configurator_force_parse = 0;
static int categories_value = 0;
int* GnConfig::categories = &categories_value;
int DCE_is_inuse = 0;

static const char kCountLock[] = "config_count_lock";

// The configuration in force and the lock that guards the pointer to it.
static ConfigSet*& current_set() {
    // A local static is built at its first use, so code that runs during static initialisation in
    // another file finds it ready.
    static ConfigSet* set = nullptr;
    return set;
}
static Semaphore& set_lock() {
    static Semaphore lock(1, 0);
    return lock;
}
// The configuration file: empty until it is found or set.
static string& config_file() {
    static string path;
    return path;
}
static std::mutex& config_file_lock() {
    static std::mutex m;
    return m;
}
// The database layer's hook: set once at the program's start, before any thread runs.
static GnConfigDatabase* database_hook = nullptr;

ConfigAuxRecord::~ConfigAuxRecord() {
    for (Element* e : objects) delete e;
}

GnConfig::GnConfig() : config_count_lock_(1, 0) {}

// Each pointer is given up in the way it was held: the auxiliary record and the owned object are
// deleted, while the referenced context and the statistics only lose the one reference this object
// took.
GnConfig::~GnConfig() {
    delete aux_;
    aux_ = nullptr;
    if (referenced_) referenced_->rel_ref(nullptr);
    referenced_ = nullptr;
    setConfigStats(nullptr);
    delete owned_object_;
    owned_object_ = nullptr;
}

// The element is deallocated whatever do_insert returned, so a caller that gets a failure code has
// handed it over just the same.
int GnConfig::insert(GN_Specification spec, Element* e) {
    const int rc = do_insert(spec, e);
    if (e) e->deallocate();
    return rc;
}

// The base record has no keywords of its own, so it accepts the lines unread and leaves the error
// text alone.
bool GnConfig::configure(const ConfigStanzaText*, const ConfigStanzaText*, const string&, string&) { return true; }

void GnConfig::set_config_count(int n) {
    static const char sig[] = "void GnConfig::set_config_count(int)";
    gn_lock_write(config_count_lock_, sig, kCountLock);
    config_count_ = n;
    gn_lock_release(config_count_lock_, sig, kCountLock);
}

GnConfigStats* GnConfig::configStats() {
    if (!stats_) return nullptr;
    stats_->get_ref("GnConfigStats* GnConfig::configStats()");
    return stats_;
}

// The new reference is taken before the old one is given back. Setting the record already held
// takes its count from 1 to 2 and back to 1; the other order could drop it to 0 and destroy it
// while still in use.
void GnConfig::setConfigStats(GnConfigStats* stats) {
    if (stats) stats->get_ref("void GnConfig::setConfigStats(GnConfigStats*)");
    GnConfigStats* old = stats_;
    stats_ = stats;
    if (old) old->rel_ref("void GnConfig::setConfigStats(GnConfigStats*)");
}

// A record is current while its own count equals the global one: stamped 3, it stops being current
// as soon as the next install moves the global count to 4.
bool_t GnConfig::isCurrent() {
    static const char sig[] = "virtual bool_t GnConfig::isCurrent()";
    gn_lock_read(config_count_lock_, sig, kCountLock);
    const bool current = config_count_ == global_config_count;
    gn_lock_release(config_count_lock_, sig, kCountLock);
    return current;
}

// Falls back only once, so the result is still null when the record has no sub-stanza "default"
// either.
GnConfig* GnConfig::get_substanza(const string& name, GN_Type type) {
    GnConfig* s = find_substanza(name, type);
    return s ? s : find_substanza(string("default"), type);
}

// The search runs while the path is empty, and its result is kept. The pointer returned looks into
// the shared string, so it must not be kept across a setConfigFile call.
const char* GnConfig::configFile() {
    std::lock_guard<std::mutex> hold(config_file_lock());
    if (config_file().empty()) config_file() = configFileFor(MasterConfig::path().c_str());
    return config_file().c_str();
}

void GnConfig::setConfigFile(const char* path) {
    std::lock_guard<std::mutex> hold(config_file_lock());
    config_file() = path;
}

string GnConfig::configFileFor(const char* master) {
    const char* env = gn_secure_getenv("GANTR_CONFIG");
    // A variable that is set but empty counts as unset, and so does an empty value in the master
    // file; both move on to the next source.
    if (env && *env) return string(env);
    string value;
    if (MasterConfig::value(master, "GantrConfig", value) && !value.empty()) return value;
    return string("/etc/gantrel.cfg");
}

// Reads and builds a configuration; null with the reason logged.
static ConfigSet* build_from(const char* path) {
    ConfigFileText text;
    string error;
    ConfigSet* set = nullptr;
    // Building starts only after a successful read and takes the text over, so `error` carries the
    // reason of whichever step stopped.
    if (ConfigReader::read_file(path, text, error)) set = ConfigSet::build(std::move(text), error);
    if (!set)
        dprintfx(D_ALWAYS, "%s%s\n", current_set() ? "The configuration in force stays: " : "", error.c_str());
    return set;
}

// Hands the transaction layer the values it takes from the local cluster record; with no record
// it goes back to its own.
static void push_trans_settings(const GnCluster* c) {
    TransSettings& settings = TransSettings::current();
    if (!c) {
        settings.clearClusterValues();
        return;
    }
    TransSettings::ClusterValues v;
    v.comm_directory = c->comm;
    for (int i = 0; i < c->admins.size(); ++i) v.admins.push_back(c->admins[i]);
    v.central_manager = c->active_cm;
    v.stream_port = c->stream_port;
    v.collector_port = c->collector_port;
    v.master_stream_port = c->master_stream_port;
    v.master_dgram_port = c->master_dgram_port;
    v.schedd_stream_port = c->schedd_stream_port;
    v.startd_stream_port = c->startd_stream_port;
    v.regmgr_stream_port = c->regmgr_stream_port;
    v.resd_stream_port = c->resd_stream_port;
    v.uid_name = c->gantr_userid;
    v.home = c->gantr_home;
    const int32_t write_s = c->connection_write_timeout;
    // Seconds become milliseconds in 64 bits and are then capped, since the product may not fit an
    // int: 30 gives 30000, 3000000 would give 3000000000 and is cut to 2147483647. Any negative
    // value becomes -1, and 0 stays 0.
    v.write_timeout_ms = write_s < 0 ? -1 : static_cast<int>(std::min<int64_t>(int64_t{write_s} * 1000, INT32_MAX));
    const int32_t idle_s = c->connection_idle_timeout;
    v.connection_idle_ms = idle_s < 0 ? -1 : static_cast<int>(std::min<int64_t>(int64_t{idle_s} * 1000, INT32_MAX));
    settings.setClusterValues(v);
}

// Takes ownership of the set. Null is accepted and leaves no configuration in force: the cluster
// pointer becomes null, the transaction settings are cleared and the step limit returns to its
// default.
void GnConfig::install(ConfigSet* set) {
    // The host table the configuration names, read before the configuration's lock is taken;
    // the names it gives are in force from here on.
    const GnCluster* cluster = set ? set->cluster() : nullptr;
    string table_error;
    // A host table that cannot be read is logged but does not stop the new configuration from
    // coming into force.
    if (!HostTable::install(cluster ? cluster->host_table : string(), table_error))
        dprintfx(D_ALWAYS, "%s; names come from the system resolver.\n", table_error.c_str());
    ConfigSet* old = nullptr;
    {
        // Everything derived from the set changes inside this scope, so a look-up holding the read
        // lock sees the old configuration or the new one, not a mixture.
        LOCKED_SCOPE_WRITE(hold, set_lock(), "configuration");
        old = current_set();
        current_set() = set;
        this_cluster = set ? set->cluster() : nullptr;
        push_trans_settings(this_cluster);
        // A limit of 0 or below counts as not given and selects the default.
        Job::setStepLimit(this_cluster && this_cluster->max_job_steps > 0 ? this_cluster->max_job_steps
                                                                         : GnCluster::kDefaultMaxJobSteps);
        // The count must move before the set is stamped with it. Going from 4 to 5, the new set
        // gets 5, and records still stamped 4 fail isCurrent().
        ++global_config_count;
        if (set) set->set_config_count(global_config_count);
        DCE_is_inuse = this_cluster && (this_cluster->dce_enablement || this_cluster->sec_mechanism.equalsNoCase("DCE"));
    }
    // Records that callers still hold live on until they give them back.
    delete old;
}

int GnConfig::read() {
    string dsn, why;
    const int held = MasterConfig::database(dsn, why);
    // A negative answer ends the reading here, with no fall-back to the file; zero means that no
    // database is named, and a positive answer comes with the data source in `dsn`.
    if (held < 0) {
        dprintfx(D_ALWAYS, "%s%s.\n", current_set() ? "The configuration in force stays: " : "", why.c_str());
        return 0;
    }
    if (held > 0) return read_database(dsn);
    ConfigSet* set = build_from(configFile());
    if (!set) return 0;
    install(set);
    return 1;
}

int GnConfig::read_database(const string& dsn) {
    const char* stays = current_set() ? "The configuration in force stays: " : "";
    if (!database_hook) {
        dprintfx(D_ALWAYS, "%sthe configuration is held in the database %s, which this program cannot read.\n", stays,
                 dsn.c_str());
        return 0;
    }
    ConfigFileText text;
    std::vector<std::string> raw;
    int64_t serial = 0, time = 0;
    string error;
    ConfigSet* set = nullptr;
    if (database_hook->read(dsn, text, raw, serial, time, error)) set = ConfigSet::build(std::move(text), error);
    if (!set) {
        dprintfx(D_ALWAYS, "%s%s\n", stays, error.c_str());
        return 0;
    }
    // The switch of a reading from the database; a file reading sets bit 1 alone.
    set->cluster()->config_source_flags = 1;
    // The source flag and the name are written before install, because databaseName() can read
    // them from other threads once the set is in force.
    set->cluster()->config_database = dsn;
    // Reached only after a successful build, so a failed reading leaves the statistics and raw
    // rows of the last good one in place.
    auto* stats = new GnConfigStats(dsn, serial, time, MasterConfig::path());
    setConfigStats(stats);
    raw_ = std::move(raw);
    install(set);
    dprintfx(D_FULLDEBUG, "The configuration is read from the database %s (change %lld).\n", dsn.c_str(),
             static_cast<long long>(serial));
    return 1;
}

// The buffers point into the rows kept by this object, so the caller must not free them.
std::vector<datum> GnConfig::rawBuffers() {
    std::vector<datum> out;
    for (std::string& r : raw_) {
        datum d;
        d.len = static_cast<int>(r.size());
        d.data = r.data();
        out.push_back(d);
    }
    return out;
}

void GnConfig::setDatabase(GnConfigDatabase* db) { database_hook = db; }

GnConfigDatabase* GnConfig::database() { return database_hook; }

// Returns a copy made under the read lock, so callers can go on to a slow database call without
// holding the configuration lock.
string GnConfig::databaseName() {
    LOCKED_SCOPE_READ(hold, set_lock(), "configuration");
    const GnCluster* c = current_set() ? current_set()->cluster() : nullptr;
    return c && (c->config_source_flags & 1) ? c->config_database : string();
}

GnConfigDBStats* GnConfig::getDBTimes() {
    const string dsn = databaseName();
    if (dsn.empty() || !database_hook) return nullptr;
    int64_t serial = 0, time = 0;
    string error;
    if (!database_hook->times(dsn, serial, time, error)) {
        dprintfx(D_ALWAYS, "%s\n", error.c_str());
        return nullptr;
    }
    auto* times = new GnConfigDBStats(serial, time);
    times->get_ref(__PRETTY_FUNCTION__);
    return times;
}

bool GnConfig::initDBConnectionPool(const char* name, int min, int max) {
    return name && *name && database_hook && database_hook->initPool(string(name), min, max);
}

// With no database in force, no hook or an empty peer the answer is 0 without a log line; only a
// failure reported by the hook is logged. A null local name is passed on as an empty one.
int GnConfig::registerHost(char* peer, char* local) {
    const string dsn = databaseName();
    string error;
    if (dsn.empty() || !database_hook || !peer || !*peer) return 0;
    if (database_hook->registerHost(dsn, peer, local ? local : "", error)) return 1;
    dprintfx(D_ALWAYS, "Cannot register the host %s: %s\n", peer, error.c_str());
    return 0;
}

int GnConfig::deregisterHost(char* peer) {
    const string dsn = databaseName();
    string error;
    if (dsn.empty() || !database_hook || !peer || !*peer) return 0;
    if (database_hook->deregisterHost(dsn, peer, error)) return 1;
    dprintfx(D_ALWAYS, "Cannot remove the registered host %s: %s\n", peer, error.c_str());
    return 0;
}

int GnConfig::checkConfig(const char* path) {
    // The set is destroyed on return, so a check changes neither the configuration in force nor
    // the global count.
    std::unique_ptr<ConfigSet> set(build_from(path ? path : configFile()));
    return set ? 1 : 0;
}

GnConfig* GnConfig::find_stanza(const string& name, GN_Type type) {
    LOCKED_SCOPE_READ(hold, set_lock(), "configuration");
    GnConfig* s = current_set() ? current_set()->find(name, type) : nullptr;
    // The reference must be taken while the read lock is held: install needs the write lock to
    // replace the set and deletes the old one afterwards, so the stanza cannot vanish between
    // being found and being counted.
    if (s) s->get_ref(__PRETTY_FUNCTION__);
    return s;
}

// Either path yields exactly one reference, so the caller gives back one whether it got the named
// stanza or the default.
GnConfig* GnConfig::get_stanza(const string& name, GN_Type type) {
    GnConfig* s = find_stanza(name, type);
    return s ? s : find_stanza(string("default"), type);
}

std::vector<GnConfig*> GnConfig::stanzas(GN_Type type) {
    LOCKED_SCOPE_READ(hold, set_lock(), "configuration");
    std::vector<GnConfig*> out;
    if (current_set()) out = current_set()->of_type(type);
    // One reference per entry, taken under the lock for the same reason as in find_stanza; the
    // caller must give back each of them.
    for (GnConfig* c : out) c->get_ref(__PRETTY_FUNCTION__);
    return out;
}

void GnConfig::insert_stringlist(Element* e, Vector<string>& list) {
    if (!e) return;
    if (e->type() == GN_STRING) {
        string s;
        list.insert(e->to_string(s));
        return;
    }
    // An element that is neither a string nor an array of strings leaves `v` null, and the list
    // stays as it was.
    ElementArray* a = dynamic_cast<ElementArray*>(e);
    SimpleVector<string>* v = a ? dynamic_cast<SimpleVector<string>*>(a->vector()) : nullptr;
    for (int i = 0; v && i < v->size(); ++i) list.insert((*v)[i]);
}

// One line per stanza type with the names of its stanzas, under the detail category.
static void print_stanzas(const char* who) {
    static const struct {
        GN_Type type;
        const char* name;
    } types[] = {{GN_STANZA_MACHINE, "machine"}, {GN_STANZA_CLASS, "class"},     {GN_STANZA_USER, "user"},
                 {GN_STANZA_GROUP, "group"},     {GN_STANZA_ADAPTER, "adapter"}, {GN_STANZA_CLUSTER, "cluster"}};
    // Tested first so that no stanzas are collected and no references taken when the output would
    // be dropped.
    if (!dprintf_flag_is_set(D_FULLDEBUG)) return;
    for (const auto& t : types) {
        string names;
        std::vector<GnConfig*> list = GnConfig::stanzas(t.type);
        for (GnConfig* c : list) {
            names += " ";
            names += c->getMyName();
            // Gives back the reference from stanzas(), and only after the name is copied, since
            // this may be the last one if a new configuration came into force meanwhile.
            c->rel_ref(__PRETTY_FUNCTION__);
        }
        dprintfx(D_FULLDEBUG, "%s: %s stanzas:%s\n", who, t.name, names.c_str());
    }
}

void GnConfig::print_CM_btree_info() { print_stanzas("CM"); }
void GnConfig::print_MASTER_btree_info() { print_stanzas("MASTER"); }
