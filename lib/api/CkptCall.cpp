/*
 * Carries one checkpoint request from a C caller to the daemon on the step's host and brings the
 * outcome back. gn_ckpt checks the record and the step identifier first, then opens a connection,
 * sends the body and waits for the reply, stopping at the first stage that fails. Messages
 * gathered in the holder are turned into plain text by takeText, and answer stores that text in
 * the result record.
 */
#include "api/CkptCall.h"

#include <cstdlib>
#include <cstring>
#include <memory>

#include "api/ApiCodes.h"
#include "api/ApiConnection.h"
#include "api/ApiError.h"
#include "api/ApiProcess.h"
#include "api/ProcId.h"
#include "log/GnError.h"
#include "trans/CkptRequest.h"

namespace {

// Puts the text into the result record (replacing what it held) and returns code.
int answer(GnCkptRequest* request, int code, const string& text) {
    // The old text is freed here, so error_text must be null or malloc'd when the call begins.
    if (request && request->result) {
        std::free(request->result->error_text);
        request->result->error_text = text.empty() ? nullptr : strdup(text.c_str());
    }
    return code;
}

// The text of the holder's messages, released.
string takeText(GnError*& holder) {
    string text;
    if (holder) {
        holder->explain(text);
        delete holder;
        holder = nullptr;
    }
    while (!text.str().empty() && text.str().back() == '\n') text.str().pop_back();
    return text;
}

}  // namespace

bool gn_is_Ostrix() { return false; }

int gn_ckpt(GnCkptRequest* request) {
    ApiError::clearPending();
    // Without a result record there is nowhere to put a message, so only the code is returned.
    if (!request || !request->result) return GN_API_BAD_ARGUMENT;
    request->completion_code = 0;
    if (request->version != CkptRequest::VERSION)
        return answer(request, GN_API_BAD_ARGUMENT,
                      "The interface version " + string(request->version) + " is not supported");
    const char* typed = request->step_id ? request->step_id : "";
    // The host name is a separate allocation and has to be freed before the record that points to
    // it.
    std::unique_ptr<PROC_ID, void (*)(PROC_ID*)> id(ConvertToProcId(typed), [](PROC_ID* p) {
        if (p) std::free(p->host_name);
        std::free(p);
    });
    // A negative step number means the text named no step, as a checkpoint needs.
    if (!id || id->step_number < 0)
        return answer(request, GN_API_BAD_ARGUMENT,
                      "\"" + string(typed) + "\" does not name a job step (host.jobid.stepid).");
    ApiProcess::create(1);

    CkptRequest body;
    // The identifier is rebuilt from its parsed parts, so the daemon gets host, job and step even
    // if the caller typed less: host nodea, job 12, step 0 gives "nodea.12.0".
    body.step_id = string(id->host_name) + "." + string(id->job_number) + "." + string(id->step_number);
    body.kind = request->ckpt_type;
    body.wait = request->wait ? 1 : 0;
    body.fifth = request->fifth;

    const string host(id->host_name);
    GnError* holder = nullptr;
    ApiConnection conn;
    int rc = conn.open(GN_SCHEDD, ApiConnection::isThisHost(host) ? nullptr : host.c_str(), CkptRequest::COMMAND,
                       &holder);
    if (rc == GN_API_OK) rc = conn.send(body, &holder);
    if (rc == GN_API_OK) rc = conn.awaitReply(&holder);
    if (rc != GN_API_OK) return answer(request, rc, takeText(holder));
    int code = 0, completion = 0;
    string text;
    if (!CkptRequest::readAnswer(*conn.stream(), code, completion, text)) {
        conn.badAnswer(&holder, "it holds no checkpoint answer");
        return answer(request, GN_API_NO_ANSWER, takeText(holder));
    }
    // For any other answer completion_code stays at the 0 set above, so it means something only
    // when the call returned ACCEPTED.
    if (code == CkptRequest::ACCEPTED) request->completion_code = completion;
    // A refusal may come without words; the caller still gets a text naming the daemon and the
    // code.
    if (code < 0 && text.empty())
        text = conn.daemonName() + " on " + conn.where() + " refused the request (code " + string(code) + ").";
    return answer(request, code, text);
}
