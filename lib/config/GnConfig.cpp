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
#include "config/GnConfigStats.h"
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

ConfigAuxRecord::~ConfigAuxRecord() {
    for (Element* e : objects) delete e;
}

GnConfig::GnConfig() : config_count_lock_(1, 0) {}

GnConfig::~GnConfig() {
    delete aux_;
    aux_ = nullptr;
    if (referenced_) referenced_->rel_ref(nullptr);
    referenced_ = nullptr;
    setConfigStats(nullptr);
    delete owned_object_;
    owned_object_ = nullptr;
}

int GnConfig::insert(GN_Specification spec, Element* e) {
    const int rc = do_insert(spec, e);
    if (e) e->deallocate();
    return rc;
}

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

void GnConfig::setConfigStats(GnConfigStats* stats) {
    if (stats) stats->get_ref("void GnConfig::setConfigStats(GnConfigStats*)");
    GnConfigStats* old = stats_;
    stats_ = stats;
    if (old) old->rel_ref("void GnConfig::setConfigStats(GnConfigStats*)");
}

bool_t GnConfig::isCurrent() {
    static const char sig[] = "virtual bool_t GnConfig::isCurrent()";
    gn_lock_read(config_count_lock_, sig, kCountLock);
    const bool current = config_count_ == global_config_count;
    gn_lock_release(config_count_lock_, sig, kCountLock);
    return current;
}

GnConfig* GnConfig::get_substanza(const string& name, GN_Type type) {
    GnConfig* s = find_substanza(name, type);
    return s ? s : find_substanza(string("default"), type);
}

const char* GnConfig::configFile() {
    std::lock_guard<std::mutex> hold(config_file_lock());
    if (config_file().empty()) config_file() = configFileFor("/etc/Gantr.cfg");
    return config_file().c_str();
}

void GnConfig::setConfigFile(const char* path) {
    std::lock_guard<std::mutex> hold(config_file_lock());
    config_file() = path;
}

string GnConfig::configFileFor(const char* master) {
    const char* env = gn_secure_getenv("GANTR_CONFIG");
    if (env && *env) return string(env);
    // The master configuration file holds "keyword = value" lines; '#' starts a comment line.
    std::ifstream in(master ? master : "");
    for (std::string line; std::getline(in, line);) {
        string text(line);
        text.strip();
        int eq = text.find('=');
        if (text.empty() || text[0] == '#' || eq <= 0) continue;
        string keyword = text.substr(0, eq), value = text.substr(eq + 1);
        if (keyword.strip().equalsNoCase("GantrConfig") && !value.strip().empty()) return value;
    }
    return string("/etc/gantrel.cfg");
}

// Reads and builds a configuration; null with the reason logged.
static ConfigSet* build_from(const char* path) {
    ConfigFileText text;
    string error;
    ConfigSet* set = nullptr;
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
    v.write_timeout_ms = write_s < 0 ? -1 : static_cast<int>(std::min<int64_t>(int64_t{write_s} * 1000, INT32_MAX));
    settings.setClusterValues(v);
}

void GnConfig::install(ConfigSet* set) {
    // The host table the configuration names, read before the configuration's lock is taken;
    // the names it gives are in force from here on.
    const GnCluster* cluster = set ? set->cluster() : nullptr;
    string table_error;
    if (!HostTable::install(cluster ? cluster->host_table : string(), table_error))
        dprintfx(D_ALWAYS, "%s; names come from the system resolver.\n", table_error.c_str());
    ConfigSet* old = nullptr;
    {
        LOCKED_SCOPE_WRITE(hold, set_lock(), "configuration");
        old = current_set();
        current_set() = set;
        this_cluster = set ? set->cluster() : nullptr;
        push_trans_settings(this_cluster);
        Job::setStepLimit(this_cluster && this_cluster->max_job_steps > 0 ? this_cluster->max_job_steps
                                                                         : GnCluster::kDefaultMaxJobSteps);
        ++global_config_count;
        if (set) set->set_config_count(global_config_count);
        DCE_is_inuse = this_cluster && (this_cluster->dce_enablement || this_cluster->sec_mechanism.equalsNoCase("DCE"));
    }
    // Records that callers still hold live on until they give them back.
    delete old;
}

int GnConfig::read() {
    ConfigSet* set = build_from(configFile());
    if (!set) return 0;
    install(set);
    return 1;
}

int GnConfig::checkConfig(const char* path) {
    std::unique_ptr<ConfigSet> set(build_from(path ? path : configFile()));
    return set ? 1 : 0;
}

GnConfig* GnConfig::find_stanza(const string& name, GN_Type type) {
    LOCKED_SCOPE_READ(hold, set_lock(), "configuration");
    GnConfig* s = current_set() ? current_set()->find(name, type) : nullptr;
    if (s) s->get_ref(__PRETTY_FUNCTION__);
    return s;
}

GnConfig* GnConfig::get_stanza(const string& name, GN_Type type) {
    GnConfig* s = find_stanza(name, type);
    return s ? s : find_stanza(string("default"), type);
}

std::vector<GnConfig*> GnConfig::stanzas(GN_Type type) {
    LOCKED_SCOPE_READ(hold, set_lock(), "configuration");
    std::vector<GnConfig*> out;
    if (current_set()) out = current_set()->of_type(type);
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
    if (!dprintf_flag_is_set(D_FULLDEBUG)) return;
    for (const auto& t : types) {
        string names;
        std::vector<GnConfig*> list = GnConfig::stanzas(t.type);
        for (GnConfig* c : list) {
            names += " ";
            names += c->getMyName();
            c->rel_ref(__PRETTY_FUNCTION__);
        }
        dprintfx(D_FULLDEBUG, "%s: %s stanzas:%s\n", who, t.name, names.c_str());
    }
}

void GnConfig::print_CM_btree_info() { print_stanzas("CM"); }
void GnConfig::print_MASTER_btree_info() { print_stanzas("MASTER"); }
