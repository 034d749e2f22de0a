#ifndef GANTREL_COMMANDS_GNSTATUS_MACHSTATUSSHORT_H
#define GANTREL_COMMANDS_GNSTATUS_MACHSTATUSSHORT_H

// The row record of gnstatus: one per machine the central manager returned, from which the
// one-line listings and the summary are printed. The texts are the row's own copies (malloc'd,
// null-tolerant).

#include <cstdint>

#include "util/string.h"

class GnMachine;

struct MACH_STATUS_SHORT {
    char* name;
    int schedd_avail;  // 0 when the job-queue daemon is down
    int startd_avail;  // 0 when the execution daemon is "Down"
    char* schedd_state;
    int jobs_in_queue;   // the machine's total jobs
    int active_jobs;     // pending + starting + running + remove-pending, negatives as 0
    char* startd_state;  // "Drain" told apart as "Draining" or "Drained"
    int running_tasks;
    double load_avg;    // 0 when negative
    int keyboard_idle;  // at most 9999
    char* arch;
    char* opsys;
    int64_t free_swap;    // KB
    int64_t real_memory;  // MB
    int64_t free_disk;    // KB, in the execute directory
    int max_tasks;        // the run policy's MAX_STARTERS; -1 without a run policy
    int cpus;
    int custom_metric;
    char* resources;  // the consumable resources as the listings show them
    char* cluster_name;
    char* mcm;  // the multi-chip modules, null when the machine has none shown
};

// The bound of the joined consumable-resource text.
constexpr int kResourcesLength = 2048;

// The machine's consumable resources as the listings show them, joined with one blank into a
// new C text of at most `limit` characters (0: no bound), each text once: "ConsumableCpus"
// with the CPU manager's text on machines whose CPU sets are measured, "RDMA" passed over beside
// InfiniBand switch adapters, every other resource as it displays against
// schedule_by_resources_list, whose marks set the footnote flags.
char* ConsumableResourcesText(GnMachine* machine, int limit);

// The text of a job-queue daemon state code.
const char* ScheddStateText(int code);

// Fills the row from the machine (texts the row held are freed first).
void CreateMachStatusShort(GnMachine* machine, MACH_STATUS_SHORT* row, string cluster_name);
// Frees the row's texts and the row.
void FreeMachStatusShort(MACH_STATUS_SHORT* row);

// The standard listing: 1 the header line, 4 the row's line, 8 widens the Name column to the
// row's name; other types do nothing.
void DisplayShortFormat(int type, MACH_STATUS_SHORT* row);

// The categories of -f and -r: looks the name up (exact); *bit receives its bit or -1.
// 0 for a new one, -2 for one already among the first count chosen, -1 for an unknown name.
int CheckUserFormat(char* name, int* chosen, int count, int* bit);

#endif
