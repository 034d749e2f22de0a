#ifndef GANTREL_COMMANDS_GNQ_QUEUEJOBINFO_H
#define GANTREL_COMMANDS_GNQ_QUEUEJOBINFO_H

// gnq's per-answer dispatch: one answer of the job query printed in the chosen format.

class GnQueryJobs;
class Job;

// Makes the flat record of each of the count jobs (first, then query->nextObj()), counts their
// steps by state, drops steps of an unknown state, runs the width pass (-W) and then header and
// rows of the one-line listings, prints the sorted rows and the summary line. formats and
// format_count are the -f / -r categories; display_format and listing_kind the command's words.
void DisplayJobInfo(GnQueryJobs* query, Job* first, int count, int* formats, int format_count, int display_format,
                    int listing_kind);

#endif
