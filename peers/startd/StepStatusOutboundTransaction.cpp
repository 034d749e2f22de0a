/*
 * Sends one step event to a job-queue daemon and reads back an int. The body is fixed at
 * construction, so a repeated send carries the same event. do_command encodes the body, turns the
 * stream round and reads the answer; when that fails it only logs, and reInit asks for another
 * attempt.
 */
#include "peers/startd/StepStatusOutboundTransaction.h"

#include <utility>

#include "log/dprintf.h"
#include "peers/common/StepExchange.h"
#include "stream/GnStream.h"
#include "trans/MachineQueue.h"

// Builds a body without usage: the two empty braces value-initialize the last two members of
// StepStatusBody. Their order here must follow the order of the struct's members.
StepStatusOutboundTransaction::StepStatusOutboundTransaction(const string& step_id, int dispatch_time,
                                                             const string& machine, int event, int wait_status,
                                                             const string& text, std::function<void(int)> answered)
    : StepStatusOutboundTransaction(StepStatusBody{step_id, dispatch_time, machine, event, wait_status, text, {}, {}},
                                    std::move(answered)) {}

StepStatusOutboundTransaction::StepStatusOutboundTransaction(const StepStatusBody& body,
                                                             std::function<void(int)> answered)
    : OutboundTransAction(StepExchange::STEP_STATUS, GN_STREAM_SOCKET),
      body_(body),
      answered_(std::move(answered)) {}

const char* StepStatusOutboundTransaction::eventName(int event) {
    switch (event) {
    case StepExchange::EVENT_STARTED: return "started";
    case StepExchange::EVENT_ENDED: return "ended";
    case StepExchange::EVENT_REFUSED: return "refused";
    case StepExchange::EVENT_VERIFY: return "verify";
    default: return "?";
    }
}

void StepStatusOutboundTransaction::do_command() {
    const char* to = queue() ? queue()->host().c_str() : "?";
    const char* event = eventName(body_.event);
    const char* id = body_.step_id.c_str();
    // The wait status is printed in hex because it packs several values: a program that exits with
    // code 1 shows as 0x0100, one ended by signal 9 as 0x0009.
    const unsigned ws = static_cast<unsigned>(body_.wait_status);
    stream->encode();
    status = body_.route(*stream) && stream->endofrecord(TRUE);
    int answer = 0;
    if (status) {
        stream->decode();
        // The reader has to move to the start of the reply record before the answer can be read.
        status = stream->skiprecord() && stream->route(answer);
    }
    if (status) {
        if (body_.event == StepExchange::EVENT_ENDED)
            dprintfx(D_ALWAYS,
                     "StepStatus %s of step %s (wait status 0x%04x, user %d.%06d s, system %d.%06d s) sent to %s; "
                     "answer %d.\n",
                     event, id, ws, body_.usage.ru_utime_sec, body_.usage.ru_utime_usec, body_.usage.ru_stime_sec,
                     body_.usage.ru_stime_usec, to, answer);
        else
            dprintfx(D_ALWAYS, "StepStatus %s of step %s (wait status 0x%04x) sent to %s; answer %d.\n", event, id, ws,
                     to, answer);
        // The callback runs only when an answer was read, so a failed attempt does not reach it.
        if (answered_) answered_(answer);
    } else
        dprintfx(D_ALWAYS, "StepStatus %s of step %s cannot be sent to %s.\n", event, id, to);
}

// The nonzero return asks for the retry whatever the count is; failures serves the log line alone
// and sets no limit here.
int StepStatusOutboundTransaction::reInit(int failures) {
    dprintfx(D_ALWAYS, "StepStatus %s of step %s failed %d times; it is sent again.\n", eventName(body_.event),
             body_.step_id.c_str(), failures);
    return 1;
}
