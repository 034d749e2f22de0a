#ifndef GANTREL_API_MOVEJOB_H
#define GANTREL_API_MOVEJOB_H

// gn_move_job: moves one job that has not started to another cluster (request 143 to this
// cluster's central manager, which an administrator alone may send).
//
// The call takes a NULL-terminated array of request records and sends the first. It listens
// for the request's return data first (on a TCP port of its own, named in the record), sends
// the request, reads the central manager's answer and, when the request was taken, waits up to
// GN_MOVE_JOB_WAIT_SECONDS for one return-data record. Return data is taken only from the
// central manager's host and the job's job-queue host (the job identifier's host part); a
// record from elsewhere, or one that does not decode, is dropped with a line and the wait goes
// on.
//
// Results: 0 the job was moved (the job-queue daemon's text, naming the new job, in the
// holder); the central manager's refusal (-1 not an administrator, -2 no such job); the return
// data's code with its text in the holder (-1, -32 the central manager's refusals after the
// answer, -2 the job-queue daemon not reached, others the job-queue daemon's); or a GnApiCode
// of the frame (GN_API_BAD_ARGUMENT, GN_API_NO_CONNECTION, GN_API_NOT_SENT, GN_API_NO_ANSWER,
// the last also when no return data came in time).

class GnError;

struct GnMoveJobRequest {
    char* cluster_name;  // the cluster that is to take the job
    char* job_id;        // "host.job"
};

constexpr int GN_MOVE_JOB_WAIT_SECONDS = 120;

int gn_move_job(int version, GnError** holder, GnMoveJobRequest** requests);
// The same with the wait for return data given in milliseconds.
int gn_move_job_wait(int version, GnError** holder, GnMoveJobRequest** requests, int wait_ms);

#endif
