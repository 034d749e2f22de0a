/*
 * Sends a limit order for one step and reads back an acknowledgement. Callers go through queueTo,
 * and the queue later runs do_command, where status carries the result from one step to the next.
 */
#include "cm/protocol/StepLimitOutboundTransaction.h"

#include "log/dprintf.h"
#include "stream/GnStream.h"
#include "trans/Machine.h"
#include "trans/MachineQueue.h"

const char* StepLimitOutboundTransaction::kindText(int kind) {
    return kind == HARD ? "Hard Wall Clock" : "Soft Wall Clock";
}

void StepLimitOutboundTransaction::queueTo(Machine* target, int kind, const string& id) {
    target->startdQueue()->enqueue(new StepLimitOutboundTransaction(kind, id), target);
}

void StepLimitOutboundTransaction::do_command() {
    Machine* m = machine();
    const char* to = m ? m->name().c_str() : "";
    dprintfx(D_PROTOCOL, "Sent STEP_LIMIT (%d) for %s limit for step %s to %s\n", command(), kindText(limit_type),
             step_id.c_str(), to);
    if (!stream) status = 0;
    // The body is sent only if status is already non-zero on entry; an attempt that starts with 0
    // goes straight to the send failure below.
    if (status) {
        stream->encode();
        int kind = limit_type;
        status = stream->route(step_id);
        if (status) status = stream->route(kind);
        if (status) status = stream->endofrecord(TRUE);
    }
    if (!status) {
        dprintfx(D_ALWAYS, "Cannot send STEP_LIMIT data to %s\n", to);
        return;
    }
    stream->decode();
    int ack = -1;
    // Evaluated left to right and stopped at the first failure: move to the answer's record, read
    // the integer, skip what is left.
    status = stream->skiprecord() && stream->route(ack) && stream->skiprecord();
    if (!status) dprintfx(D_ALWAYS, "Error receiving STEP_LIMIT ack from %s\n", to);
}
