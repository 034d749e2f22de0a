#ifndef GANTREL_API_DELIVERJOB_H
#define GANTREL_API_DELIVERJOB_H

// The delivery half of job submission: a job already built is handed to a job-queue daemon
// (daemon selector 1), which numbers, names and queues it.

class GnError;
class Job;

// Sends `job` with its steps to the job-queue daemon of this machine, through its Unix socket
// in the communication directory, when `host` is null or empty; else to the daemon of `host`
// over TCP at the configured job-queue daemon port. The communication directory and the port
// are the ones in force (TransSettings). On success returns 0 and fills in the job's number
// and job-queue host. Otherwise returns a negative SubmitJobRequest code (the daemon's own, or
// NOT_DELIVERED and NO_REPLY for a failed exchange) and, when `error` is given, a new GnError
// chain (severity 1) that says why, with the daemon's message; the caller deletes it.
int gn_deliver_job(Job* job, const char* host, GnError** error);

#endif
