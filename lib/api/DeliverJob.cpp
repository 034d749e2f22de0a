/*
 * Submits a job in one exchange: the requested clusters are put into it, a connection to the
 * job-queue daemon is opened, the job is written, and the reply is read from the same stream. The
 * job's number and queue host change only after the daemon has accepted it.
 */
#include "api/DeliverJob.h"

#include <cstdlib>

#include "api/ApiCodes.h"
#include "api/ApiConnection.h"
#include "api/ApiError.h"
#include "config/ClusterInfo.h"
#include "job/Job.h"
#include "log/GnError.h"
#include "stream/GnStream.h"
#include "trans/SubmitJobRequest.h"

namespace {

// The clusters GN_CLUSTER_LIST names (blank separated) become the job's requested clusters;
// without any the job keeps what it has.
void carryClusterList(Job& job) {
    const char* env = std::getenv("GN_CLUSTER_LIST");
    Vector<string> names(0, 5);
    string words(env ? env : "");
    for (int i = 0; i < words.length();) {
        while (i < words.length() && (words[i] == ' ' || words[i] == '\t')) ++i;
        int end = i;
        while (end < words.length() && words[end] != ' ' && words[end] != '\t') ++end;
        // Trailing blanks leave end equal to i, so no empty name is added: " a  b " gives "a" and
        // "b".
        if (end > i) names.insert(words.substr(i, end - i));
        i = end;
    }
    if (names.size() == 0) return;
    ClusterInfo* info = job.clusterInfo();
    if (!info) {
        info = new ClusterInfo;
        job.clusterInfo(info);
    }
    // The names replace the earlier requested clusters; they are not added to them.
    info->requested_clusters = names;
}

}  // namespace

int gn_deliver_job(Job* job, const char* host, GnError** error) {
    if (error) *error = nullptr;
    if (!job) return ApiError::fail(error, SubmitJobRequest::BAD_JOB, "No job was given to submit");
    // Done before the connection is opened, so the job keeps these clusters even when the delivery
    // fails.
    carryClusterList(*job);
    ApiConnection conn;
    if (conn.open(GN_SCHEDD, host, SubmitJobRequest::COMMAND, error) != GN_API_OK)
        return SubmitJobRequest::NOT_DELIVERED;
    const string daemon = conn.daemonName() + " on " + conn.where();
    if (!SubmitJobRequest::writeJob(*conn.stream(), *job))
        return ApiError::fail(error, SubmitJobRequest::NOT_DELIVERED,
                              "Cannot send the job to " + daemon + ": the connection failed while it was written");
    int code = 0, number = 0;
    string queue_host, message;
    // The whole job has been written by now, so NO_REPLY does not prove that it was not queued,
    // while NOT_DELIVERED means that the sending did not complete.
    if (!SubmitJobRequest::readReply(*conn.stream(), code, number, queue_host, message))
        return ApiError::fail(error, SubmitJobRequest::NO_REPLY, "No answer from " + daemon + " to the submission");
    if (code != SubmitJobRequest::OK) {
        // A daemon gives negative codes only; anything else is no answer of the protocol.
        if (code > 0) code = SubmitJobRequest::NO_REPLY;
        return ApiError::fail(error, code, daemon + " did not queue the job: " + message);
    }
    job->number = number;
    job->scheddHost = queue_host;
    return 0;
}
