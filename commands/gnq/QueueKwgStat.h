#ifndef GANTREL_COMMANDS_GNQ_QUEUEKWGSTAT_H
#define GANTREL_COMMANDS_GNQ_QUEUEKWGSTAT_H

// gnq -w: the CPU and memory figures of running steps, asked of the execution daemons of the
// machines that run them.

class GnQueryJobs;
class KwgStat;

// The figures of the first step of steps on the first host of hosts: 0, or -1 when the daemon
// could not be asked (2512-301, return code 1).
int ProcessKwgStat(char** hosts, char** steps);

// The figures of every running step of the jobs the prepared query selects, from every machine
// of each step; a daemon that cannot be asked gives 2512-301 and return code 1, the others are
// still asked. -1 for a null query (return code 1).
int ProcessJobsForKwgStat(GnQueryJobs* query);

// One host's block: the host line and the CPU, real, virtual and large-page memory figures.
// -1 for a null record.
int DisplayKwgStatInfo(char* host, KwgStat* stat);

#endif
