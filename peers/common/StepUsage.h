#ifndef GANTREL_PEERS_COMMON_STEPUSAGE_H
#define GANTREL_PEERS_COMMON_STEPUSAGE_H

// The usage of a step's processes as the stand-ins measure and add it: the kernel's report for
// a program (wait4) as the library's usage block (rusage64), and the sum over a step's task
// instances, machines and dispatches.

#include "job/Status.h"

struct rusage;

// What the kernel reports for a process, widened; a time of more seconds than the 32-bit word
// holds is held at its largest value, a negative value (none is) taken as 0.
rusage64 usageOf(const struct rusage& r);
// A block a process could have: no negative value, microseconds below a second.
bool plausibleUsage(const rusage64& u);
// Adds the usage of another process tree: the times with their microseconds carried, the
// counters summed, the largest resident set size kept (a high-water mark, as the kernel keeps
// it for a process's children). A sum past a word's range stays at its largest value; a value
// out of its range in either block (none is in a plausible one) counts as its nearest bound.
void addUsage(rusage64& to, const rusage64& more);
// User and system time in seconds.
double cpuSeconds(const rusage64& u);

#endif
