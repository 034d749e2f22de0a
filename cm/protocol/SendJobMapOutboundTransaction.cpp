/*
 * Sends one job's two map buffers over the stream as a single record and waits for an answer. The
 * constructor takes the buffers and copies the names it needs, so later attempts no longer use the
 * job object. do_command encodes the record from these fields, then turns the stream round to read
 * the reply, and leaves status at 1 only if each step worked. reInit counts failed attempts; the
 * buffers stay allocated across them and are freed in the destructor.
 */
#include "cm/protocol/SendJobMapOutboundTransaction.h"

#include <cstdlib>

#include "cm/model/cmJob.h"
#include "config/GnCluster.h"
#include "config/GnConfig.h"
#include "config/GnMCluster.h"
#include "log/dprintf.h"
#include "stream/GnStream.h"
#include "trans/MachineQueue.h"

SendJobMapOutboundTransaction::SendJobMapOutboundTransaction(cmJob* job, datum* job_map_buffer, datum* cred_map_buffer)
    : OutboundTransAction(108, GN_STREAM_SOCKET),
      job_map(job_map_buffer),
      cred_map(cred_map_buffer),
      job_id(job->id()) {
    GnCluster* cluster = GnConfig::this_cluster;
    // The record got here is counted, so its name is stored in cluster_name before the reference
    // is released. Without a cluster or a multi-cluster record, cluster_name stays empty and is
    // still sent.
    if (GnMCluster* own = cluster ? cluster->getMCluster() : nullptr) {
        cluster_name = own->name();
        own->rel_ref("SendJobMapOutboundTransaction::SendJobMapOutboundTransaction(cmJob*, datum*, datum*)");
    }
}

SendJobMapOutboundTransaction::~SendJobMapOutboundTransaction() {
    freeBuffer(job_map);
    freeBuffer(cred_map);
}

// The two parts come from different allocators: the bytes go back through free, the datum itself
// through delete. The bytes must go first, since their pointer is in the datum.
void SendJobMapOutboundTransaction::freeBuffer(datum* d) {
    if (!d) return;
    std::free(d->data);
    delete d;
}

void SendJobMapOutboundTransaction::do_command() {
    static const char* const fn = "virtual void SendJobMapOutboundTransaction::do_command()";
    const char* host = queue() ? queue()->host().c_str() : "";
    const char* job = job_id.c_str();
    // Status starts at 0 so that each early return below counts as a failed attempt.
    status = 0;
    stream->encode();
    if (!stream->route(cluster_name)) {
        dprintfx(D_ALWAYS, "%s: SA: Failed to route cluster name, %s, to Schedd on %s for job %s.\n", fn,
                 cluster_name.c_str(), host, job);
        return;
    }
    if (!stream->route(job_id)) {
        dprintfx(D_ALWAYS, "%s: SA: Failed to route job id to Schedd on %s for job %s.\n", fn, host, job);
        return;
    }
    struct Map {
        datum* buffer;
        const char* flag_failure;
        const char* buffer_failure;
    } maps[] = {
        {job_map, "%s: SA: Failed to route job map flag to Schedd on %s for job %s.\n",
         "%s: SA: Failed to route job map buffer to Schedd on %s for job %s.\n"},
        {cred_map, "%s: SA: Failed to route cred map flag to Schedd on %s for job %s.\n",
         "%s: SA: Failed to route cred map buffer to Schedd on %s for job %s.\n"},
    };
    // The flag tells the reader whether a buffer follows. With a job map and no credential map the
    // record carries 1, the job map, 0. The table order is the order on the wire.
    for (const Map& m : maps) {
        int present = m.buffer ? 1 : 0;
        if (!stream->route(present)) {
            dprintfx(D_ALWAYS, m.flag_failure, fn, host, job);
            return;
        }
        if (present && !stream->route(m.buffer)) {
            dprintfx(D_ALWAYS, m.buffer_failure, fn, host, job);
            return;
        }
    }
    if (!stream->endofrecord(TRUE)) {
        dprintfx(D_ALWAYS, "%s: SA: Failed to route to Schedd on %s for job %s.\n", fn, host, job);
        return;
    }
    stream->decode();
    int ack = -1;
    // The value is not examined: an answer at all is the acknowledgement.
    if (!stream->skiprecord() || !stream->route(ack)) {
        dprintfx(D_ALWAYS, "%s: SA: Failed to receive ack from Schedd on %s for job %s.\n", fn, host, job);
        return;
    }
    status = stream->skiprecord() ? 1 : 0;
}

int SendJobMapOutboundTransaction::reInit(int) {
    static const char* const fn = "virtual OutboundTransAction::_reinit_rc SendJobMapOutboundTransaction::reInit(int)";
    const char* host = queue() ? queue()->host().c_str() : "";
    retry_count++;
    // The counter is raised before the test: with a limit of 3, failures 1 to 3 return 1, and the
    // fourth makes it 4 > 3 and returns 0.
    if (retry_count > retry_limit) {
        dprintfx(D_SCALEACROSS,
                 "%s: Failed to send SendJobMap transaction to Schedd on %s for job %s, %d times, Giving up.\n", fn,
                 host, job_id.c_str(), retry_count);
        return 0;
    }
    dprintfx(D_SCALEACROSS,
             "%s: Failed to send SendJobMap transaction to Schedd on %s for job %s, will retry. Retry count = %d.\n",
             fn, host, job_id.c_str(), retry_count);
    return 1;
}
