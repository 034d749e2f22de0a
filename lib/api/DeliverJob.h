#ifndef GANTREL_API_DELIVERJOB_H
#define GANTREL_API_DELIVERJOB_H

// The delivery half of job submission: a job already built is handed to a job-queue daemon
// (daemon selector 1), which numbers, names and queues it.

class GnError;
class Job;

// Sends `job` with its steps to the job-queue daemon of this machine when `host` is null or
// empty, else to the daemon of `host`, by the route of api/ApiConnection.h: the daemon's Unix
// socket in the communication directory when it runs here and has one, else TCP at the
// configured job-queue daemon port. The clusters that GN_CLUSTER_LIST names travel in the job as
// its requested clusters. On success returns 0 and fills in the job's number and job-queue
// host. Otherwise returns a negative SubmitJobRequest code (the daemon's own, or NOT_DELIVERED
// and NO_REPLY for a failed exchange) and a GnError (severity 1) that says why, with the
// daemon's message: into `error` when it is given (the caller deletes it), else pending for
// gn_error.
int gn_deliver_job(Job* job, const char* host, GnError** error);

#endif
