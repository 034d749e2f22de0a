/*
 * Serves two inbound commands by decoding each body from the stream and handing it to the Schedd
 * singleton, which decides. A checkpoint request gets exactly one answer on every path: a refusal,
 * an immediate acceptance, or the result of a wait on an outcome shared with the daemon. A
 * checkpoint report is passed on without an answer.
 */
#include "peers/schedd/CkptRequestInboundTransaction.h"

#include <chrono>
#include <memory>

#include "job/CkptUpdateData.h"
#include "log/dprintf.h"
#include "peers/schedd/Schedd.h"
#include "stream/GnStream.h"
#include "trans/CkptRequest.h"
#include "trans/Machine.h"

void CkptRequestInboundTransaction::do_command() {
    const char* from = machine ? machine->name().c_str() : "?";
    const string user = stream->userName();
    CkptRequest request;
    stream->decode();
    if (!request.route(*stream)) {
        dprintfx(D_ALWAYS, "CkptRequest from %s (%s) cannot be read; refused.\n", from, user.c_str());
        status = CkptRequest::writeAnswer(*stream, CkptRequest::REFUSED, 0, "The checkpoint request cannot be read.");
        return;
    }
    Schedd* daemon = Schedd::theSchedd;
    string why;
    std::shared_ptr<Schedd::CkptOutcome> outcome;
    // The two branches below that only set why leave this at REFUSED, so an unsupported version or
    // an absent daemon ends in the same refusal as a rejected request.
    int code = CkptRequest::REFUSED;
    if (request.version != CkptRequest::VERSION)
        why = "The checkpoint request's version " + string(request.version) + " is not supported.";
    else if (!daemon)
        why = "The job-queue daemon stops.";
    else
        code = daemon->checkpointRequest(request.step_id, request.kind, request.wait != 0, user,
                                         stream->isGantrelAdministrator(), outcome, why);
    if (code != 0) {
        dprintfx(D_ALWAYS, "CkptRequest for step %s from %s (%s) refused: %s\n", request.step_id.c_str(), from,
                 user.c_str(), why.c_str());
        status = CkptRequest::writeAnswer(*stream, CkptRequest::REFUSED, 0, why);
        return;
    }
    // No outcome to wait for: the request is accepted now, with completion code 0 and an empty
    // text.
    if (!outcome) {
        status = CkptRequest::writeAnswer(*stream, CkptRequest::ACCEPTED, 0, string());
        return;
    }
    int completion = 0;
    string text;
    bool no_status = true;
    {
        // The predicate covers an outcome that is done before the wait begins as well as spurious
        // wake-ups; on a time-out no_status stays true. The results are copied under the lock and
        // answered after its release, so a slow connection does not block whoever needs that lock.
        std::unique_lock<std::mutex> g(outcome->lock);
        if (outcome->ended.wait_for(g, std::chrono::seconds(kWaitSeconds), [&] { return outcome->done; })) {
            no_status = outcome->no_status;
            completion = outcome->completion_code;
            text = outcome->text;
        }
    }
    status = no_status ? CkptRequest::writeAnswer(*stream, CkptRequest::DONE_NO_STATUS, 0, string())
                       : CkptRequest::writeAnswer(*stream, CkptRequest::ACCEPTED, completion, text);
}

void ScheddCkptUpdateInboundTransaction::do_command() {
    auto* record = new CkptUpdateData;
    // Held across the read and the report; the release below runs on every path.
    record->get_ref(__PRETTY_FUNCTION__);
    if (receiveData(record) != 0)
        dprintfx(D_ALWAYS, "CkptUpdate from %s cannot be read.\n", machine ? machine->name().c_str() : "?");
    else if (Schedd* daemon = Schedd::theSchedd)
        daemon->checkpointReport(machine, stream->userName(), *record);
    record->rel_ref(__PRETTY_FUNCTION__);
    status = 1;
}
