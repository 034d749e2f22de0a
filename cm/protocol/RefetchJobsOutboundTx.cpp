/*
 * Sends the refetch order and decides whether a failed one goes out again. In do_command the
 * status carries the result from step to step, so the first failure skips the rest. No attempts
 * are counted: reInit looks at the daemon's up bit alone.
 */
#include "cm/protocol/RefetchJobsOutboundTx.h"

#include "cm/model/cmMachine.h"
#include "log/dprintf.h"
#include "stream/GnStream.h"
#include "trans/MachineQueue.h"

void RefetchJobsOutboundTx::do_command() {
    stream->encode();
    // An empty list goes out as the lone integer 0; with two names the body is 1 and then the
    // vector.
    int listed = cluster_names.size() > 0 ? 1 : 0;
    status = stream->route(listed);
    if (status && listed) status = stream->route(cluster_names);
    if (status) status = stream->endofrecord(TRUE);
    if (!status) return;
    // The value is not examined: an answer at all completes the order.
    stream->decode();
    int ack = -1;
    status = stream->skiprecord() && stream->route(ack);
    if (status) status = stream->skiprecord();
}

int RefetchJobsOutboundTx::reInit(int) {
    static const char* const fn = "virtual OutboundTransAction::_reinit_rc RefetchJobsOutboundTx::reInit(int)";
    cmMachine* m = dynamic_cast<cmMachine*>(machine());
    const char* host = m ? m->name().c_str() : (queue() ? queue()->host().c_str() : "");
    dprintfx(D_ALWAYS, "%s: Failed to send tranaaction to schedd on %s.\n", fn, host);
    // Without a cmMachine there is no up bit to read, so the order is dropped.
    if (!m) return 0;
    dprintfx(D_LOCK, "%s: Requesting shared lock for machine %s.\n", fn, host);
    m->contextSemaphore().pr();
    dprintfx(D_LOCK, "%s: Acquired shared lock for machine %s.\n", fn, host);
    bool up = (m->cm_flags & cmMachine::SCHEDD_UP) != 0;
    if (!up) dprintfx(D_ALWAYS, "%s: Schedd on %s is down. transaction will not be retried.\n", fn, host);
    m->contextSemaphore().v();
    dprintfx(D_LOCK, "%s: Released lock for machine %s.\n", fn, host);
    return up ? 1 : 0;
}
