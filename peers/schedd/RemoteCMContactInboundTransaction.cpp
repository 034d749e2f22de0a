/*
 * Lets a peer cluster's central manager ask for this cluster's central-manager hosts, and
 * registers the orders exchanged between clusters. commandFilter identifies the connecting machine
 * and leaves its cluster's name in sender_cluster; do_command then compares the name in the
 * request with it. The filter must therefore run first: its 0 lets the order through, its 1
 * refuses it.
 */
#include "peers/schedd/RemoteCMContactInboundTransaction.h"

#include "peers/schedd/RemoveDuplicateRemoteJobInboundTransaction.h"

#include "config/GnCluster.h"
#include "config/GnConfig.h"
#include "config/GnMCluster.h"
#include "log/dprintf.h"
#include "stream/GnStream.h"
#include "trans/CommandDriver.h"
#include "trans/CommandSenders.h"
#include "trans/CommandTable.h"
#include "trans/Machine.h"
#include "util/Vector.h"

int RemoteCMContactInboundTransaction::commandFilter() {
    const char* from = machine ? machine->name().c_str() : "?";
    string why;
    GnCluster* cluster = GnConfig::this_cluster;
    GnMCluster* own = cluster ? cluster->getMCluster() : nullptr;
    if (!own) {
        why = "this cluster has no multi-cluster record";
    } else if (CommandSenders::daemonUser(stream->userName(), why)) {
        // Set before the search, and logged only if no peer matches.
        why = string(from) + " is no central manager of a peer cluster";
        // The first matching peer wins; once sender_cluster is filled, later peers are not tested.
        for (GnMCluster* peer : own->peers())
            if (sender_cluster.empty() && peer->isCentralManager(machine)) sender_cluster = peer->name();
    }
    if (own) own->rel_ref(__PRETTY_FUNCTION__);
    if (!sender_cluster.empty()) return 0;
    dprintfx(D_ALWAYS, "Order RemoteCMContact (104) from %s (%s) refused: %s.\n", from,
             stream->getIdentity().c_str(), why.c_str());
    return 1;
}

void RemoteCMContactInboundTransaction::do_command() {
    const char* from = machine ? machine->name().c_str() : "?";
    string asking, relay;
    int kind = 0, relay_port = -1;
    stream->decode();
    // All four fields are read in their wire order, but only asking influences the answer; the
    // others are read to get through the body.
    if (!stream->route(asking) || !stream->route(kind) || !stream->route(relay) || !stream->route(relay_port)) {
        dprintfx(D_ALWAYS, "Order RemoteCMContact (104) from %s: its body cannot be read; it is not answered.\n", from);
        status = 0;
        return;
    }
    Vector<string> cms(0, 5);
    int answer = 0;
    // A sender known as cluster east that asks in the name of west gets 0 and an empty list, as
    // does any request when the local record is not there.
    if (asking == sender_cluster) {
        GnMCluster* own = GnConfig::this_cluster ? GnConfig::this_cluster->getMCluster() : nullptr;
        if (own) {
            // The hosts are taken over before the record's reference is dropped, since the log
            // line and the answer below still need them.
            cms = own->cm_machines;
            own->rel_ref(__PRETTY_FUNCTION__);
            answer = 1;
        }
    }
    string hosts;
    for (int i = 0; i < cms.size(); i++) {
        hosts += " ";
        hosts += cms[i];
    }
    dprintfx(D_ALWAYS, "Order RemoteCMContact (104) from %s: cluster %s, answered %d, central managers%s.\n", from,
             asking.c_str(), answer, answer ? hosts.c_str() : " (none)");
    stream->encode();
    // The vector follows even an answer of 0, so the reader finds the same layout in both cases.
    status = stream->route(answer) && stream->route(cms) && stream->endofrecord(TRUE);
    if (!status) dprintfx(D_ALWAYS, "Order RemoteCMContact (104) from %s: the answer could not be sent.\n", from);
}

void registerClusterContactCommands(CommandTable& table) {
    table.set(104, "RemoteCMContact", CommandSenders::DAEMON, CommandDriver<RemoteCMContactInboundTransaction>::run);
    table.set(148, "RemoveDuplicateRemoteJob", CommandSenders::DAEMON,
              CommandDriver<RemoveDuplicateRemoteJobInboundTransaction>::run);
}
