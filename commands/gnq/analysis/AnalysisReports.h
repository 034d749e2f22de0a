#ifndef GANTREL_COMMANDS_GNQ_ANALYSIS_ANALYSISREPORTS_H
#define GANTREL_COMMANDS_GNQ_ANALYSIS_ANALYSISREPORTS_H

// The analysis's banner and success reports, and its small routines: candidate sets of node
// records, node ordering, name conversions, the machine term of a requirements text, blanks,
// reason-text lists and host lines.

#include "api/ProcId.h"
#include "commands/common/CommandRoutines.h"
#include "commands/gnq/QueueListing.h"
#include "commands/gnq/analysis/AnalysisTables.h"
#include "util/BitVector.h"

// The step's simple banner, SUMMARY, the verdict (success or failure, by the host list) and
// the step's basic requirements.
void Print_GNQDS_Banner(_gnq_step* step, int success);
// SUMMARY and, when the step carries no central-manager messages, the success verdict.
void Print_GNQDS_BasicSuccessReport(_gnq_step* step);
void Print_GNQDS_StripedAnalysisSuccessReport(_gnq_step* step);
void Print_GNQDS_BlockingSuccessReport(_gnq_step* step);
void Print_GNQDS_NonBlockingSuccessReport(_gnq_step* step);

// A node record's candidate machines: its `candidates` as a bit vector (null: none).
inline BitVector* NodeCandidates(_gnq_node* node) {
    return node ? static_cast<BitVector*>(node->candidates) : nullptr;
}
int count_available_machine(_gnq_node* node);
// Clears in b's candidates the first n set bits of a's (one when n < 1).
void remove_assigned_machines(_gnq_node* a, _gnq_node* b, int n);
// qsort order of node-record pointers: more initiators per instance first.
int Comp_GNQ_NODE(const void* a, const void* b);

char* procId_to_procName(PROC_ID* id);
// host of host.job.step / host.job (heap copies), or null.
char* stepname_to_hostname(const char* name);
char* jobname_to_hostname(const char* name);
// A heap copy with its first "Machine == machine.NAME" term turned into "(T)" and blanks, or null.
char* ModifyMachineRequirement(const char* text);
void PrintBlankSpaces(int n);
[[noreturn]] void AbortQuery();

// Per-machine reason texts: formatted from catalogue set 14 (cut to 2047 characters) and kept
// as heap copies; printed each after three blanks, then freed.
void AddReasonText(Vector<char*>& texts, const string& text);
void PrintReasonTexts(Vector<char*>& texts);
void FreeReasonTexts(Vector<char*>& texts);

// One host line: three integer sort keys and its text, ordered as the status lines are
// (Comp_QS_Lines), so it is the status-line record.
using GNQ_HOST_LINE = GNQ_STATUS_LINE;
extern SimpleVector<GNQ_HOST_LINE*> query_host_lines;
// Prints the host lines sorted (14/359); each entry's text reference is cleared, not freed.
void DisplayHostSortedOutput();

#endif
