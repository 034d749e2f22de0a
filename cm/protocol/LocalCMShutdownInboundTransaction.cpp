/*
 * Takes in a shutdown notice: the shared check yields the peer record, and a thread is started to
 * mark that cluster down.
 */
#include "cm/protocol/LocalCMShutdownInboundTransaction.h"

#include "cm/model/cmShared.h"
#include "cm/protocol/LocalCMResetInboundTransaction.h"
#include "config/GnMCluster.h"
#include "log/dprintf.h"
#include "trans/GnNetProcess.h"

void LocalCMShutdownInboundTransaction::do_command() {
    static const char fn[] = "virtual void LocalCMShutdownInboundTransaction::do_command()";
    bool not_configured = false;
    GnMCluster* cluster = localCMNoticeCluster(*this, cluster_name, fn, "LocalCMShutdownCmd", not_configured);
    // When this flag is set the record is null, so the next line returns; a refused sender leaves
    // it false.
    if (not_configured) dprintfx(D_SCALEACROSS, "%s: Cluster %s is not configured.\n", fn, cluster_name.c_str());
    if (!cluster) return;
    if (cmShared::thecm) cmShared::thecm->netProcess().startClusterDownThread(cluster);
    cluster->rel_ref(fn);
}
