#ifndef GANTREL_CM_QUEUES_H
#define GANTREL_CM_QUEUES_H

// The orders of the central manager's step and machine trees and time-delay queues. Each is a
// compare function of two stored objects: negative when the first goes first, 0 when neither
// does, positive otherwise. "Normalised" results are exactly -1, 0 or +1; the others pass the
// text comparison's own value on. The orders of jobs are in cm/core/InactiveQueue.h, the
// identifier-against-key orders of the indexes beside their trees (cm/model/cmShared.h, cm/model/ClassRec.h,
// cm/model/UserRec.h, cm/model/GroupRec.h).

class Context;

// A comparison's result normalised: -1, 0 or +1 by its sign.
inline int compare_sign(int r) { return r < 0 ? -1 : (r > 0 ? 1 : 0); }

// By step identifier, normalised.
int step_compare(void* a, void* b);
// step_compare for qsort over an array of step pointers (each argument points to one).
int step_compare_qsort(const void* a, const void* b);
// The system priority order of the idle trees: a favoured step first, then a step of a favoured
// user, then the larger SYSPRIO sort key, the earlier queue-date sort key, the smaller StepCnt
// (unsigned). Only a step compares equal to itself, unless two steps share a StepCnt.
int step_prio_compare(void* a, void* b);
// The order of a user's steps within a class: a favoured step first, then the larger user
// priority, the larger last computed SYSPRIO, the earlier queue date of the job, then
// step_compare.
int step_uprio_compare(void* a, void* b);

// Date orders, earlier first; equal dates fall back to step_compare, so two distinct steps never
// compare equal. The wall-clock and rejection orders then compare the texts once more (raw).
int step_date_compare(void* a, void* b);           // deferred start date
int step_assigned_date_compare(void* a, void* b);  // assigned-hold due time
int step_wallclock_hard_date_compare(void* a, void* b);
int step_wallclock_soft_date_compare(void* a, void* b);
// Rejection records: due time, then step_compare of their steps, then the raw comparison of
// their machines' names.
int step_rejected_date_compare(void* a, void* b);

// The machine-priority order of "serverpath": the higher MACHPRIO first, then the raw comparison
// of the names. A MACHPRIO that is not a number counts as -1.0e9, the value of a MACHPRIO that
// cannot be evaluated, so that the order stays a total order.
int machine_prio_compare(void* a, void* b);

// Scan action that copies a tree into a vector: takes a reference on the context and appends it
// to the SimpleVector<Context*> that `list` points to. A null context or list, or a non-null
// `third`, stops the process.
void insert_context(Context* c, void* list, void* third);

#endif
