#ifndef GANTREL_CM_QUEUES_H
#define GANTREL_CM_QUEUES_H

// The orders of the central manager's step trees. Each is a compare function of two stored
// steps: negative when the first goes first, 0 when neither does, positive otherwise.

// By step identifier: the sign of strcmpx of the two ids.
int step_compare(void* a, void* b);
// The priority order of the idle and class trees.
int step_prio_compare(void* a, void* b);

#endif
