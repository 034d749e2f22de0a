/*
 * Reads a class stanza into its limits and per-user sub-stanzas, and answers whether a class takes
 * a user, a group or scale-across jobs. Configuration separates the class_user lines from the
 * rest, applies the plain keywords through the table, then builds one reference-counted
 * GnClassUser per named user plus a "default". The parse_ functions look a class up by name, run
 * one test on it and give the reference back before returning.
 */
#include "config/GnClass.h"

#include "config/ConfigField.h"
#include "config/GnClassUser.h"

#define ROW(KEY, m) GN_CONFIG_FIELD(GnClass, KEY, m)
#define LIST(KEY, m) GN_CONFIG_LIST(GnClass, KEY, m)
#define SWITCH(KEY, m) GN_CONFIG_SWITCH(GnClass, KEY, m)
static const ConfigField<GnClass> kRows[] = {
    ROW("priority", priority),
    ROW("max_steps_running", max_steps_running),
    ROW("maxjobs", max_steps_running),
    ROW("MAX_TOP_DOGS", max_top_dogs),
    SWITCH("master_node_requirement", master_node_requirement),
    ROW("max_total_tasks", max_total_tasks),
    SWITCH("fast_path", fast_path),
    ROW("max_resources", max_resources),
    ROW("max_node_resources", max_node_resources),
    ROW("resources", resources),
    ROW("node_resources", node_resources),
    LIST("admin", admin),
    LIST("include_users", include_users),
    LIST("exclude_users", exclude_users),
    LIST("include_groups", include_groups),
    LIST("exclude_groups", exclude_groups),
    SWITCH("allow_scale_across_jobs", allow_scale_across_jobs),
    ROW("comment", comment),
    ROW("ckpt_dir", ckpt_dir),
    ROW("cpu_limit", cpu_limit),
    ROW("job_cpu_limit", job_cpu_limit),
    ROW("data_limit", data_limit),
    ROW("core_limit", core_limit),
    ROW("file_limit", file_limit),
    ROW("stack_limit", stack_limit),
    ROW("rss_limit", rss_limit),
    ROW("as_limit", as_limit),
    ROW("nproc_limit", nproc_limit),
    ROW("memlock_limit", memlock_limit),
    ROW("locks_limit", locks_limit),
    ROW("nofile_limit", nofile_limit),
    ROW("wall_clock_limit", wall_clock_limit),
    ROW("default_wall_clock_limit", default_wall_clock_limit),
    ROW("ckpt_time_limit", ckpt_time_limit),
    ROW("nice", nice),
    ROW("max_protocol_instances", max_protocol_instances),
    LIST("exclude_bg", exclude_bg),
    LIST("include_bg", include_bg),
    SWITCH("striping_with_minimum_networks", striping_with_minimum_networks),
    ROW("max_node", max_node),
};
#undef ROW
#undef LIST
#undef SWITCH

static const char kSubKeyword[] = "class_user[";

static bool is_sub_entry(const ConfigEntry& e) {
    return strnicmp(e.keyword, kSubKeyword, sizeof kSubKeyword - 1) == 0;
}

// The prefix is 11 characters and sizeof counts its terminating null as well, so the length
// expression takes off the prefix and the closing bracket: class_user[alice] has 17 characters, 17
// - 12 leaves 5, and the result is "alice".
static string sub_name(const ConfigEntry& e) {
    return e.keyword.substr(sizeof kSubKeyword - 1, e.keyword.length() - static_cast<int>(sizeof kSubKeyword));
}

// The stanza without its class_user lines, and those lines by user name.
static ConfigStanzaText split(const ConfigStanzaText* s, std::map<std::string, const ConfigEntry*>& subs) {
    ConfigStanzaText rest;
    if (!s) return rest;
    rest.name = s->name;
    rest.kind = s->kind;
    rest.line = s->line;
    for (const ConfigEntry& e : s->entries) {
        // The map points into the entries of s, so that stanza must outlive it. A second line for
        // the same user replaces the first.
        if (is_sub_entry(e)) subs[sub_name(e).str()] = &e;
        else rest.entries.push_back(e);
    }
    return rest;
}

GnClass::~GnClass() {
    for (auto& s : substanzas_) s.second->rel_ref(__PRETTY_FUNCTION__);
}

bool GnClass::configure(const ConfigStanzaText* defaults, const ConfigStanzaText* own, const string& file,
                        string& error) {
    std::map<std::string, const ConfigEntry*> inherited, mine;
    // When both arguments are the same stanza, it counts as own alone, so its lines are not taken
    // twice.
    const ConfigStanzaText d = split(defaults != own ? defaults : nullptr, inherited);
    const ConfigStanzaText o = split(own, mine);
    if (!config_apply_stanza(kRows, *this, defaults && defaults != own ? &d : nullptr, own ? &o : nullptr, file,
                             "a class stanza", error))
        return false;
    // The class's own line for a user, else the one of the "default" class.
    for (auto& m : mine) inherited[m.first] = m.second;
    auto line_of = [&](const std::string& user) -> const ConfigEntry* {
        auto it = inherited.find(user);
        return it == inherited.end() ? nullptr : it->second;
    };
    class_user_names_.clear();
    for (auto& u : inherited) class_user_names_.insert(string(u.first.c_str()));
    // emplace leaves an existing "default" alone and otherwise adds one without a line, so a
    // default sub-stanza is built in either case. It runs after the names are collected, which
    // keeps an unwritten "default" out of class_user_names_.
    inherited.emplace("default", nullptr);
    for (auto& u : inherited) {
        GnClassUser* sub = new GnClassUser;
        sub->get_ref(__PRETTY_FUNCTION__);
        sub->init(u.first);
        // Stored before its lines are applied, so the destructor releases it even when apply
        // fails.
        substanzas_[u.first] = sub;
        // The default line goes first and the user's own line overwrites it key by key. With
        // class_user[default] = max_steps_running = 1 and class_user[alice] = max_steps_queued =
        // 5, alice ends with 1 running and 5 queued. For "default" itself the first layer is null,
        // since the second is the same line.
        const ConfigEntry* layers[] = {u.first == "default" ? nullptr : line_of("default"), line_of(u.first)};
        for (const ConfigEntry* e : layers) {
            string why;
            if (e && !sub->apply(e->value, why)) {
                error = file + ", line " + e->line + ": " + e->keyword + ": " + why;
                return false;
            }
        }
    }
    return true;
}

GnConfig* GnClass::find_substanza(const string& name, GN_Type type) {
    if (type != GN_STANZA_CLASS_USER) return nullptr;
    auto it = substanzas_.find(name.str());
    if (it == substanzas_.end()) return nullptr;
    // This reference is the caller's to release; the map keeps its own.
    it->second->get_ref(__PRETTY_FUNCTION__);
    return it->second;
}

// Whether a name passes an include list (empty: everyone) and an exclude list.
static int admitted(const char* name, const Vector<string>& include, const Vector<string>& exclude) {
    const string n(name);
    // Exclusion wins: a name on both lists passes this test and is refused by the next.
    if (include.size() > 0 && !include.find(n)) return 0;
    return exclude.find(n) ? 0 : 1;
}

int GnClass::canUseMhClass(const char* bp) const { return admitted(bp, include_bg, exclude_bg); }
int GnClass::admitsUser(const char* user) const { return admitted(user, include_users, exclude_users); }
int GnClass::admitsGroup(const char* group) const { return admitted(group, include_groups, exclude_groups); }

// The class stanza of the name, else the "default" class, with a reference; null when the
// configuration has neither.
static GnClass* class_stanza(const char* class_name) {
    GnConfig* c = GnConfig::get_stanza(string(class_name), GN_STANZA_CLASS);
    GnClass* cls = dynamic_cast<GnClass*>(c);
    // A stanza that is not a GnClass is not handed on, so its reference has to go back here.
    if (!cls && c) c->rel_ref(__PRETTY_FUNCTION__);
    return cls;
}

template <class F>
static int with_class(const char* class_name, F test) {
    GnClass* c = class_stanza(class_name);
    if (!c) return 0;
    // The reference from class_stanza keeps the class alive during the test.
    const int r = test(*c);
    c->rel_ref(__PRETTY_FUNCTION__);
    return r;
}

int parse_user_in_class(const char* user, const char* class_name, GnConfig*) {
    return with_class(class_name, [&](GnClass& c) { return c.admitsUser(user); });
}

int parse_group_in_class(const char* group, const char* class_name, GnConfig*) {
    return with_class(class_name, [&](GnClass& c) { return c.admitsGroup(group); });
}

int parse_get_class_allow_scale_across(const char* class_name, GnConfig*) {
    return with_class(class_name, [](GnClass& c) { return c.allow_scale_across_jobs ? 1 : 0; });
}
