#ifndef GANTREL_API_JOBSUBMISSION_H
#define GANTREL_API_JOBSUBMISSION_H

// Job submission: gn_submit_xtnd reads a job command file (api/JobCommandFile.h) into a job
// and delivers it to this machine's job-queue daemon (api/DeliverJob.h); write_stdin and
// rm_temp_file keep a job command file typed on standard input in a private temporary file.

#include "util/string.h"

class GnError;
class Job;
class JobManagement;

// The job form gn_submit_xtnd hands back: the only one.
constexpr int GN_SUBMIT_JOB_VERSION = 10;

// Results of gn_submit_xtnd besides 0 and the negative codes of SubmitJobRequest.h (the
// daemon's refusals and a failed delivery).
enum GnSubmitCode : int {
    GN_SUBMIT_FILE_REFUSED = -7,  // the file cannot be read or holds errors; nothing was sent
    GN_SUBMIT_NO_CONFIG = -8,     // no configuration could be read
    GN_SUBMIT_BAD_ARGUMENT = -9,  // no file, no places for the results, or another job form
};

// Submits the job command file `file` (relative to the current directory):
//     gn_submit_xtnd(file, &jm, &job, notify_program, notify_address, 10, NULL, &error, 1)
// The job's owner is the real user and group of the process, its submitting host this one,
// its command file the file's text. notify_program and notify_address (null for none) travel
// in the job: the program the job-queue daemon runs as each step ends, and the address it
// passes to it. GN_CLUSTER_LIST (blank-separated names) becomes the job's requested clusters,
// GN_CLUSTER_OPTION ("scale_across", or empty) each step's cluster option; the job goes to
// this machine's job-queue daemon either way. `version` is the job form (10); `reserved_text`
// and `reserved_flag` (NULL and 1) are taken and not read.
//
// 0 when the daemon queued the job: *jm is a new JobManagement (the caller deletes it), *job
// the job it holds, with the job-queue host, the number the daemon gave and the steps.
// Otherwise non-zero (a GnSubmitCode or a SubmitJobRequest code), *jm and *job null, and the
// messages that say why (severity 1) appended to *error, or pending for gn_error when error is
// null.
int gn_submit_xtnd(const char* file, JobManagement** jm, Job** job, const char* notify_program,
                   const char* notify_address, int version, const char* reserved_text, GnError** error,
                   int reserved_flag);

// The same for the make-reservation request of a job command file: every step asks for the
// reservation the request makes ("MAKERES" as its requested reservation).
int gn_submit_for_reservation(const char* file, JobManagement** jm, Job** job, GnError** error);

// The job command file of a make or change request (method or change 10), submitted with
// gn_submit_for_reservation: on success (0) `first_step` is the identifier of the job's first
// step ("<job-queue host>.<number>.0"), which the request then names as its job step, and the
// holder keeps the message that names the submitted job, for gn_error with the request's.
// Otherwise the submission's code and messages.
int submitReservationJob(const char* file, GnError** holder, string& first_step);

// Copies standard input, byte for byte, into a new temporary file that only its owner may
// read and write (mode 0600) in TMPDIR, else /tmp. Its name as a new C text (free it with
// free()), or null when the file cannot be made or written (nothing is left behind).
char* write_stdin();
// Removes the file write_stdin made. 0 when it was removed, -1 otherwise.
int rm_temp_file(const char* name);

#endif
