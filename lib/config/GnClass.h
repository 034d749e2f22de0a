#ifndef GANTREL_CONFIG_GNCLASS_H
#define GANTREL_CONFIG_GNCLASS_H

// A class stanza (type 2): the limits and rules of one job class.
//
//     batch: type = class
//         priority = 50
//         max_steps_running = 10           (alias maxjobs)
//         MAX_TOP_DOGS = 2
//         master_node_requirement = FALSE
//         max_total_tasks = 256
//         fast_path = FALSE
//         max_resources = ConsumableCpus(16) ConsumableMemory(65536)
//         max_node_resources = ConsumableCpus(4)
//         resources = ConsumableMemory(512mb)   node_resources = ConsumableCpus(1)
//                                          (what each step and each node of it requires)
//         admin = alice carol              (the class's administrators)
//         include_users = alice bob        (empty: every user not excluded)
//         exclude_users = mallory
//         include_groups =  ...            exclude_groups = ...
//         allow_scale_across_jobs = FALSE
//         comment = Long-running work      ckpt_dir = /var/gantrel/ckpt
//         ckpt_time_limit = 600, 300       (hard, soft)
//         wall_clock_limit = 7200, 3600    (hard, soft; also cpu_limit, job_cpu_limit,
//                                           data_limit, core_limit, file_limit, stack_limit,
//                                           rss_limit, as_limit, nproc_limit, memlock_limit,
//                                           locks_limit, nofile_limit, default_wall_clock_limit;
//                                           "unlimited" or -1 for none)
//         nice = 0                         max_protocol_instances = 1
//         exclude_bg = R00 R01             include_bg = ...   (torus base partitions)
//         striping_with_minimum_networks = FALSE                max_node = -1
//         class_user[alice] = max_steps_running = 2            (see GnClassUser.h)

#include <cstdint>
#include <map>
#include <string>

#include "config/ConfigValue.h"
#include "config/GnConfig.h"
#include "util/Vector.h"

class GnClassUser;

class GnClass : public GnConfig {
public:
    enum { FLAG_FAST_PATH = 0x1 };

    GnClass() = default;
    ~GnClass() override;

    GN_Type stanza_type() const override { return GN_STANZA_CLASS; }
    bool configure(const ConfigStanzaText* defaults, const ConfigStanzaText* own, const string& file,
                   string& error) override;
    GnConfig* find_substanza(const string& name, GN_Type type) override;
    // The users that a class_user line (the class's own or the "default" class's) names, in name
    // order, "default" among them only when such a line names it.
    const Vector<string>& classUserNames() const { return class_user_names_; }

    // Non-zero when steps of the class may use the torus base partition.
    int canUseMhClass(const char* bp) const;
    // Admission: non-zero when the class takes steps of the user or group.
    int admitsUser(const char* user) const;
    int admitsGroup(const char* group) const;
    int flags() const { return fast_path ? FLAG_FAST_PATH : 0; }

    int32_t priority = 0;
    int32_t max_steps_running = -1;
    int32_t max_top_dogs = 1;
    int32_t master_node_requirement = 0;
    int32_t max_total_tasks = -1;
    int32_t fast_path = 0;
    ConfigAmounts max_resources;
    ConfigAmounts max_node_resources;
    ConfigAmounts resources;
    ConfigAmounts node_resources;
    Vector<string> admin;
    Vector<string> include_users, exclude_users, include_groups, exclude_groups;
    int32_t allow_scale_across_jobs = 0;
    string comment;
    string ckpt_dir;
    ConfigPair cpu_limit, job_cpu_limit, data_limit, core_limit, file_limit, stack_limit, rss_limit, as_limit,
        nproc_limit, memlock_limit, locks_limit, nofile_limit, wall_clock_limit, default_wall_clock_limit,
        ckpt_time_limit;
    int32_t nice = 0;
    int32_t max_protocol_instances = 1;
    Vector<string> exclude_bg, include_bg;
    int32_t striping_with_minimum_networks = 0;
    int32_t max_node = -1;

private:
    std::map<std::string, GnClassUser*> substanzas_;  // one reference each
    Vector<string> class_user_names_{0, 5};
};

// The class admission tests of the configuration in force: 0 when the class (or, without a
// stanza of its name, the "default" class) does not take the user, the group, or scale-across
// jobs.
int parse_user_in_class(const char* user, const char* class_name, GnConfig* config);
int parse_group_in_class(const char* group, const char* class_name, GnConfig* config);
int parse_get_class_allow_scale_across(const char* class_name, GnConfig* config);

#endif
