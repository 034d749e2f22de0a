/*
 * Asks a job-queue daemon for all its jobs and brings the model in line with the answer. The jobs
 * are decoded into a local vector without "Update Queues", then processed and verified under it,
 * provided the daemon is still up. After a processed answer the main cluster of a scale-across set
 * also orders the daemon to refetch the jobs of its active peer clusters. When an attempt fails,
 * reInit marks the daemon's steps for verification again before the resend.
 */
#include "cm/protocol/SendAllJobsCommand.h"

#include "cm/protocol/CollectorCmd.h"
#include "cm/protocol/RefetchJobsOutboundTx.h"
#include "cm/model/cmShared.h"
#include "cm/model/cmJob.h"
#include "cm/model/cmMachine.h"
#include "cm/model/cmStep.h"
#include "config/GnCluster.h"
#include "config/GnConfig.h"
#include "config/GnMCluster.h"
#include "model/ContextList.h"
#include "log/Printer.h"
#include "log/dprintf.h"
#include "stream/GnStream.h"
#include "trans/TransactionName.h"
#include "util/Vector.h"

namespace {

const char* const kDoCommand = "virtual void SendAllJobsCommand::do_command()";

// The user and group queues under the queue-limits category, headed by `heading`.
void show_usergroup_queues(const char* heading) {
    PrinterHandle p = Printer::defPrinter();
    if (!p || !(p->flags() & D_LIMITS)) return;
    dprintfx(D_LIMITS, "\n");
    dprintfx(D_LIMITS, "%s", heading);
    cmShared::thecm->show_queues_usergroup();
    dprintfx(D_LIMITS, "\n");
}

// The name of the local cluster's multi-cluster record; empty (and the missing record logged)
// when there is none.
string local_cluster_name(int command, const char* host) {
    GnCluster* cluster = GnConfig::this_cluster;
    GnMCluster* own = cluster ? cluster->getMCluster() : nullptr;
    if (!own) {
        dprintfx(D_ALWAYS, "%s: Unable to find local cluster information to send with transaction %s to schedd at %s.\n",
                 kDoCommand, transaction_name(static_cast<AllCommands>(command)), host);
        return string();
    }
    string name = own->name();
    // The name is copied before the reference goes back, because the record may not outlive it.
    own->rel_ref(kDoCommand);
    return name;
}

}  // namespace

void SendAllJobsCommand::do_command() {
    cmShared* c = cmShared::thecm;
    cmMachine* m = schedd_machine;
    const char* host = m->name().c_str();
    Vector<cmJob*> received(0, 5);
    setLowerRoute(2);

    stream->encode();
    // Command 181 alone carries a cluster name; otherwise the request is an empty record. A
    // missing cluster record does not stop the order: the string is still sent, empty.
    if (_command == 181) {
        string name = local_cluster_name(_command, host);
        if (status) status = stream->route(name);
    }
    if (status) status = stream->endofrecord(TRUE);
    if (!status) return;
    dprintfx(D_FULLDEBUG, "Sent SEND_ALL_JOBS (%d) to %s\n", _command, host);

    // The jobs are decoded before "Update Queues" is taken ("jobpath" is taken on the way).
    stream->decode();
    status = stream->skiprecord() && c->receive_steps(*stream, &received, _command, m);
    if (status) status = stream->skiprecord();
    // Set before the steps are processed, so the mark is in place when the model takes the jobs
    // over.
    for (int i = 0; i < received.size(); i++) received[i]->job_flags |= cmJob::RESENT;

    bool processed = false;
    lockUpdateQueues("SendAllJobs::do_command");
    // Asked under the lock, since the daemon may have gone down while its answer was being read.
    // The branch also overrides a failed read with status 1, so no retry follows.
    if (!m->check_schedd()) {
        // The daemon went down meanwhile: its steps keep their places, and the order is done.
        dprintfx(D_ALWAYS, "Not continuing SendAllJobs because schedd on %s went down.\n", host);
        status = 1;
    } else if (status == 1) {
        show_usergroup_queues("User and group queues before send all jobs\n");
        c->process_received_steps(&received);
        // Has to follow process_received_steps: the other way round, steps that this answer
        // confirms would still be waiting for confirmation.
        m->verify_steps();
        show_usergroup_queues("User and group queues after send all jobs\n");
        processed = true;
    }
    releaseUpdateQueues("SendAllJobs::do_command");

    // Called after "Update Queues" is given back, so the cluster lock is not taken inside it.
    if (processed) refetchPeerClusters();

    // The model holds what it kept; every other job goes with the reference taken here.
    for (int i = 0; i < received.size(); i++) {
        dprintfx(D_FULLDEBUG, "SendAllJobsCommand:Deleting cm job %s because schedd is down\n",
                 received[i]->id().c_str());
        // Reached after a failed read as well, so partly received jobs are released too. The early
        // return after a failed send skips the loop while the vector is still empty.
        received[i]->rel_ref(kDoCommand);
        received[i] = nullptr;
    }
    received.clear();
    c->tapNegotiatorThread();
}

void SendAllJobsCommand::refetchPeerClusters() {
    GnCluster* cluster = GnConfig::this_cluster;
    if (!cluster || !cluster->scale_across) return;
    GnMCluster* own = cluster->getMCluster();
    if (!own) return;
    // A cluster that is not the main one sends no refetch order; it only returns the reference
    // from getMCluster.
    if (!own->flagIsSet(GnMCluster::MAIN)) {
        own->rel_ref(kDoCommand);
        return;
    }
    RefetchJobsOutboundTx* refetch = new RefetchJobsOutboundTx();
    // Holds the order through the queueing, so that it cannot vanish while this method still uses
    // it.
    int count = refetch->get_ref(kDoCommand);
    dprintfx(D_REFCOUNT, "%s: Transaction[%p] reference count incremented to %d\n", kDoCommand,
             static_cast<void*>(refetch), count);
    ContextList<GnMCluster> active;
    std::vector<string> names;
    dprintfx(D_LOCK, " LOCK: Requested shared lock for the local cluster in %s\n", kDoCommand);
    cluster->cluster_lock.pr();
    own->getActiveScaleAcrossClusters(active, &names);
    cluster->cluster_lock.v();
    dprintfx(D_LOCK, " LOCK: Released lock for the local cluster in %s\n", kDoCommand);
    for (const string& name : names) refetch->cluster_names.insert(name);
    own->rel_ref(kDoCommand);
    // With no active peer the order is never queued, and the release below ends it. An order
    // queued from here therefore always names at least one cluster.
    if (refetch->cluster_names.size() > 0) schedd_machine->queueToSchedd(refetch);
    // A transaction that was not queued goes here.
    void* address = refetch;
    // The object may be gone once this returns, so the log line uses the saved address and the
    // returned count.
    count = refetch->rel_ref(kDoCommand);
    dprintfx(D_REFCOUNT, "%s: Transaction[%p] reference count decremented to %d\n", kDoCommand, address, count);
}

int SendAllJobsCommand::reInit(int) {
    static const char* const where = "SendAllJobsCommand::reInit";
    cmMachine* m = schedd_machine;
    int again = 0;
    lockUpdateQueues(where);
    // The up check and the marking share one hold of "Update Queues", so no other holder can
    // change the steps between them. A daemon that is down gets 0, which ends the order with its
    // steps unmarked.
    if (m->check_schedd()) {
        // Every step is to be confirmed by the next answer.
        m->schedd_steppath.scan(&cmMachine::set_verify_on, nullptr, nullptr);
        dprintfx(D_ALWAYS, "Resending SendAllJobs to %s\n", m->name().c_str());
        again = 1;
    } else {
        dprintfx(D_ALWAYS, "Canceling SendAllJobs because schedd on %s is down\n", m->name().c_str());
    }
    releaseUpdateQueues(where);
    return again;
}
