#ifndef GANTREL_COMMANDS_GNQ_ANALYSIS_ANALYSISASSIGN_H
#define GANTREL_COMMANDS_GNQ_ANALYSIS_ANALYSISASSIGN_H

// The trial assignment of a step on one switch fabric: the tasks of a blocking step handed out
// in whole blocks over the machines' task capacities, or the node types of a non-blocking step
// matched to the machines that pass its basic requirements. What it finds goes, line by line,
// into the step's and its node records' message lists for the fabric (made beforehand by
// Set_GNQDS_MessageBuffers), for the fail reports to print. Single-threaded.

#include "commands/gnq/analysis/AnalysisAdapters.h"
#include "commands/gnq/analysis/AnalysisTables.h"

// Blocking step: 1 its tasks fit on `machines`, 0 they do not or there is no machine, -1 bad
// input (null step or list, no blocking, a factor or task count below 1, fewer tasks than one
// block, a machine without its blocking record, message lists that lack the fabric) or a check
// that reported an error. A machine that fails a capacity check gets that reason in its blocking
// record.
int PseudoAssignBlockingStep(GNQ_STEP* step, int fabric, SimpleVector<REQUIRED_RES*>* node_requirements,
                             SimpleVector<REQUIRED_RES*>* task_requirements, SimpleVector<GNQ_MACH_INFO*>* machines,
                             REQ_SW_ADAPTER* switch_requirement);

// The basic requirements of a non-blocking step, machine by machine: a machine that fails one
// gets the line of the first failing check in msg_basic and its basic_failed flag set; one
// without its library machine is passed over. `requirements` is the step's requirements
// expression (or null).
void ScreenNonBlockingMachines(GNQ_STEP* step, int fabric, SimpleVector<REQUIRED_RES*>* node_requirements,
                               SimpleVector<GNQ_MACH_INFO*>* machines, REQ_SW_ADAPTER* switch_requirement);

// Non-blocking step: 1 every node type got its minimum of machines, 0 not or no machine, -1 a
// null step (or message lists that lack the fabric). Each node record's candidates are made
// anew (the old vector released).
int PseudoAssignNonBlockingStep(GNQ_STEP* step, int fabric, SimpleVector<REQUIRED_RES*>* node_requirements,
                                SimpleVector<REQUIRED_RES*>* task_requirements, SimpleVector<GNQ_MACH_INFO*>* machines,
                                REQ_SW_ADAPTER* switch_requirement);

#endif
