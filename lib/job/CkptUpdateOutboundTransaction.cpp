/*
 * Sends one checkpoint report and logs whether that worked. The record is referenced from
 * construction to destruction, so it outlives the attempts made in between.
 */
#include "job/CkptUpdateOutboundTransaction.h"

#include "job/CkptUpdateData.h"
#include "log/dprintf.h"
#include "stream/GnStream.h"
#include "trans/MachineQueue.h"

CkptUpdateOutboundTransaction::CkptUpdateOutboundTransaction(CkptUpdateData* record)
    : OutboundTransAction(COMMAND, GN_STREAM_SOCKET),
      record_(record) {
    if (record_) record_->get_ref(__PRETTY_FUNCTION__);
}

CkptUpdateOutboundTransaction::~CkptUpdateOutboundTransaction() {
    if (record_) record_->rel_ref(__PRETTY_FUNCTION__);
}

void CkptUpdateOutboundTransaction::do_command() {
    if (!record_) {
        status = 0;
        return;
    }
    stream->encode();
    // The record is ended only if its body was routed; either failure makes status 0.
    status = record_->route(*stream) && stream->endofrecord(TRUE);
    dprintfx(D_ALWAYS, "CkptUpdate (%s) of step %s %s %s.\n", record_->eventName(),
             record_->step_id.c_str(), status ? "sent to" : "cannot be sent to",
             queue() ? queue()->host().c_str() : "?");
}

// With kAttempts at 5, 4 failures still allow another attempt and 5 do not.
int CkptUpdateOutboundTransaction::reInit(int failures) { return failures < kAttempts ? 1 : 0; }
