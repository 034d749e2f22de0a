#ifndef GANTREL_COMMANDS_GNQ_QUEUELONG_H
#define GANTREL_COMMANDS_GNQ_QUEUELONG_H

// gnq's long listing (-l): one block of labelled lines per step, one attribute a line, in a
// fixed order. Every line is a numbered message of catalogue set 14; a value that is absent
// prints empty, so that every label of a section is printed.

#include "util/SimpleVector.h"

class Job;
struct _gnq_mach;
struct _gnq_step;
struct rusage64;

// The hosts of the host tree of the step being listed, in the order the node blocks meet them,
// and the tree's fan-out. The vector holds entries only while one step is listed; hic_fan_out
// keeps the last step's fan-out.
extern SimpleVector<_gnq_mach*> step_all_machines;
extern int hic_fan_out;

// Prints the block of step (nothing for a null step or a step without its job record).
// listing_kind is the command's listing word: 2 (-x) adds the step's environment. job is the
// library job of the step. The first argument is not read (callers pass 4).
void DisplayStepLong(int, _gnq_step* step, int listing_kind, Job* job);

// The usage blocks of the step's detail: its starter process and its own processes. Each is
// the user, system and total CPU time ("H:MM:SS.uuuuuu") and the fourteen counters.
void display_rusage_starter(rusage64* usage);
void display_rusage_step(rusage64* usage);

// The status of the hosts in step_all_machines in the order of the step's communication tree
// of fan-out hic_fan_out: the host at index with the given stride has the children index +
// stride .. index + hic_fan_out * stride, each reached with stride hic_fan_out * stride. The
// heading names cluster when one is given. Callers start at index 0 with stride 1.
void DisplayStepHTreePreorder(int index, int stride, char* cluster);

#endif
