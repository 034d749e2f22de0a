#ifndef GANTREL_COMMANDS_GNSTATUS_MACHSTATUSLONG_H
#define GANTREL_COMMANDS_GNSTATUS_MACHSTATUSLONG_H

// gnstatus -l: every machine as a block of "label = value" lines (values from column 23), and
// gnstatus -a: every machine's adapters. One record of each kind serves every machine of the
// run; it is rebuilt per machine and its texts (malloc'd, null when absent) are its own.

#include <cstdint>

#include "util/SimpleVector.h"
#include "util/string.h"

class GnCluster;
class GnMachine;

struct MACH_STATUS_LONG {
    char* name;
    int running_tasks;
    int schedd_avail;
    int startd_avail;
    char* state;
    char* opsys;
    char* arch;
    char* machine;
    char* start_expr;
    char* suspend_expr;
    char* continue_expr;
    char* vacate_expr;
    char* kill_expr;
    char* machine_mode;
    char* machprio;
    char* sysprio;
    int64_t virtual_memory;  // KB
    int entered_current_state;
    int64_t disk;  // KB
    int keyboard_idle;
    int64_t tmp;  // KB
    double load_avg;
    int64_t free_real_memory;  // MB
    int64_t pages_freed, pages_scanned, pages_paged_in, pages_paged_out;
    int64_t large_page_size, large_page_count, free_large_page_count;
    int64_t total_memory;  // MB
    char* configured_classes;
    char* available_classes;
    char* draining_classes;
    char* drained_classes;
    char* pool;
    char* fabric_connectivity;
    char* adapter;
    char* feature;
    char* resources;
    char* mcms;
    char* rset_support;
    int64_t memory;  // MB
    int max_starters, max_dstg_starters, prestarted_starters;
    int config_time_stamp;
    int cpus;
    double speed;
    char* subnet;
    double master_priority;
    int custom_metric;
    int running, pending, starting, idle, unexpanded, held, removed, remove_pending, completed, total;
    char* schedd_state;
    int time_stamp;
    char* running_steps;
    char* reservations;
    int reservation_permitted;
    char* smt;
};

// One entry of the fabric-connectivity text: a network and whether a port reaches it.
struct GNSTATUS_MACH_CONN {
    unsigned long long network_id;
    int connected;
};

struct ADAPTER_STATUS_LONG {
    char* name;
    char* adapters;  // each adapter's description and its members', one a line
};

// A new schedule_by_resources_list with a copy of the cluster's SCHEDULE_BY_RESOURCES names
// (empty for a null cluster); the previous list is freed.
void GetScheduleByResourcesList(GnCluster* cluster);

// Rebuilds the record for the machine; the cluster gives MACHPRIO and SYSPRIO (none for null).
void CreateMachStatusLong(GnMachine* machine, MACH_STATUS_LONG* record, string cluster_name, GnCluster* cluster);
// Frees the record's texts and zeroes it.
void FreeMachStatusLong(MACH_STATUS_LONG* record);
// Null: the separator line; else the record's lines.
void DisplayLongFormat(MACH_STATUS_LONG* record);

// Replaces text with the machine's networks, "id:connected" each, joined with ",": the
// members of its aggregate adapters when it has one, else its own adapters; a network listed
// once, connected when any of its adapters has a connected port. Nothing for a null machine.
void MachineConnectivityInfo(GnMachine* machine, string& text);

void CreateAdapterStatusLong(GnMachine* machine, ADAPTER_STATUS_LONG* record);
void FreeAdapterStatusLong(ADAPTER_STATUS_LONG* record);
// Null: the separator line; else the machine's name and its adapters, or "No adapter found".
void DisplayAdapterLongFormat(ADAPTER_STATUS_LONG* record);

#endif
