#ifndef GANTREL_COMMANDS_GNQ_ANALYSIS_ANALYSISCHECKS_H
#define GANTREL_COMMANDS_GNQ_ANALYSIS_ANALYSISCHECKS_H

// The analysis's checks of one step against the gathered tables. Each whole-list check answers
// 1 when it found (and printed) a reason why the step cannot start, 0 when the step passes and
// -1 when it could not be made; the per-machine tests answer 1 for fits and 0 for does not fit.
// Reports are numbered messages of catalogue set 14; per-machine reason texts are collected
// and printed, each after three blanks, once the walk has ended.

#include <string>

#include "commands/gnq/analysis/AnalysisTables.h"

struct Expr;

// ----- consumable resources
// Task requirements against the host list's maxima (per machine) and sums (in total, except for
// the four machine resources ConsumableCpus, ConsumableVirtualMemory, ConsumableMemory and
// ConsumableLargePageMemory).
int BasicMachineResRequirementCheck(GNQ_STEP* step, SimpleVector<REQUIRED_RES*>* task_list, int tasks);
// Floating task requirements × tasks against cluster_floating_resources.
int FloatingResRequirementCheck(GNQ_STEP* step, SimpleVector<REQUIRED_RES*>* floating_list, int tasks);
// Each node requirement against some machine of hostlist_machines.
int GlobalNodeResRequirementCheck(GNQ_STEP* step, SimpleVector<REQUIRED_RES*>* node_list);
// The node requirements against one machine; `failed` names the first unmet one as name(amount).
int MachineNodeResRequirementCheck(GnMachine* machine, SimpleVector<REQUIRED_RES*>* node_list, string& failed);
// One node instance's task requirements against one machine's resources: 1 fits, 0 does not
// (a reason text goes to messages). A null step, node or machine ends the command.
int MachineResRequirementCheck(GNQ_STEP* step, _gnq_node* node, GnMachine* machine, SimpleVector<REQUIRED_RES*>* task_list,
                               SimpleVector<CONSUM_RES*>* machine_resources, int extra, Vector<char*>* messages);

// ----- machine availability
int MachineAvailabilityCheck(GNQ_STEP* step);
// The limit of running steps per machine when consumable resources are enforced.
constexpr int kEnforcedRunningStepLimit = 64;
// Whether the machine is at the limit: the cluster and the machine enforce consumable
// resources and kEnforcedRunningStepLimit or more steps run there. The whole-list check below
// and the trial assignments use it.
int MachineOverEnforcedStepLimit(GNQ_MACH_INFO* record);
int CheckMachineForKWGLimit(GNQ_STEP* step);
int MachineHasActiveStepsAfterPreemption(const char* class_name, GNQ_MACH_INFO* record);
int MachineHasNotSharedRunningTask(const char* class_name, GNQ_MACH_INFO* record);

// ----- START_CLASS and START
int EvalStartClassExpr(const char* class_name, GNQ_MACH_INFO* record);
// The machine's START expression for the step, printing nothing: 1 true, 0 false, -1 when the
// machine has none, it does not parse or it cannot be evaluated.
int EvalMachineStartExpr(GNQ_STEP* step, GnMachine* machine);
int StartClassCheck(GNQ_STEP* step);
int StartExprCheck(GNQ_STEP* step);
// The parsed START expressions of the machines are kept for the run; this drops them.
void FreeStartExpressions();

// ----- class initiators and max_total_tasks
int MinRequiredInitiators(GNQ_STEP* step);
int ClassGroupUserCheck(GNQ_STEP* step);
int MaxTotalTasksChecks(GNQ_STEP* step);

// ----- image size and execute directory
int ImageSizeRequirementIsOK(GnMachine* machine, GNQ_STEP* step);
int ImageSizeCheck(GNQ_STEP* step);
int ExecDirectoryCheck(GNQ_STEP* step);

// ----- requirements
// The step's requirements (of its first node, "( 1 == 1 )" without) as one expression, with a
// Machine == machine.name term relaxed; null for a null step or a text that is not one
// expression. The caller frees it with free_expr.
Expr* CreateStepRequirementExpr(GNQ_STEP* step);
// The requirements expression against one machine, printing nothing: 1 true, 0 false, -1 when
// it cannot be evaluated.
int EvalMachineRequirements(Expr* requirements, GnMachine* machine);
int SerialStepRequirementCheck(GNQ_STEP* step);
int PVM3StepRequirementCheck(GNQ_STEP* step);
int ParallelStepRequirementCheck(GNQ_STEP* step);

#endif
