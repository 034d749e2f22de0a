#ifndef GANTREL_COMMANDS_GNQ_QUEUESCHEDDS_H
#define GANTREL_COMMANDS_GNQ_QUEUESCHEDDS_H

// The job-queue daemons that gnq -x asks, and what it asks each: every active daemon (from the
// central manager's machine list), the daemons of a -h host list, or the daemons that hold the
// jobs and steps named on the command line (the central manager tells which daemon holds which
// job).

#include "util/Vector.h"
#include "util/string.h"

// One job-queue daemon to ask; made here, freed by FreeScheddRecords once the route is done.
struct SCHEDD_RECORD {
    char* host;        // the daemon's machine (heap copy)
    char** job_list;   // the whole-job identifiers it holds (NULL-terminated), or null
    char** step_list;  // the step identifiers it holds (NULL-terminated), or null
};

// Appends the names of the machines whose job-queue daemon is not Down, in the central
// manager's order. The size of names; 0 when the central manager answered with nothing, -1 for
// its empty answer. A central manager that cannot be asked ends the command (2512-301, status 1).
int getActiveScheddList(Vector<string>& names);

// The daemons to ask, as a NULL-terminated list. Without identifiers: one record per host of
// hosts (this machine alone when hosts is null). With identifiers: one record per daemon that
// holds one of them, with the jobs and steps of the lists it holds, in the lists' order;
// identifiers whose job the central manager does not report are dropped. unused is not read.
// Null only when no job query can be made.
SCHEDD_RECORD** CreateScheddRecords(char** jobs, char** steps, char** hosts, char** unused);

// Frees a record list with its records and their lists.
void FreeScheddRecords(SCHEDD_RECORD** records);

#endif
