#ifndef GANTREL_COMMANDS_GNQ_QUEUEJOBFILE_H
#define GANTREL_COMMANDS_GNQ_QUEUEJOBFILE_H

// gnq -x -d: a job's command file as its owner wrote it.

class Job;

// The banner "================== Job <id> ==================" and the file's text unchanged; the
// no-status message for a job that came without its file.
void DisplayUsersJCF(Job* job);

#endif
