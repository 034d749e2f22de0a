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

// The identifier the central manager knows for a job or step word as a user types it:
// "host.job[.step]", the host completed as ConvertToProcId completes it ("12.0" on this machine
// is "<official name>.12.0"); a text ConvertToProcId refuses comes back as it is, for the
// daemon to answer.
string fullProcId(const char* text);

// Frees an array of identifiers (up to its terminating record) with the host names it holds.
void free_proc_ids(PROC_ID* ids);

// Completes a reservation identifier "[host.]rid[.r]" to its full form "host.rid.r" in place; the
// host defaults to this machine's official name. 0 on success; -1 when the text is not of that
// form (it is then left unchanged).
int formFullRid(string& rid);
// The same for an identifier that may name an occurrence, "[host.]rid[.r][.n]" with the ".r"
// before an occurrence number n: the base is completed and ".<n>" kept; n goes to `occurrence`
// (-1 when the text names none).
int formFullRid(string& rid, int& occurrence);

// Kinds of reservation identifier text.
enum : int {
    RID_NOT_VALID = -1,
    RID_PLAIN = 1,       // "[host.]rid"
    RID_FULL = 2,        // "[host.]rid.r"
    RID_OCCURRENCE = 3,  // "[host.]rid.r.n": an occurrence of a recurring reservation
};
int parseReservationIdType(const char* text);

#endif
