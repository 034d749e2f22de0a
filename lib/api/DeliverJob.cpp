#include "api/DeliverJob.h"

#include "job/Job.h"
#include "log/GnError.h"
#include "stream/GnSocket.h"
#include "stream/GnStream.h"
#include "trans/PeerIdentity.h"
#include "trans/ProcessNames.h"
#include "trans/SubmitJobRequest.h"
#include "trans/TransSettings.h"

namespace {

int failed(GnError** error, int code, const string& text) {
    if (error) *error = new GnError(D_ALWAYS, 1, text + "\n");
    return code;
}

}  // namespace

int gn_deliver_job(Job* job, const char* host, GnError** error) {
    if (error) *error = nullptr;
    if (!job) return failed(error, SubmitJobRequest::BAD_JOB, "No job was given to submit.");
    const TransSettings& cfg = TransSettings::current();
    const bool unix_socket = !host || !*host;
    string where, why;
    GnSocket* sock = nullptr;
    if (unix_socket) {
        where = cfg.commDirectory() + "/" + ScheddUnixStreamFileName;
        sock = GnSocket::connectUnix(where.c_str(), &why);
    } else {
        int port = cfg.scheddStreamPort();
        where = string(host) + " port " + string(port);
        sock = GnSocket::connectTcp(host, port, cfg.connect_timeout_ms, &why);
    }
    const string daemon = string(scheddName) + " at " + where;
    if (!sock) return failed(error, SubmitJobRequest::NOT_DELIVERED, "Cannot connect to " + daemon + ": " + why + ".");

    // The stream owns the socket from here.
    GnStream s(sock, cfg.read_timeout_ms);
    if (!PeerIdentity::writeHeader(s, unix_socket, SubmitJobRequest::COMMAND, why) ||
        !SubmitJobRequest::writeJob(s, *job)) {
        if (why.empty()) why = "the request could not be written";
        return failed(error, SubmitJobRequest::NOT_DELIVERED, "Cannot send the job to " + daemon + ": " + why + ".");
    }
    int code = 0, number = 0;
    string queue_host, message;
    if (!SubmitJobRequest::readReply(s, code, number, queue_host, message))
        return failed(error, SubmitJobRequest::NO_REPLY, "No answer from " + daemon + " to the submission.");
    if (code != SubmitJobRequest::OK) {
        // A daemon gives negative codes only; anything else is no answer of the protocol.
        if (code > 0) code = SubmitJobRequest::NO_REPLY;
        return failed(error, code, daemon + " did not queue the job: " + message + ".");
    }
    job->number = number;
    job->scheddHost = queue_host;
    return 0;
}
