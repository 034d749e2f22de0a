#ifndef GANTREL_COMMANDS_GNQ_ANALYSIS_ANALYSISENTRY_H
#define GANTREL_COMMANDS_GNQ_ANALYSIS_ANALYSISENTRY_H

// The two entries of the step analysis: the gathering of the cluster's tables, once per run,
// and the analysis of one step record against them.
//
// The analysis of a step runs every check in this order, none stopping the others: the adapter
// names (AdapterRequirementCheck1 and 2), the reservation the step asks for or is bound to,
// the machines' availability, the limit of running steps under enforced consumable resources,
// the class initiators, max_total_tasks, START_CLASS, START, image size, the execute
// directory, the requirements expression by step type, the node, machine and floating
// consumable resources for the step's minimum of tasks, the adapter windows and memory
// (AdapterRequirementCheck3) and the machines' reservations. A check that answers -1 prints
// nothing; one that finds a reason prints its report, under the step's banner when the report
// carries none of its own (the banner once per step).
//
// Then the trial placement: the machines' blocking records (a blocking step), the host-list and
// per-fabric lists brought up to date, and on every switch fabric (once over the host list when
// the cluster has none) the blocking or non-blocking assignment with the step's non-striped
// switch requirement; a step with striped requests also the striped form on every fabric, with
// the records and message lists made anew for it. The step can start when every check passed
// and some fabric took it (every fabric the striped form too): then the step's banner line and
// the success report of its kind. Otherwise the fail report of its kind, and for a striped step
// the striped fail report of each fabric that could not take the striped form.
//
// The printers null_printer and out_printer (commands/gnq/queue.h) must be in place; the
// analysis prints through the default printer. Single-threaded.

#include "commands/gnq/analysis/AnalysisTables.h"

// Gathers every table of the analysis for Host_List (hosts the central manager does not know
// left out) or, without one, the whole cluster. The first call of a run gathers; later calls
// keep what it gathered. A machine, job or cluster query that fails prints 2512-301 and ends the
// program with status 1; a failing reservation query prints it and sets the return code 1.
// Always 0.
int GatherStepAnalysisTables();

// Analyses one step record against the gathered tables and prints the reports. 1 when the step
// can start, 0 when it cannot, -1 for a null step.
int AnalyseStep(GNQ_STEP* step);

#endif
