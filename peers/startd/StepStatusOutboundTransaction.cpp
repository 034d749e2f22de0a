#include "peers/startd/StepStatusOutboundTransaction.h"

#include <utility>

#include "log/dprintf.h"
#include "peers/common/StepExchange.h"
#include "stream/GnStream.h"
#include "trans/MachineQueue.h"

StepStatusOutboundTransaction::StepStatusOutboundTransaction(const string& step_id, int dispatch_time,
                                                             const string& machine, int event, int wait_status,
                                                             const string& text, std::function<void(int)> answered)
    : OutboundTransAction(StepExchange::STEP_STATUS, GN_STREAM_SOCKET),
      step_id_(step_id),
      dispatch_time_(dispatch_time),
      machine_(machine),
      event_(event),
      wait_status_(wait_status),
      text_(text),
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
    stream->encode();
    int dispatch = dispatch_time_, event = event_, ws = wait_status_;
    status = stream->route(step_id_) && stream->route(dispatch) && stream->route(machine_) && stream->route(event) &&
             stream->route(ws) && stream->route(text_) && stream->endofrecord(TRUE);
    int answer = 0;
    if (status) {
        stream->decode();
        status = stream->skiprecord() && stream->route(answer);
    }
    if (status) {
        dprintfx(D_ALWAYS, "StepStatus %s of step %s (wait status 0x%04x) sent to %s; answer %d.\n", eventName(event_),
                 step_id_.c_str(), static_cast<unsigned>(wait_status_), to, answer);
        if (answered_) answered_(answer);
    } else
        dprintfx(D_ALWAYS, "StepStatus %s of step %s cannot be sent to %s.\n", eventName(event_), step_id_.c_str(), to);
}

int StepStatusOutboundTransaction::reInit(int failures) {
    dprintfx(D_ALWAYS, "StepStatus %s of step %s failed %d times; it is sent again.\n", eventName(event_),
             step_id_.c_str(), failures);
    return 1;
}
