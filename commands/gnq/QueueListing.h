#ifndef GANTREL_COMMANDS_GNQ_QUEUELISTING_H
#define GANTREL_COMMANDS_GNQ_QUEUELISTING_H

// gnq's one-line-per-step listings (standard, extended -x and torus -b), the sorted rows of the
// standard and torus listings, the step counters and the summary line.

#include "util/SimpleVector.h"

struct _gnq_step;

// One row of the standard or torus listing with its sort keys; the record owns its line
// (malloc'd). Higher sort classes print first, then higher q_sysprio, then earlier queue date;
// rows equal in all three keep the order they were made in (sequence).
struct GNQ_STATUS_LINE {
    int sort_class;
    int q_sysprio;
    int queue_date;
    char* line;
    int sequence;
};

// The rows made so far, in the order they were made.
extern SimpleVector<GNQ_STATUS_LINE*> query_status_lines;

// The listed steps by state, over the whole run.
extern int TotalJobSteps_gnqx;
extern int WaitingJobSteps_gnqx;
extern int PendingJobSteps_gnqx;
extern int RunningJobSteps_gnqx;
extern int HeldJobSteps_gnqx;
extern int PreemptedJobSteps_gnqx;

// The sort class of a state code: 15 running, 14 starting, 13 pending, 12 idle, 11 state 15,
// 10 held, 9 not queued, 3 remove pending, 2 removed, 1 completed, 6 any other.
int status_line_sort_class(int state);

// mode 1 the header, 2 the separator, 4 the row of step, 8 widens the columns to fit step (-W).
// kind is the listing word: exactly 2 the extended columns, exactly 0x80 the torus columns,
// otherwise the standard ones. With bit 0x2 of kind a row is printed at once, else it goes to
// query_status_lines.
void DisplayStepStandard(int mode, _gnq_step* step, int kind);

// qsort comparison of two GNQ_STATUS_LINE* pointers.
int Comp_QS_Lines(const void* a, const void* b);
// Sorts the collected rows and prints them; the records stay in query_status_lines.
void DisplayQueryStatusLines();
// Frees the collected rows and empties query_status_lines.
void FreeQueryStatusLines();

// The steps of one answer by state.
struct StepCounts {
    int total = 0;
    int waiting = 0;
    int pending = 0;
    int running = 0;
    int held = 0;
    int preempted = 0;
};
// Counts one step by its state code and flag word; completed-like states count nothing.
void CountStep(StepCounts& counts, int state, unsigned flags);
// Adds counts to the process-wide counters.
void AddToTotals(const StepCounts& counts);
// An empty line, then the queue form of the summary when query_all is 1, else its query form.
void PrintSummaryLine(const StepCounts& counts, int query_all);

#endif
