/*
 * Sends one job id to a job-queue daemon and turns its answer into the status, with a bounded
 * number of retries in reInit. The attempt count lives in the transaction, so it runs across all
 * sends of the same order.
 */
#include "cm/protocol/RemoveDuplicateRemoteJobOutboundTransaction.h"

#include "log/dprintf.h"
#include "stream/GnStream.h"
#include "trans/Machine.h"

void RemoveDuplicateRemoteJobOutboundTransaction::do_command() {
    static const char fn[] = "virtual void RemoveDuplicateRemoteJobOutboundTransaction::do_command()";
    const char* to = machine() ? machine()->name().c_str() : "";
    if (status) {
        stream->encode();
        status = stream->route(job_id);
        if (status) status = stream->endofrecord(TRUE);
    }
    if (!status) {
        dprintfx(D_ALWAYS, "%s: Cannot send data to schedd on %s\n", fn, to);
        return;
    }
    stream->decode();
    int answer = -1;
    status = stream->skiprecord();
    if (status) status = stream->route(answer);
    if (status) status = stream->skiprecord();
    if (!status) {
        dprintfx(D_ALWAYS, "%s: Error receiving ack from %s\n", fn, to);
        return;
    }
    // The exchange itself worked, but an answer such as 0 is made a failure here, so it is retried
    // like a broken connection.
    if (answer != 1) status = 0;
}

int RemoveDuplicateRemoteJobOutboundTransaction::reInit(int) {
    // With the limit at 5, the first five failures raise the count to 1 through 5 and ask for
    // another send; the sixth makes it 6 and gives up.
    if (++attempts <= retry_limit) return 1;
    dprintfx(D_ALWAYS, "%s: Could not send cancel order for job %s to schedd on %s.\n",
             "virtual OutboundTransAction::_reinit_rc RemoveDuplicateRemoteJobOutboundTransaction::reInit(int)",
             job_id.c_str(), machine() ? machine()->name().c_str() : "");
    return 0;
}
