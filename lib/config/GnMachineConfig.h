#ifndef GANTREL_CONFIG_GNMACHINECONFIG_H
#define GANTREL_CONFIG_GNMACHINECONFIG_H

// A machine stanza: the configured side of one machine, which its machine record reads.
//
//     node1: type = machine
//         START = (LoadAvg < 2.0)          also SUSPEND, CONTINUE, VACATE, KILL
//         machine_mode = batch             batch, interactive or general
//         run_policy = exclusive           the run-policy name ("" for shared use)
//         MAX_STARTERS = 8                 max_dstg_starters = 2    prestarted_starters = 0
//         class = batch(4) small(2)        run classes with their initiators
//         max_jobs_scheduled = -1          master_node_exclusive = FALSE
//         schedd_fenced = FALSE            reservation_permitted = TRUE
//         resources = ConsumableCpus(8) ConsumableMemory(16384)
//         adapter_stanzas = eth0 ib0       names of adapter stanzas
//         pool_list = 1 2                  feature = gpu fast
//         submit_only = FALSE              schedd_runs_here = TRUE    startd_runs_here = TRUE
//         cpus = 8                         mcm_count = 1              smt_threads = 1
//         memory = 16384                   swap = 8388608             disk = 104857600
//                                          (MB, KB and KB: what the execution daemon reports in
//                                          place of the host's own, for tests; 0: the host's)
//         region = east                    machine_speed = 1.0
//         schedd_public = FALSE            the job-queue daemon is one the master hands out
//
// The expressions are evaluated against the machine record; a machine without START starts
// every step its other limits allow.

#include <cstdint>

#include "config/ConfigValue.h"
#include "config/Expr.h"
#include "config/GnConfig.h"
#include "util/Vector.h"

class GnMachineConfig : public GnConfig {
public:
    GnMachineConfig() = default;
    ~GnMachineConfig() override;

    GN_Type stanza_type() const override { return GN_STANZA_MACHINE; }
    bool configure(const ConfigStanzaText* defaults, const ConfigStanzaText* own, const string& file,
                   string& error) override;

    Expr* start_expr = nullptr;
    Expr* suspend_expr = nullptr;
    Expr* continue_expr = nullptr;
    Expr* vacate_expr = nullptr;
    Expr* kill_expr = nullptr;
    string machine_mode = "general";
    string run_policy;
    int32_t max_starters = -1;
    int32_t max_dstg_starters = 0;
    int32_t prestarted_starters = 0;
    ConfigAmounts run_classes;
    int32_t max_jobs_scheduled = -1;
    int32_t master_node_exclusive = 0;
    int32_t schedd_fenced = 0;
    int32_t reservation_permitted = 1;
    ConfigAmounts resources;
    Vector<string> adapter_stanzas;
    Vector<string> pool_list;
    Vector<string> features;
    int32_t submit_only = 0;
    int32_t schedd_runs_here = 1;
    int32_t startd_runs_here = 1;
    // The machine's job-queue daemon is public: the central manager's master hands it to
    // whoever asks for the job-queue daemons to use.
    int32_t schedd_public = 0;
    int32_t cpus = 0;
    int32_t mcm_count = 1;
    int32_t smt_threads = 1;
    int64_t memory = 0;  // MB
    int64_t swap = 0;    // KB
    int64_t disk = 0;    // KB
    string region;
    double machine_speed = 1.0;
};

#endif
