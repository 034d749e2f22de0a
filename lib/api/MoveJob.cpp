/*
 * Asks the central manager to move a job, then waits on a listening socket of its own for the
 * outcome, which arrives over a separate connection. The listener comes first because its port
 * travels in the request, and the wait starts only once the request has returned 0. Connections
 * from unexpected hosts and records that do not fit are dropped without ending the wait, which a
 * single deadline limits.
 */
#include "api/MoveJob.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <memory>

#include "api/ApiCodes.h"
#include "api/ApiError.h"
#include "api/ApiProcess.h"
#include "api/ApiRequest.h"
#include "api/ProcId.h"
#include "log/dprintf.h"
#include "stream/GnSocket.h"
#include "stream/GnStream.h"
#include "trans/CmdReturnData.h"
#include "trans/GnMoveJobParms.h"

namespace {

constexpr int kMoveJob = 143;

// The host part of "host.job".
string jobHost(const string& job_id) {
    const std::string& s = job_id.str();
    // The last dot is the separator, since a host name may hold dots itself: "n1.site.42" gives
    // "n1.site". A text without a dot comes back whole.
    const size_t dot = s.rfind('.');
    return string(dot == std::string::npos ? s : s.substr(0, dot));
}

bool loopback(const sockaddr* a) {
    if (a->sa_family == AF_INET)
        return (ntohl(reinterpret_cast<const sockaddr_in*>(a)->sin_addr.s_addr) >> 24) == 127;
    if (a->sa_family == AF_INET6) {
        const in6_addr& x = reinterpret_cast<const sockaddr_in6*>(a)->sin6_addr;
        return IN6_IS_ADDR_LOOPBACK(&x);
    }
    return false;
}

// Whether return data from the address may come from one of the named hosts: the address is
// one of theirs, or a loopback address while the host is this one.
bool fromHost(const string& host, const sockaddr* a, const string& self) {
    // An unknown host matches no sender; the central manager's name is empty when there is no
    // process object.
    if (host.empty()) return false;
    if (GnSocket::nameHasAddress(host.c_str(), a)) return true;
    // A daemon on this machine may connect over loopback, an address its host name need not
    // resolve to. That is accepted only if the expected host is this machine.
    return loopback(a) && (host == self || host == "localhost");
}

}  // namespace

int gn_move_job(int version, GnError** holder, GnMoveJobRequest** requests) {
    return gn_move_job_wait(version, holder, requests, GN_MOVE_JOB_WAIT_SECONDS * 1000);
}

int gn_move_job_wait(int version, GnError** holder, GnMoveJobRequest** requests, int wait_ms) {
    ApiError::clearPending();
    if (version != GN_API_VERSION)
        return ApiError::fail(holder, GN_API_BAD_ARGUMENT,
                              "The interface version " + string(version) + " is not supported (the version is " +
                                  string(GN_API_VERSION) + ")");
    GnMoveJobRequest* r = requests ? requests[0] : nullptr;
    if (!r || !r->job_id || !*r->job_id || !r->cluster_name || !*r->cluster_name)
        return ApiError::fail(holder, GN_API_BAD_ARGUMENT, "A move request needs a job and a cluster");
    ApiProcess* process = ApiProcess::create(1);

    // Listen first: the return data may come before the answer has been read.
    string error;
    // Port 0 lets the system pick a free port; localPort reads the chosen one for the request
    // below.
    std::unique_ptr<GnSocket> listener(GnSocket::listenTcp("0.0.0.0", 0, 4, &error));
    if (!listener) return ApiError::fail(holder, GN_API_NO_CONNECTION, "Cannot listen for the move's outcome: " + error);

    GnMoveJobParms record(0);
    record.get_ref(nullptr);
    record.job_id = fullProcId(r->job_id);
    record.cluster_name = r->cluster_name;
    record.remote_cmd.host = process ? process->localHostName() : string();
    if (record.remote_cmd.host.empty()) record.remote_cmd.host = "127.0.0.1";
    record.remote_cmd.port = listener->localPort();
    const int code = gn_request_call(version, holder, GN_CM, nullptr, kMoveJob, record);
    if (code != 0) return code;

    const string self = process ? process->localHostName() : string();
    const string cm_host = process ? process->lastCmHost() : string();
    const string schedd_host = jobHost(record.job_id);
    // The deadline is fixed once, on a clock that changes to the system time do not move, so
    // dropped connections cannot prolong the wait: of 120000 ms, a stranger after 30 s leaves
    // 90000.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        // Time already used up is caught before it could reach waitReadable as a zero or negative
        // timeout. A failed wait leaves the loop too and ends as GN_API_NO_ANSWER.
        if (left <= 0 || listener->waitReadable(static_cast<int>(left)) != 1) break;
        std::unique_ptr<GnSocket> conn(listener->accept());
        if (!conn) continue;
        sockaddr_storage peer{};
        socklen_t len = sizeof peer;
        if (::getpeername(conn->fd(), reinterpret_cast<sockaddr*>(&peer), &len) != 0) continue;
        const sockaddr* a = reinterpret_cast<const sockaddr*>(&peer);
        const string from = GnSocket::numericHost(a, len);
        // The sender is checked before anything it sent is decoded.
        if (!fromHost(cm_host, a, self) && !fromHost(schedd_host, a, self)) {
            dprintfx(D_ALWAYS, "%s: return data from %s is dropped: it is neither the central manager's host %s nor the job-queue host %s.\n",
                     dprintf_command(), from.c_str(), cm_host.c_str(), schedd_host.c_str());
            continue;
        }
        // release hands the socket to the stream, so conn no longer closes it at the end of the
        // turn.
        GnStream s(conn.release(), CmdReturnData::TIMEOUT_MS);
        s.setRecordDeadline(CmdReturnData::TIMEOUT_MS);
        s.setMaxRecord(CmdReturnData::MAX_TEXT + 1024);
        CmdReturnData data;
        if (!data.read(s) || data.command != kMoveJob) {
            dprintfx(D_ALWAYS, "%s: return data from %s that does not decode is dropped.\n", dprintf_command(),
                     from.c_str());
            continue;
        }
        // The text is passed on whatever the code is, so a successful move leaves a message in the
        // holder as well.
        ApiError::daemonMessages(holder, &data.text, 1);
        return data.return_code;
    }
    return ApiError::fail(holder, GN_API_NO_ANSWER,
                          "No outcome of the move of job " + record.job_id + " came back in time");
}
