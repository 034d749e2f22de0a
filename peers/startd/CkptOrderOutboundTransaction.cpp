#include "peers/startd/CkptOrderOutboundTransaction.h"

#include <utility>

#include "job/CkptParms.h"
#include "log/dprintf.h"
#include "stream/GnStream.h"

CkptOrderOutboundTransaction::CkptOrderOutboundTransaction(std::unique_ptr<HalvexCkptParms> parms,
                                                           std::function<void()> gave_up)
    : OutboundTransAction(COMMAND, GN_STREAM_SOCKET),
      parms_(std::move(parms)),
      gave_up_(std::move(gave_up)) {}

CkptOrderOutboundTransaction::~CkptOrderOutboundTransaction() = default;

void CkptOrderOutboundTransaction::do_command() {
    stream->encode();
    status = parms_->route(*stream) && stream->endofrecord(TRUE);
    dprintfx(D_ALWAYS, "CkptOrder for step %s %s the master.\n", parms_->step_id.c_str(),
             status ? "sent to" : "cannot be sent to");
}

int CkptOrderOutboundTransaction::reInit(int failures) {
    if (failures < kAttempts) return 1;
    dprintfx(D_ALWAYS, "CkptOrder for step %s failed %d times; it is given up.\n", parms_->step_id.c_str(), failures);
    if (gave_up_) gave_up_();
    return 0;
}
