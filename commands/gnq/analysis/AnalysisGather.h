#ifndef GANTREL_COMMANDS_GNQ_ANALYSIS_ANALYSISGATHER_H
#define GANTREL_COMMANDS_GNQ_ANALYSIS_ANALYSISGATHER_H

// The gathering of the analysis tables from the central manager, once per run:
//   - every machine of a query of all machines: a record of cluster_all_machines with empty
//     activity and class lists;
//   - every step of a query of all jobs that has a task instance on a machine: an entry of
//     global_active_jobsteps (its record from the job's record, the job's owner, the step's id);
//   - the cluster record: the resources the cluster schedules by, its floating resources
//     (cluster_floating_resources) and its system-priority threshold; then each machine
//     record's consumable resources, which are those the cluster schedules by;
//   - the switch fabrics from every machine's switch adapters, each machine record's adapter
//     lists and the requirement-name lists (AnalysisAdapters.h);
//   - hostlist_machines: records of the -h hosts that the central manager knows (copies of
//     their cluster records, sharing the lists), or the cluster list itself without -h;
//   - the per-fabric lists of the host list's machines (fabricn_hostlist_machines);
//   - scheduler_is_backfill from the configuration's SCHEDULER_TYPE;
//   - then the activity counts, the class initiators and the host list's resource totals;
//   - the reservation settings and the reservation table (global_vec_gnqds_reservation).
// What the tables held before is released first. A machine or job query that fails prints
// 2512-301 and ends the command with status 1; a reservation query that fails prints it, sets
// the return code 1 and leaves the table null.

// Fills every table; always 0.
int GatherAnalysisTables();

#endif
