#ifndef GANTREL_COMMANDS_GNSUBMIT_JOBDUMP_H
#define GANTREL_COMMANDS_GNSUBMIT_JOBDUMP_H

// The dump of a submitted job (gnsubmit -P): the job and everything hanging from it as
// labelled lines on standard output (std::cout), one section per object, flushed line by
// line. Each section starts and ends with its header line. Nothing is changed.
//
// The job's credential is part of the job: its section shows the job's owner fields, and its
// address is that of the first of them. A step's environment list is the environment of its
// step variables; a step whose variables hold no environment has none (a null address). The
// model keeps no AFS token, DCE environment, step tracker, step umask, task executable of
// its own or completion time of a job just submitted: those show a null address, an empty
// text or the time 0. Enumerated members outside their name table show "UNKNOWN(<value>)".

#include <cstdint>

class AdapterReq;
class Job;
class Node;
class StepList;
class Step;
class StepVars;
class Task;
class TaskVars;

// Each prints its section and returns 0.
int print_job(Job* job);
int print_credential(Job* job);
int print_environment(Job* job);
int print_steplist(StepList* steps);
int print_step(Step* step);
int print_adapter_requirements(const AdapterReq* req);
int print_stepvars(StepVars* vars);
int print_node(Node* node);
int print_task(Task* task);
// exec_size: the size of the executable, which the step keeps.
int print_taskvars(TaskVars* vars, int64_t exec_size);

#endif
