/*
 * Serves the main cluster's poll in two independent halves: the reply, then a possible up request
 * for the main cluster. The reply goes to whoever asked, while the sender check guards only the
 * second half. A failed reply is logged and kept in the status, yet the up request is still
 * considered.
 */
#include "cm/protocol/PollingLocalCMInboundTransaction.h"

#include "cm/model/cmShared.h"
#include "config/GnCluster.h"
#include "config/GnConfig.h"
#include "config/GnMCluster.h"
#include "log/dprintf.h"
#include "stream/GnStream.h"
#include "trans/GnNetProcess.h"
#include "trans/Machine.h"

void PollingLocalCMInboundTransaction::do_command() {
    static const char fn[] = "virtual void PollingLocalCMInboundTransaction::do_command()";
    GnCluster* own = GnConfig::this_cluster;
    const bool local = own && own->isScaleAcrossLocal();
    int answer = local ? 1 : 0;
    dprintfx(D_FULLDEBUG, "SA: get polling request from main CM.\n");
    dprintfx(D_COMMAND, "@@@ PollingLocalCMCmd\n");
    stream->encode();
    int rc = stream->route(answer);
    if (rc) rc = stream->endofrecord(TRUE);
    status = rc;
    if (!rc)
        dprintfx(D_ALWAYS, "SA: can't send ack back to main cm when responding PollingLocalCMCmd. errorCode = %d\n",
                 rc);
    if (!local) return;
    GnMCluster* main = own->getMainCluster();
    if (!main) return;
    if (!main->isCentralManager(machine)) {
        dprintfx(D_SCALEACROSS, "%s: %s is not a central manager of the main cluster %s; it is not marked up.\n", fn,
                 machine ? machine->name().c_str() : "", main->name().c_str());
    } else if (!main->flagIsSet(GnMCluster::UP) && cmShared::thecm) {
        cmShared::thecm->netProcess().startClusterUpThread(main);
    }
    // Balances the reference that came with getMainCluster; a return added in the branches above
    // would leave the count raised.
    main->rel_ref(fn);
}
