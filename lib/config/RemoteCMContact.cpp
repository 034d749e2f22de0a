/*
 * Asks a peer cluster for contact through one of its inbound job-queue machines and stores the
 * outcome in the cluster's record. The base class takes its references at construction, gives them
 * back at destruction, and turns a failure count into a retry or the final transactionFailed. The
 * derived class exchanges the request and answer in do_command. An accepted contact sets the
 * CONTACT flag and a final failure clears it, both under cluster_cm_lock.
 */
#include "config/RemoteCMContact.h"

#include "log/dprintf.h"
#include "stream/GnStream.h"
#include "trans/GnNetProcess.h"
#include "trans/Machine.h"
#include "util/Vector.h"

static const char kLock[] = "cluster_cm_lock";

RemoteOutboundTransaction::RemoteOutboundTransaction(int command, GnMCluster* target, GnMClusterUsage* peer_usage,
                                                     int attempt_limit)
    : OutboundTransAction(command, GN_STREAM_SOCKET),
      cluster(target),
      usage(peer_usage),
      inbound_schedds(0, 5),
      attempts(attempt_limit) {
    static const char fn[] =
        "RemoteOutboundTransaction::RemoteOutboundTransaction(int, GnMCluster*, GnMClusterUsage*, int)";
    // The reference keeps the record in place until the destructor runs; cluster must not be null,
    // whereas usage may be.
    cluster->get_ref(fn);
    if (!usage) return;
    usage->get_ref(fn);
    for (int i = 0; i < usage->inbound_schedds.size(); i++)
        inbound_schedds.insert(Machine::get_machine(usage->inbound_schedds[i].c_str()));
}

RemoteOutboundTransaction::~RemoteOutboundTransaction() {
    static const char fn[] = "virtual RemoteOutboundTransaction::~RemoteOutboundTransaction()";
    for (int i = 0; i < inbound_schedds.size(); i++)
        if (inbound_schedds[i]) inbound_schedds[i]->rel_ref(fn);
    if (usage) usage->rel_ref(fn);
    cluster->rel_ref(fn);
}

// With a limit of 3, the failure counts 0, 1 and 2 return 1 for another attempt; at 3
// transactionFailed runs and 0 ends the order.
int RemoteOutboundTransaction::reInit(int failures) {
    if (failures < attempts) return 1;
    transactionFailed();
    return 0;
}

RemoteCMContactOutboundTransaction::RemoteCMContactOutboundTransaction(GnMCluster* target, GnMClusterUsage* peer_usage,
                                                                       const string& own_name, int request_kind,
                                                                       const string& relay_cluster, int port,
                                                                       int attempt_limit)
    : RemoteOutboundTransaction(104, target, peer_usage, attempt_limit),
      own_cluster_name(own_name),
      kind(request_kind),
      relay(relay_cluster),
      relay_port(port) {}

RemoteCMContactOutboundTransaction::~RemoteCMContactOutboundTransaction() {
    // Only the transaction that holds the pending request clears the mark, so destroying another
    // one does not end a request that is still under way.
    if (holds_request) cluster->contact_requested = false;
}

void RemoteCMContactOutboundTransaction::do_command() {
    static const char fn[] = "virtual void RemoteCMContactOutboundTransaction::do_command()";
    const char* to = machine() ? machine()->name().c_str() : "";
    const char* name = cluster->name().c_str();
    stream->encode();
    // The order of the fields is the wire format, and && stops at the first one that fails.
    status = stream->route(own_cluster_name) && stream->route(kind) && stream->route(relay) &&
             stream->route(relay_port) && stream->endofrecord(TRUE);
    if (!status) {
        dprintfx(D_ALWAYS, "%s: Cannot send the contact request for cluster %s to %s.\n", fn, name, to);
        return;
    }
    stream->decode();
    int answer = -1;
    Vector<string> cms(0, 5);
    // The answer is the next record.
    status = stream->skiprecord() && stream->route(answer) && stream->route(cms) && stream->skiprecord();
    if (!status) {
        dprintfx(D_ALWAYS, "%s: Cannot receive the contact answer for cluster %s from %s.\n", fn, name, to);
        return;
    }
    if (answer != 1) {
        dprintfx(D_ALWAYS, "%s: %s refused the contact from cluster %s (answer %d).\n", fn, to,
                 own_cluster_name.c_str(), answer);
        // A refusal arrives over a working stream, so status is still true here; zero gives it the
        // same outcome as a failed exchange.
        status = 0;
        return;
    }
    // The central managers the stanza did not name are those the peer's daemon knows.
    gn_lock_write(cluster->cluster_cm_lock, fn, kLock);
    cluster->flags |= GnMCluster::CONTACT;
    // A list that already has hosts is kept; the answer only fills an empty one. The flag and the
    // list change under one hold of the lock.
    if (cluster->cm_machines.size() == 0) cluster->cm_machines = cms;
    gn_lock_release(cluster->cluster_cm_lock, fn, kLock);
    string hosts;
    for (int i = 0; i < cms.size(); i++) {
        if (i) hosts += " ";
        hosts += cms[i];
    }
    dprintfx(D_SCALEACROSS, "%s: Contact made with cluster %s through %s; its central managers: %s.\n", fn, name, to,
             hosts.c_str());
}

void RemoteCMContactOutboundTransaction::transactionFailed() {
    static const char fn[] = "virtual void RemoteCMContactOutboundTransaction::transactionFailed()";
    gn_lock_write(cluster->cluster_cm_lock, fn, kLock);
    cluster->flags &= ~GnMCluster::CONTACT;
    gn_lock_release(cluster->cluster_cm_lock, fn, kLock);
    dprintfx(D_ALWAYS, "%s: Contact with cluster %s failed after %d attempts.\n", fn, cluster->name().c_str(),
             attempts);
    // The lock has been released by now, so the down thread is started without it.
    if (GnNetProcess::theGnNetProcess) GnNetProcess::theGnNetProcess->startClusterDownThread(cluster);
}
