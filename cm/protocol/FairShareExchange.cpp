/*
 * Carries fair share tables between the central manager and the job-queue daemons, in both
 * directions. The inbound transaction reads a daemon's table, answers and merges it into the
 * central table; the outbound one sends an order and, for RESTORE, a table, which is merged once
 * the daemon has accepted it. Both hand the data to receiveNewData of the central table under the
 * daemon's name. Each transaction owns its table and deletes it when destroyed.
 */
#include "cm/protocol/FairShareExchange.h"

#include "cm/model/cmFairShareHashtable.h"
#include "cm/model/cmShared.h"
#include "config/GnConfig.h"
#include "config/GnMachineConfig.h"
#include "config/JobQueueStanza.h"
#include "job/FairShare.h"
#include "job/FairShareHashtable.h"
#include "log/dprintf.h"
#include "stream/GnStream.h"
#include "trans/Machine.h"
#include "trans/MachineQueue.h"

namespace {

const char kFn[] = "virtual void SendFairShareDataInboundTransaction::do_command()";

}  // namespace

SendFairShareDataInboundTransaction::~SendFairShareDataInboundTransaction() { delete table; }

void SendFairShareDataInboundTransaction::do_command() {
    sender = machine ? machine->name() : string("?");
    dprintfx(D_ALWAYS, "@@@ sendFairShareData machine %s\n", sender.c_str());
    // The answer is the fair share interval, 0 while fair share is off, or -1 when the sender is
    // refused or its table cannot be read; -1 also stops the merge further down.
    int answer = FairShare::isOn ? FairShare::fair_share_interval() : 0;
    string table_name;
    const bool from_schedd = machine && stanzaRunsJobQueueDaemon(machine->name());
    stream->decode();
    if (!from_schedd) {
        dprintfx(D_ALWAYS, "FAIRSHARE_WARNING: %s: %s runs no job-queue daemon; its data is refused.\n", kFn,
                 sender.c_str());
        answer = -1;
    } else {
        const bool named = stream->route(table_name) != 0;
        if (named)
            dprintfx(0x400, "%s: Routed %s (%ld) in %s\n", dprintf_command(), "table_name", 108001L, kFn);
        else
            dprintfx(0x83, 31, 2, "%1$s: Failed to route %2$s (%3$ld) in %4$s\n", dprintf_command(), "table_name",
                     108001L, kFn);
        // Built even when the name failed to arrive, but then the test below skips reading into
        // it. The prefix goes on the local table's name only; the logs keep the name as received.
        table = new FairShareHashtable((string("CM::") + table_name).c_str());
        if (!named || !table->routeFastPath(*stream, "SendFairShareDataInboundTransaction")) {
            dprintfx(D_ALWAYS, "FAIRSHARE_WARNING: %s: Failed to receive data in %s from %s.\n", kFn,
                     table_name.c_str(), sender.c_str());
            answer = -1;
        }
    }
    dprintfx(D_FAIRSHARE, "FAIRSHARE: %s: Send ack=%d to %s\n", kFn, answer, sender.c_str());
    stream->encode();
    if (stream->route(answer)) stream->endofrecord(TRUE);
    // A table that was not read whole, or is not a job-queue daemon's, is not merged.
    if (answer == -1) return;
    // With fair share off the daemon has already been sent 0 as its answer, and a table read whole
    // is dropped here with a warning.
    if (!FairShare::isOn) {
        dprintfx(D_ALWAYS, "FAIRSHARE_WARNING: %s: Data in %s from %s is rejected as Fair Share Scheduling is not on.\n",
                 kFn, table_name.c_str(), sender.c_str());
        return;
    }
    cmFairShareHashtable* central = cmShared::thecm ? cmShared::thecm->fair_share_table : nullptr;
    if (central) central->receiveNewData(sender, table, "SendFairShareDataInboundTransaction");
}

// Takes over the table: the destructor deletes it, so the caller must pass one made with new, or
// null, and not free it.
FairShareOrderOutboundTransaction::FairShareOrderOutboundTransaction(int o, FairShareHashtable* t)
    : OutboundTransAction(155, GN_STREAM_SOCKET), order(o), table(t) {}

FairShareOrderOutboundTransaction::~FairShareOrderOutboundTransaction() { delete table; }

void FairShareOrderOutboundTransaction::do_command() {
    static const char fn[] = "virtual void FairShareOrderOutboundTransaction::do_command()";
    // Index 1 names RESTORE; any other order is logged under index 0.
    const char* what = FairShare::fair_share_orders[order == RESTORE ? 1 : 0];
    Machine* peer = machine();
    const string schedd = peer ? peer->name() : string("?");
    dprintfx(D_FAIRSHARE, "FAIRSHARE: %s: Send Fair Share order %s to Schedd %s.\n", fn, what, schedd.c_str());
    stream->encode();
    int code = order;
    status = stream->route(code);
    if (!status) {
        dprintfx(D_ALWAYS, "FAIRSHARE_WARNING: %s: Failed to send fair_share_order %s to Schedd %s.\n", fn, what,
                 schedd.c_str());
        return;
    }
    if (order == RESTORE) {
        dprintfx(D_FAIRSHARE, "FAIRSHARE: %s: Sending %s to Schedd %s.\n", fn, table ? table->name.c_str() : "",
                 schedd.c_str());
        string name = table ? table->name : string();
        const bool named = stream->route(name) != 0;
        if (named)
            dprintfx(0x400, "%s: Routed %s (%ld) in %s\n", dprintf_command(), "table_name", 108001L, fn);
        else
            dprintfx(0x83, 31, 2, "%1$s: Failed to route %2$s (%3$ld) in %4$s\n", dprintf_command(), "table_name",
                     108001L, fn);
        // A RESTORE without a table counts as a failed send, as does a table that stops part way.
        if (!named || !table || !table->routeFastPath(*stream, nullptr)) {
            dprintfx(D_ALWAYS, "FAIRSHARE_WARNING: %s: Failed to send objects in %s to Schedd %s.\n", fn,
                     name.c_str(), schedd.c_str());
            // The record is not ended: the daemon reads no order from it.
            status = 0;
            return;
        }
    }
    status = stream->endofrecord(TRUE);
    if (!status) {
        dprintfx(D_ALWAYS, "FAIRSHARE_WARNING: %s: Error routing endofrecord to %s.\n", fn, schedd.c_str());
        return;
    }
    int ack = -1;
    stream->decode();
    status = stream->skiprecord() && stream->route(ack);
    if (!status) {
        dprintfx(D_ALWAYS, "FAIRSHARE_WARNING: %s: Error receiving ack from Schedd %s.\n", fn, schedd.c_str());
        return;
    }
    // A nonzero answer ends here with status still nonzero: the exchange itself worked, but the
    // order was not accepted, so nothing is merged.
    if (ack != 0) return;
    dprintfx(D_FAIRSHARE, "FAIRSHARE: %s: %s order received by Schedd %s.\n", fn, what, schedd.c_str());
    cmFairShareHashtable* central = cmShared::thecm ? cmShared::thecm->fair_share_table : nullptr;
    // The merge waits for the answer 0, so the central table does not take in data that the daemon
    // has not confirmed.
    if (order == RESTORE && central) central->receiveNewData(schedd, table, "FairShareOrderOutboundTransaction");
}
