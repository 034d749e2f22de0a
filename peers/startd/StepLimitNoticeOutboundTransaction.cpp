#include "peers/startd/StepLimitNoticeOutboundTransaction.h"

#include "log/dprintf.h"
#include "peers/startd/StepRun.h"
#include "stream/GnStream.h"
#include "trans/MachineQueue.h"

StepLimitNoticeOutboundTransaction::StepLimitNoticeOutboundTransaction(const string& step_id, int kind, int retries)
    : OutboundTransAction(90, GN_STREAM_SOCKET),
      step_id_(step_id),
      kind_(kind),
      retries_(retries) {}

const char* StepLimitNoticeOutboundTransaction::kindText() const {
    return kind_ == StepRun::HARD_LIMIT ? "hard" : "soft";
}

void StepLimitNoticeOutboundTransaction::do_command() {
    const char* to = queue() ? queue()->host().c_str() : "?";
    stream->encode();
    int kind = kind_;
    status = stream->route(step_id_) && stream->route(kind) && stream->endofrecord(TRUE);
    int answer = -1;
    if (status) {
        stream->decode();
        status = stream->skiprecord() && stream->route(answer);
    }
    if (status)
        dprintfx(D_ALWAYS, "StepLimit (90) for the %s wall-clock limit of step %s sent to %s; answer %d.\n", kindText(),
                 step_id_.c_str(), to, answer);
    else
        dprintfx(D_ALWAYS, "StepLimit (90) for the %s wall-clock limit of step %s: no answer from %s.\n", kindText(),
                 step_id_.c_str(), to);
}

int StepLimitNoticeOutboundTransaction::reInit(int failures) {
    if (failures > retries_) {
        dprintfx(D_ALWAYS, "StepLimit (90) for step %s is given up after %d attempts.\n", step_id_.c_str(), failures);
        return 0;
    }
    dprintfx(D_ALWAYS, "StepLimit (90) for step %s failed %d times; it is sent again.\n", step_id_.c_str(), failures);
    return 1;
}
