/*
 * Takes in a local cluster's reset notice and holds the check that the shutdown notice shares.
 * localCMNoticeCluster reads the name, looks up the peer record and tests the sender against it;
 * do_command then starts the reset thread on that record. A record that comes back carries a
 * reference, which do_command gives up once the thread has been started.
 */
#include "cm/protocol/LocalCMResetInboundTransaction.h"

#include "cm/model/cmShared.h"
#include "config/GnCluster.h"
#include "config/GnConfig.h"
#include "config/GnMCluster.h"
#include "log/dprintf.h"
#include "stream/GnStream.h"
#include "trans/Machine.h"

GnMCluster* localCMNoticeCluster(InboundTransAction& t, string& name, const char* fn, const char* order,
                                 bool& not_configured) {
    not_configured = false;
    const char* peer = t.machine ? t.machine->name().c_str() : "";
    t.stream->decode();
    t.status = t.stream->route(name);
    if (!t.status) {
        dprintfx(D_ALWAYS, "%s: Failed to receive cluster name from %s.\n", fn, peer);
        return nullptr;
    }
    dprintfx(D_COMMAND, "@@@ %s machine %s\n", order, peer);
    GnMCluster* cluster = GnConfig::this_cluster ? GnConfig::this_cluster->getRemoteCluster(name) : nullptr;
    if (!cluster) {
        not_configured = true;
        return nullptr;
    }
    // The name comes from the body: only the named cluster's own central manager may speak
    // for it, or any host that can connect would take a peer down.
    if (!cluster->isCentralManager(t.machine)) {
        dprintfx(D_ALWAYS, "%s: %s is not a central manager of cluster %s. %s ignored.\n", fn, peer, name.c_str(),
                 order);
        // The caller gets null on refusal and could not release the record itself, so the lookup's
        // reference is dropped here.
        cluster->rel_ref(fn);
        return nullptr;
    }
    return cluster;
}

void LocalCMResetInboundTransaction::do_command() {
    static const char fn[] = "virtual void LocalCMResetInboundTransaction::do_command()";
    bool not_configured = false;
    GnMCluster* cluster = localCMNoticeCluster(*this, cluster_name, fn, "LocalCMResetCmd", not_configured);
    if (!cluster) return;
    if (cmShared::thecm) cmShared::thecm->startResetClusterThread(cluster);
    // Released whether or not a thread was started; the early return above has no reference to
    // drop.
    cluster->rel_ref(fn);
}
