/*
 * Lets an administrator start a dispatch cycle by hand. One result code is worked out from the
 * peer's rights and the cluster's negotiator interval, sent back, and only a 0 goes on to post the
 * dispatch event.
 */
#include "cm/service/RunSchedulerInboundTransaction.h"

#include "cm/model/cmShared.h"
#include "config/GnCluster.h"
#include "config/GnConfig.h"
#include "log/dprintf.h"
#include "stream/GnStream.h"
#include "trans/CmdParms.h"
#include "trans/RequestReply.h"

void RunSchedulerInboundTransaction::do_command() {
    static const char fn[] = "virtual void RunSchedulerInboundTransaction::do_command()";
    auto* parms = new CmdParms(0);
    parms->get_ref(fn);
    // The body names nothing the answer rests on: a body that does not decode is answered as
    // any other.
    decodeRequest(parms);
    dprintfx(D_COMMAND, "@@@ RunScheduler\n");
    if (!initializeRequest(parms)) dprintfx(D_ALWAYS, "%s: Error found processing RunSchedulerCommand.\n", fn);

    const string user = stream->userName();
    const GnCluster* cluster = GnConfig::this_cluster;
    int result = 0;
    if (!stream->isGantrelAdministrator()) {
        dprintfx(D_ALWAYS, "%s: %s has no permissions to issue RunScheduler command\n", fn, user.c_str());
        result = -7;
    } else if (!cluster || cluster->negotiator_interval != 0) {
        // A missing cluster record is answered like a non-zero interval, with -4.
        dprintfx(D_ALWAYS, "%s: Negotiator interval must be zero to issue RunScheduler command\n", fn);
        result = -4;
    }
    RequestReply::write(*stream, result, nullptr);
    // The answer goes out before the event is posted, so 0 means the request was accepted, not
    // that a cycle has run.
    if (result == 0 && cmShared::thecm) {
        dprintfx(D_SCHED, "%s: Posting event to do negotiation.\n", fn);
        cmShared::thecm->postDispatchEvent();
    }
    parms->rel_ref(fn);
}
