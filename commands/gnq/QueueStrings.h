#ifndef GANTREL_COMMANDS_GNQ_QUEUESTRINGS_H
#define GANTREL_COMMANDS_GNQ_QUEUESTRINGS_H

// The state words, step identifiers and time texts of gnq's listings.

#include "util/string.h"

struct _gnq_step;

// The word a listing shows for a step: the long word ("Running", "User & System Hold") when
// form is 1, the short form ("R", "HS") otherwise. *active becomes 1 for codes 1 to 3 (the step
// has or is getting machines), *idle 1 for codes 0 and 15; both are 0 otherwise. A code outside
// the table gives "Unknown" / "?". The word is the caller's own string, so a long preemption
// text is kept whole.
string GetStepStatus(int state, int flags, int form, int* active, int* idle, string preemption_text);

// "host.job.step" with the host's short name; unless -W was given, an identifier longer than
// total is cut (a cut part ends in "-"): both parts to host_max and number_max when both are
// longer, else the number part, else the host part, to what the other leaves. Returns a buffer
// of its own that the next call overwrites.
char* CreateIdString(_gnq_step* step, int total, int host_max, int number_max);

// "MM/DD HH:MM" in local time, or "MM/DD/YYYY HH:MM" when with_year is 1. Own buffer.
char* CreateTimeString(long* time, int with_year);

// text itself when it is shorter than length, else a copy of its first length characters (at
// most 4095) in a buffer of its own.
char* trunc_string(char* text, int length);

#endif
