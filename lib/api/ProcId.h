#ifndef GANTREL_API_PROCID_H
#define GANTREL_API_PROCID_H

// Job and step identifiers as the commands take them from their command lines, and the full
// form of a reservation identifier.

#include "util/string.h"

// One parsed job or step identifier. An array of them ends with a record whose job_number is 0.
struct PROC_ID {
    int job_number;   // the job number (1 or more)
    int step_number;  // the step number; -1 for the whole job
    char* host_name;  // the machine the job was submitted to (malloc'd)
};

// Parses "[host.]job[.step]": the last one or two dot-separated parts that are all digits are
// the job and step (two digit parts) or the job (one); everything before them is the host, which
// defaults to this machine's official name. Returns a new record (malloc'd, like its host name:
// the caller frees both), or null for any other text: no digit part, an empty part, a number
// outside 32 bits, or a job number of 0, which would end an array of identifiers.
PROC_ID* ConvertToProcId(const char* text);

// Frees an array of identifiers (up to its terminating record) with the host names it holds.
void free_proc_ids(PROC_ID* ids);

// Completes a reservation identifier "[host.]rid[.r]" to its full form "host.rid.r" in place; the
// host defaults to this machine's official name. 0 on success; -1 when the text is not of that
// form (it is then left unchanged).
int formFullRid(string& rid);

#endif
