#ifndef GANTREL_COMMANDS_GNQ_QUEUELONG_H
#define GANTREL_COMMANDS_GNQ_QUEUELONG_H

// gnq's long listing (-l): one block of labelled lines per step, one attribute a line, in a
// fixed order. Every line is a numbered message of catalogue set 14; a value that is absent
// prints empty, so that every label of a section is printed.

class Job;
struct _gnq_step;

// Prints the block of step (nothing for a null step or a step without its job record).
// listing_kind is the command's listing word: 2 (-x) adds the step's environment. job is the
// library job of the step. The first argument is not read (callers pass 4).
void DisplayStepLong(int, _gnq_step* step, int listing_kind, Job* job);

#endif
