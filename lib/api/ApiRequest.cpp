#include "api/ApiRequest.h"

#include "api/ApiCodes.h"
#include "api/ApiConnection.h"
#include "api/ApiError.h"
#include "api/ApiProcess.h"
#include "model/Element.h"
#include "trans/CmdParms.h"
#include "trans/RequestReply.h"

namespace {

// One request and its answer: the daemon's code, or the frame's; the messages go to the holder.
int exchange(GnError** holder, int daemon, const char* host, int command, Element& record, bool& answered) {
    answered = false;
    ApiProcess::create(1);
    ApiConnection conn;
    int rc = conn.open(daemon, host, command, holder);
    if (rc == GN_API_OK) rc = conn.send(record, holder);
    if (rc == GN_API_OK) rc = conn.awaitReply(holder);
    if (rc != GN_API_OK) return rc;
    int code = 0;
    Vector<string> messages(0, 5);
    if (!RequestReply::read(*conn.stream(), code, messages)) return conn.badAnswer(holder, "it holds no answer code");
    answered = true;
    ApiError::daemonMessages(holder, messages.size() > 0 ? &messages[0] : nullptr, messages.size());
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

int ApiCommand::sendTransaction(CmdParms* parms, int daemon, const char* host) {
    ApiError::clearPending();
    reply_code_ = 0;
    if (!parms) {
        ApiError::fail(nullptr, GN_API_BAD_ARGUMENT, "No request was given to send");
        return 0;
    }
    bool answered = false;
    const int code = exchange(nullptr, daemon, host, command_, *parms, answered);
    if (!answered) return 0;
    reply_code_ = code;
    return code >= 0 ? 1 : -1;
}
