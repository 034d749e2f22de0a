#ifndef GANTREL_COMMANDS_GNQ_ANALYSIS_ANALYSISRESOURCES_H
#define GANTREL_COMMANDS_GNQ_ANALYSIS_ANALYSISRESOURCES_H

// The consumable-resource inventories the resource checks compare a step against: the
// resources the cluster schedules by and its floating resources (asked of the central manager),
// each machine's consumable resources, and the totals and maxima over the host list; and a
// step's consumable requirements as REQUIRED_RES lists.

#include <cstdint>

#include "commands/gnq/analysis/AnalysisTables.h"

class GnMachine;
class GnResource;

// Asks the central manager for its cluster record: sets schedule_by_resources_list and
// sysprio_threshold and answers the floating resources the cluster schedules by (null for none,
// or when the query is refused or answers nothing). An answer that cannot be had for another
// reason prints 2512-301 and ends the command with status 1.
SimpleVector<CONSUM_RES*>* GetClusterFloatingResources();
// The machine's resources the cluster schedules by, with what is free of each now (nothing when
// more is in use than the total); null for none.
SimpleVector<CONSUM_RES*>* GetMachineConsumableResources(GnMachine* machine);
// Per resource name over the machines of hostlist_machines: the sums of total and available
// (hostlist_total_machine_resources) and the largest of each (hostlist_max_machine_resources,
// the two maxima taken independently); null for none.
void TotalHostListConsumableResources();
// The machine's resource whose name equals the name exactly, or null.
GnResource* GetMachineConsResByName(GnMachine* machine, const char* name);

// The step's node requirements (of its first node, per node instance) that ask for something
// of a resource the cluster schedules by; *list null for none.
void CreateNodeConsResRequirements(GNQ_STEP* step, SimpleVector<REQUIRED_RES*>** list);
// The requirements of a representative task (the first task of the first node, the master task
// of a parallel step passed over) that the node list does not hold, split into the floating
// and the machine resources; each out argument null for none.
void CreateTaskConsResRequirements(GNQ_STEP* step, SimpleVector<REQUIRED_RES*>* node_list,
                                   SimpleVector<REQUIRED_RES*>** floating, SimpleVector<REQUIRED_RES*>** machine);
// How many tasks the machine's resources can hold: INT64_MAX for no requirement, 0 for no
// resources or a required one the machine lacks, -1 for a requirement that truncates to 0.
int64_t TaskCountMachineConsumRes(SimpleVector<REQUIRED_RES*>* task_list, SimpleVector<CONSUM_RES*>* machine_resources);

#endif
