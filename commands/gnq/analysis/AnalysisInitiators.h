#ifndef GANTREL_COMMANDS_GNQ_ANALYSIS_ANALYSISINITIATORS_H
#define GANTREL_COMMANDS_GNQ_ANALYSIS_ANALYSISINITIATORS_H

// The class initiators of the cluster's machines: for every record of cluster_all_machines, one
// GNQ_MACH_CLASS per run class of the machine's run policy (in the policy's order) with its
// configured initiators, the initiators free now (configured less the class's active task
// instances, capped by the free starters, 0 on an unusable machine or for a drained class) and
// its drain mark. Needs the activity lists (AnalysisActivity.h) and every record's classes list.

#include "commands/gnq/analysis/AnalysisTables.h"

// Fills the classes lists; always 0.
int ComputeConfigAvailableInitiators();

#endif
