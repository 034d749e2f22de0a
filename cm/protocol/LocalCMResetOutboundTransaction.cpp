/*
 * Sends the reset notice and holds the two helpers the shutdown notice also uses.
 * local_cluster_name fetches the name, then send_cluster_name writes it and leaves the outcome in
 * the transaction's status.
 */
#include "cm/protocol/LocalCMResetOutboundTransaction.h"

#include "config/GnCluster.h"
#include "config/GnConfig.h"
#include "config/GnMCluster.h"
#include "log/dprintf.h"
#include "stream/GnStream.h"
#include "trans/Machine.h"

bool local_cluster_name(string& name, const char* fn, const char* order, const char* to) {
    GnMCluster* own = GnConfig::this_cluster ? GnConfig::this_cluster->getMCluster() : nullptr;
    if (!own) {
        dprintfx(D_ALWAYS,
                 "%s: Unable to find local cluster information to send with transaction %s to main CM at %s.\n", fn,
                 order, to);
        return false;
    }
    name = own->name();
    // The name is taken while the reference is still held; own is not touched after this.
    own->rel_ref(fn);
    return true;
}

void send_cluster_name(OutboundTransAction& t, string& name, const char* fn, const char* order, const char* to) {
    t.stream->encode();
    t.status = t.stream->route(name);
    // The record is ended only after the name went out, so status is nonzero only when both steps
    // succeeded.
    if (t.status) t.status = t.stream->endofrecord(TRUE);
    if (!t.status) dprintfx(D_ALWAYS, "%s: Failed to send %s transaction to %s.\n", fn, order, to);
}

void LocalCMResetOutboundTransaction::do_command() {
    static const char fn[] = "virtual void LocalCMResetOutboundTransaction::do_command()";
    const char* to = machine() ? machine()->name().c_str() : "";
    string name;
    // The result is not tested: without a record the name stays empty and the notice still goes
    // out.
    local_cluster_name(name, fn, "LocalCMResetCmd", to);
    send_cluster_name(*this, name, fn, "LocalCMResetCmd", to);
}
