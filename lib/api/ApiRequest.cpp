/*
 * Runs whole requests, each over an ApiConnection that lives for one exchange: connect, send,
 * wait, then read the answer code and messages. gn_request_call returns that code as it is and
 * fills the caller's holder. The command objects pass no holder, so their messages stay pending,
 * and they reduce the outcome to 1, -1 or 0. Every sending call clears the pending error first, so
 * what is pending afterwards belongs to the latest request.
 */
#include "api/ApiRequest.h"

#include "api/ApiCodes.h"
#include "api/ApiConnection.h"
#include "api/ApiError.h"
#include "api/ApiProcess.h"
#include "api/GnCancelCommand.h"
#include "config/GnConfig.h"
#include "model/Element.h"
#include "model/TypeCodes.h"
#include "trans/CmdParms.h"
#include "trans/GnNetProcess.h"
#include "trans/RequestReply.h"

namespace {

// One request and its answer: the daemon's code, or the frame's; the messages go to the holder.
// A central-manager request goes to the cluster named (empty: as GN_CLUSTER_LIST says).
int exchange(GnError** holder, int daemon, const char* host, int command, Element& record, bool& answered,
             const string& cluster = string()) {
    // Set only once an answer code was read. A daemon may itself answer -3, the value of
    // GN_API_NO_CONNECTION, and only this flag tells the two apart.
    answered = false;
    ApiProcess::create(1);
    ApiConnection conn;
    conn.toCluster(cluster);
    int rc = conn.open(daemon, host, command, holder);
    if (rc == GN_API_OK) rc = conn.send(record, holder);
    if (rc == GN_API_OK) rc = conn.awaitReply(holder);
    if (rc != GN_API_OK) return rc;
    int code = 0;
    Vector<string> messages(0, 5);
    if (!RequestReply::read(*conn.stream(), code, messages)) return conn.badAnswer(holder, "it holds no answer code");
    answered = true;
    ApiError::daemonMessages(holder, messages.size() > 0 ? &messages[0] : nullptr, messages.size());
    // A refusal without text still leaves one message, so the caller has something to print.
    if (code < 0 && messages.size() == 0)
        ApiError::fail(holder, code,
                       conn.daemonName() + " on " + conn.where() + " refused the request (code " + string(code) + ")");
    return code;
}

}  // namespace

int gn_request_call(int version, GnError** holder, int daemon, const char* host, int command, Element& record) {
    ApiError::clearPending();
    if (version != GN_API_VERSION)
        return ApiError::fail(holder, GN_API_BAD_ARGUMENT,
                              "The interface version " + string(version) + " is not supported (the version is " +
                                  string(GN_API_VERSION) + ")");
    bool answered = false;
    return exchange(holder, daemon, host, command, record, answered);
}

ApiCommand::ApiCommand(int command) : command_(command) { ApiProcess::create(1); }

namespace {

// The result of a command object's request: 1 taken, -1 refused, 0 not sent or not answered.
int sendRequest(int command, CmdParms* parms, int daemon, const char* host, const string& cluster, int& reply_code) {
    ApiError::clearPending();
    reply_code = 0;
    if (!parms) {
        ApiError::fail(nullptr, GN_API_BAD_ARGUMENT, "No request was given to send");
        return 0;
    }
    bool answered = false;
    const int code = exchange(nullptr, daemon, host, command, *parms, answered, cluster);
    // A failed connection (-3, not answered) gives 0 and leaves reply_code at 0; a daemon's answer
    // of -1 gives -1 and a reply_code of -1.
    if (!answered) return 0;
    reply_code = code;
    return code >= 0 ? 1 : -1;
}

}  // namespace

int ApiCommand::sendTransaction(CmdParms* parms, int daemon, const char* host) {
    return sendRequest(command_, parms, daemon, host, string(), reply_code_);
}

int ApiCommand::sendRemoteCommand(CmdParms* parms, const char* cluster) {
    // An empty name must stop here: passed on, it would make the route fall back to
    // GN_CLUSTER_LIST.
    if (!cluster || !*cluster) {
        reply_code_ = 0;
        ApiError::clearPending();
        ApiError::fail(nullptr, GN_API_BAD_ARGUMENT, "No cluster was named for the request");
        return 0;
    }
    return sendRequest(command_, parms, GN_CM, nullptr, string(cluster), reply_code_);
}

int GnCancelCommand::sendTransaction(Vector<string>* machines) {
    ApiError::clearPending();
    if (!machines) {
        ApiError::fail(nullptr, GN_API_BAD_ARGUMENT, "No machine list was given to send");
        return 0;
    }
    Element* list = Element::allocate_array(GN_STRING, machines, 0);
    bool answered = false;
    const int code = exchange(nullptr, GN_CM, nullptr, CLEAN_MACHINES, *list, answered);
    // Released before the result is examined, so both returns below leave nothing behind.
    list->deallocate();
    if (!answered) return 0;
    return code >= 0 ? 1 : -1;
}

bool ApiCommand::isThisMyLocalCluster(const char* cluster) const {
    return cluster && ApiConnection::isLocalCluster(string(cluster));
}

int ApiCommand::verifyConfig() { return GnNetProcess::theConfig && GnConfig::this_cluster ? 0 : -1; }
