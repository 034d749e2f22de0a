/*
 * Fills a machine configuration from its stanza texts by way of one keyword table, and tells
 * whether a named machine stanza runs a job-queue daemon. configure lets config_apply_stanza store
 * the values listed in the table and then checks the machine mode itself. The stanza query looks
 * up a configured object, reads one switch and gives the reference back.
 */
#include "config/GnMachineConfig.h"

#include "config/ConfigField.h"
#include "config/JobQueueStanza.h"

#define ROW(KEY, m) GN_CONFIG_FIELD(GnMachineConfig, KEY, m)
#define LIST(KEY, m) GN_CONFIG_LIST(GnMachineConfig, KEY, m)
#define SWITCH(KEY, m) GN_CONFIG_SWITCH(GnMachineConfig, KEY, m)
static const ConfigField<GnMachineConfig> kRows[] = {
    ROW("START", start_expr),
    ROW("SUSPEND", suspend_expr),
    ROW("CONTINUE", continue_expr),
    ROW("VACATE", vacate_expr),
    ROW("KILL", kill_expr),
    ROW("machine_mode", machine_mode),
    ROW("run_policy", run_policy),
    ROW("MAX_STARTERS", max_starters),
    ROW("max_dstg_starters", max_dstg_starters),
    ROW("prestarted_starters", prestarted_starters),
    ROW("class", run_classes),
    ROW("max_jobs_scheduled", max_jobs_scheduled),
    SWITCH("master_node_exclusive", master_node_exclusive),
    SWITCH("schedd_fenced", schedd_fenced),
    SWITCH("reservation_permitted", reservation_permitted),
    ROW("resources", resources),
    LIST("adapter_stanzas", adapter_stanzas),
    LIST("pool_list", pool_list),
    LIST("feature", features),
    SWITCH("submit_only", submit_only),
    SWITCH("schedd_runs_here", schedd_runs_here),
    SWITCH("startd_runs_here", startd_runs_here),
    SWITCH("schedd_public", schedd_public),
    ROW("cpus", cpus),
    ROW("mcm_count", mcm_count),
    ROW("smt_threads", smt_threads),
    ROW("memory", memory),
    ROW("swap", swap),
    ROW("disk", disk),
    ROW("region", region),
    ROW("machine_speed", machine_speed),
};
#undef ROW
#undef LIST
#undef SWITCH

// configure compares these without regard to case and does not rewrite the member, so "Batch"
// passes and stays spelled that way; a later reader has to ignore case too.
static const char* const kModes[] = {"batch", "interactive", "general"};

// The expressions are raw pointers that this object owns; a new expression member needs its own
// line here.
GnMachineConfig::~GnMachineConfig() {
    free_expr(start_expr);
    free_expr(suspend_expr);
    free_expr(continue_expr);
    free_expr(vacate_expr);
    free_expr(kill_expr);
}

bool GnMachineConfig::configure(const ConfigStanzaText* defaults, const ConfigStanzaText* own, const string& file,
                                string& error) {
    if (!config_apply_stanza(kRows, *this, defaults, own, file, "a machine stanza", error)) return false;
    // The mode is tested after both stanzas are applied, so a value inherited from the defaults is
    // checked as well.
    for (const char* m : kModes)
        if (machine_mode.equalsNoCase(m)) return true;
    const ConfigEntry* e = own ? own->find("machine_mode") : nullptr;
    if (!e && defaults) e = defaults->find("machine_mode");
    error = file + ", line " + (e ? e->line : 0) + ": machine_mode: \"" + machine_mode +
            "\" is not batch, interactive or general";
    return false;
}

bool stanzaRunsJobQueueDaemon(const string& name) {
    if (name.empty() || name == "default") return false;
    GnConfig* stanza = GnConfig::find_stanza(name, GN_STANZA_MACHINE);
    auto* config = dynamic_cast<GnMachineConfig*>(stanza);
    const bool runs = config && config->schedd_runs_here != 0;
    // The reference is released through stanza, not config, so a stanza that fails the cast is
    // released too, and only after the switch has been read.
    if (stanza) stanza->rel_ref("bool stanzaRunsJobQueueDaemon(const string&)");
    return runs;
}
