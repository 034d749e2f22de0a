#ifndef GANTREL_TRANS_SUBMITJOBREQUEST_H
#define GANTREL_TRANS_SUBMITJOBREQUEST_H

// The submission of a job to a job-queue daemon: the one form that the submitting side and the
// daemon both use.
//
// Request: the connection's first record carries the command word SubmitJobRequest::COMMAND
// (after the identity header of PeerIdentity) and, as its body, one job element (type 17,
// sub-type 30) with its steps; the job command file text travels in the job. End of record.
//
// Reply, one record: int 0, int job number, string job-queue host; or a negative int (one of
// the codes below) and a string message (what went wrong, without a final full stop). End of
// record.
//
// The daemon gives the number and the names and takes the owner from the connection's
// identity; whatever the body says of them is replaced.

#include "trans/PrivateCommands.h"
#include "util/string.h"

class Element;
class GnStream;

class SubmitJobRequest {
public:
    // Above every command id the system's peers use, within the command table.
    static constexpr int COMMAND = PRIVATE_SUBMIT_JOB;

    enum Code : int {
        OK = 0,
        BAD_JOB = -1,     // the record holds no job that decodes (truncated, malformed, too large)
        NO_STEPS = -2,    // the job has no steps
        NOT_QUEUED = -3,  // the daemon could not keep the job (its spool could not be written)
        NOT_SERVED = -4,  // the daemon does not take jobs now (it is stopping)
        // Failures of the submitting side.
        NOT_DELIVERED = -5,  // no connection to the daemon, or the request could not be sent
        NO_REPLY = -6,       // the daemon gave no answer that could be read
    };

    // Writes the body on a stream already positioned after the command word and ends the
    // record. 0 on failure.
    static int writeJob(GnStream& s, Element& job);
    // Reads the body: a new job element in `job` (the caller owns it) or 0 with the reason in
    // `error`, nothing made. Only a job element is accepted.
    static int readJob(GnStream& s, Element*& job, string& error);
    // Reads what is left of the record after a failed readJob, at most `limit` bytes, so that
    // the reply reaches a peer that is still writing. 0 when the record went on past the limit
    // or the connection ended.
    static int drainRecord(GnStream& s, long long limit);

    // The reply: a code of 0 with number and host, else the code and the message.
    static int writeReply(GnStream& s, int code, int number, const string& host, const string& message);
    // Reads a reply record. 0 when no reply could be read; otherwise the code, with number and
    // host (code 0) or the message (negative code) filled in.
    static int readReply(GnStream& s, int& code, int& number, string& host, string& message);
};

#endif
