#ifndef GANTREL_COMMANDS_GNQ_QUEUEPREEMPTION_H
#define GANTREL_COMMANDS_GNQ_QUEUEPREEMPTION_H

// gnq -p: the preemption history of each step, one row per event.

struct _gnq_step;

// mode 1 the header, 2 the separator, 4 one row per line of the step's history and then an
// empty line. A history line holds up to five "#"-separated fields (event, time, preemptor,
// preemptor end, state); fields past the fifth are not shown, missing ones show empty. kind is
// the listing word (0x100).
void DisplayStepPmpt(int mode, _gnq_step* step, int kind);

#endif
