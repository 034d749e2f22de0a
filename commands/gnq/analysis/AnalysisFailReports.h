#ifndef GANTREL_COMMANDS_GNQ_ANALYSIS_ANALYSISFAILREPORTS_H
#define GANTREL_COMMANDS_GNQ_ANALYSIS_ANALYSISFAILREPORTS_H

// The reports of a step that the trial assignment could not place: the banner, then per switch
// fabric the lines the assignment stored (AnalysisAssign.h). The per-fabric reports cover every
// fabric the step's switch requests reach (one section without such requests), the fabric-zero
// ones only the fabric whose real network id is 0, the striped ones the fabric given. Each
// expects the step's message lists of its kind (Set_GNQDS_MessageBuffers).

#include "commands/gnq/analysis/AnalysisTables.h"

void Print_GNQDS_BlockingFailReport(GNQ_STEP* step);
void Print_GNQDS_BlockingFabricZeroFailReport(GNQ_STEP* step);
void Print_GNQDS_NonBlockingFailReport(GNQ_STEP* step);
void Print_GNQDS_NonBlockingFabricZeroFailReport(GNQ_STEP* step);
void Print_GNQDS_StripedBlockingFailReport(GNQ_STEP* step, int fabric);
void Print_GNQDS_StripedNonBlockingFailReport(GNQ_STEP* step, int fabric);

#endif
