/*
 * Sends one ClusterDown order and waits for its answer on the same stream. The constructor copies
 * the cluster name and the step ids, so a later or repeated attempt sends the same data;
 * do_command writes them, turns the stream round and reads the answer. status carries the outcome
 * of the last stream call, and each further call runs only while it is nonzero.
 */
#include "cm/protocol/ClusterDownOutboundTx.h"

#include "log/dprintf.h"
#include "stream/GnStream.h"
#include "trans/Machine.h"
#include "trans/MachineQueue.h"

ClusterDownOutboundTx::ClusterDownOutboundTx(const string& cluster, const SimpleVector<string>& steps)
    : OutboundTransAction(187, GN_STREAM_SOCKET),
      cluster_name(cluster),
      step_ids(0, 5) {
    for (int i = 0; i < steps.size(); ++i) step_ids.insert(steps[i]);
}

ClusterDownOutboundTx::~ClusterDownOutboundTx() {}

void ClusterDownOutboundTx::do_command() {
    static const char fn[] = "virtual void ClusterDownOutboundTx::do_command()";
    Machine* m = machine();
    // The host is only for the log: the machine's name, else the queue's host, else an empty
    // string.
    const char* to = m ? m->name().c_str() : (queue() ? queue()->host().c_str() : "");
    stream->encode();
    status = stream->route(cluster_name);
    if (status) status = stream->route(step_ids);
    if (status) status = stream->endofrecord(TRUE);
    if (!status) {
        dprintfx(D_ALWAYS, "%s: Cannot send ClusterDown command to schedd on %s\n", fn, to);
        return;
    }
    dprintfx(D_FULLDEBUG, "%s: Sent ClusterDown transaction for %s to %s.\n", fn, cluster_name.c_str(), to);
    stream->decode();
    int ack = -1;
    // The answer is the next record: move to it, read the integer, then skip what is left.
    status = stream->skiprecord() && stream->route(ack);
    if (status) status = stream->skiprecord();
    if (!status)
        dprintfx(D_ALWAYS, "%s: Error receiving ClusterDown ack from %s\n", fn, to);
    else
        dprintfx(D_FULLDEBUG, "%s: Received ack=%d from MachineDown for cluster %s\n", fn, ack, cluster_name.c_str());
}
