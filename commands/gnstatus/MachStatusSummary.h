#ifndef GANTREL_COMMANDS_GNSTATUS_MACHSTATUSSUMMARY_H
#define GANTREL_COMMANDS_GNSTATUS_MACHSTATUSSUMMARY_H

// The cluster summary after the standard and -f listings: machines, jobs and running tasks per
// architecture and operating system, where the central manager runs, the scheduler, and the
// machines of the cluster's machine list that are submit-only, absent, or present without
// being listed. The collections belong to one cluster and are reset for the next.

#include "util/SimpleVector.h"
#include "util/string.h"

class GnCluster;
class GnMachine;
struct MACH_STATUS_SHORT;

struct MACH_STATUS_SUMMARY {
    char* name;
    int schedd_avail;
    int startd_avail;
    int submit_only;
    int jobs_in_queue;
    int running_tasks;
    int present;  // returned by the machine query
};

struct ARCH_OPSYS_SUMMARY {
    char* name;  // "arch/opsys", or "Unknown Arch"
    int machines;
    int jobs;
    int running_tasks;
};

// The arch/opsys table's bookkeeping: its capacity (grows by 32, never reset), its entries and
// whether the next machine starts a new table.
extern int max_len;
extern int cur_len;
extern int first_trip;

// A NULL-terminated list of entries for the machines of the cluster record's machine list.
MACH_STATUS_SUMMARY** CreateMachStatusSummary(GnCluster* cluster);
// Marks the row's machine present in the list, or appends its name to not_on_list.
void UpdateMachStatusSummary(MACH_STATUS_SHORT* row, MACH_STATUS_SUMMARY** list, SimpleVector<string>& not_on_list);
// Counts the machine in the table (made on the first call after a reset); 0.
int AppendToArchOpsysSummary(GnMachine* machine, ARCH_OPSYS_SUMMARY*** table);
void DisplaySummary(MACH_STATUS_SUMMARY** list, ARCH_OPSYS_SUMMARY** table, SimpleVector<string>& not_on_list,
                    const string& cluster_name, GnCluster* cluster);

// Frees a list or a table with its entries and sets it to null; the table's reset also clears
// cur_len and sets first_trip.
void FreeMachStatusSummary(MACH_STATUS_SUMMARY*** list);
void FreeArchOpsysSummary(ARCH_OPSYS_SUMMARY*** table);

// The scheduler line of the summary: the record's scheduler name, with or without torus support.
void ProcessClusterSchedulerTypeInfo(GnCluster* cluster);

#endif
