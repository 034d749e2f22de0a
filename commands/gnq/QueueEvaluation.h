#ifndef GANTREL_COMMANDS_GNQ_QUEUEEVALUATION_H
#define GANTREL_COMMANDS_GNQ_QUEUEEVALUATION_H

// gnq -s: for each step named, the central manager's own evaluation of why it is not running,
// as the job query returns it (its messages, when it was last considered, the top-dog start
// estimate, the reasons of its flag word and the steps it waits to preempt).

struct _gnq_step;

// 1 when the cluster's scheduler is the external one (SCHEDULER_TYPE API); set by each query.
extern int scheduler_is_api;

// Asks the central manager for the jobs and steps named and prints each step's evaluation.
// Ends the command when the query fails (2512-301, status 1) or has nothing to report
// (status 0). With long_form each step's long listing comes first.
void Process_GNQDS_Query(char** jobs, int job_count, char** steps, int step_count, int long_form);

// An empty line and "===== EVALUATIONS FOR JOB STEP host.job.step =====".
void Print_GNQDS_SimpleBanner(_gnq_step* step);
// The step-state line, then the reason text of the step's flag word with its dependency
// expressions, or else the steps it waits to preempt. -1 for a null step, 0 when the step has
// no tested reason and nothing to preempt, else 1.
int NegotiatorFlagCheck(_gnq_step* step);
// The explanation of a hold for missing consumable-resource definitions: 1 when printed.
int PrintConsResModifyHold(_gnq_step* step);
// The step-state line, then why a deferred step waits (its hold-until time, when it is still
// ahead), that a step not waiting is not evaluated, or that the reason is unknown.
void ShowDeferredDiag(_gnq_step* step);
void ShowNonWaitingDiag(_gnq_step* step);
void ShowErrorDiag(_gnq_step* step);

#endif
