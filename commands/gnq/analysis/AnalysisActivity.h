#ifndef GANTREL_COMMANDS_GNQ_ANALYSIS_ANALYSISACTIVITY_H
#define GANTREL_COMMANDS_GNQ_ANALYSIS_ANALYSISACTIVITY_H

// The activity of the cluster's machines: from global_active_jobsteps, per machine record of
// cluster_all_machines, the task instances of each active step, class, user and group running
// there (counts of task instances, not of steps); and how many active steps a user, group or
// class has. The four activity lists of every cluster machine record must exist (empty) first.

#include "commands/gnq/analysis/AnalysisTables.h"

// Fills the activity lists of the cluster machine records; always 0.
int AddActiveJobStepsInfoToMachines();
// Counts one task instance of the step on the named cluster machine (none of that name: nothing).
void UpdateClusterMachines(const char* machine_name, GNQ_STEP* step, const char* step_id, const char* class_name,
                           const char* group_name, const char* owner);
// Counts one task instance under the step in a machine's active_jobsteps.
void UpdateActiveJobStepVector(SimpleVector<GNQ_MACH_ACTIVE_JOBSTEP*>* list, const char* step_id, GNQ_STEP* step);
// Counts one task instance under the name in a machine's class, user or group list.
void UpdateActiveRecordVector(SimpleVector<GNQ_MACH_ACTIVE_RECORD*>* list, const char* name);

// The entries of global_active_jobsteps that belong to the user, group or class (exact).
int ActiveJobStepsOfUser(const char* user);
int ActiveJobStepsOfGroup(const char* group);
int ActiveJobStepsOfClass(const char* class_name);

#endif
