/*
 * Applies what a job-queue daemon reports about itself to its machine record. Command 19 and the
 * shutdown split the work: the inbound half only queues a local transaction on the machine's local
 * queue, and that transaction changes the record later. Command 23 and the resets change it
 * directly in the request. Because both local transactions share one queue, a shutdown cannot
 * overtake a record that arrived before it.
 */
#include "cm/protocol/ScheddStatusCmd.h"

#include <ctime>

#include "cm/protocol/NegotiatorCmd.h"
#include "cm/model/cmMachine.h"
#include "config/GnCluster.h"
#include "config/GnConfig.h"
#include "job/FairShare.h"
#include "log/dprintf.h"
#include "stream/GnStream.h"
#include "thread/Thread.h"
#include "trans/MachineQueue.h"

namespace {
cmMachine* peerOf(Machine* m) { return dynamic_cast<cmMachine*>(m); }
}  // namespace

// ---------------------------------------------------------------------------------------------
// ScheddInfo (19, 23)

void ScheddInfoInboundTransaction::set_thread_control() { Thread::loseControl(); }

void ScheddInfoInboundTransaction::do_command() {
    static const char fn[] = "virtual void ScheddInfoInboundTransaction::do_command()";
    cmMachine* m = peerOf(machine);
    const char* name = m->name().c_str();
    datum* b = LocalStatusTransaction::receiveBuffer(*stream);
    if (!b) {
        dprintfx(D_ALWAYS, "Cannot receive context buffer from schedd at %s\n", name);
        return;
    }
    dprintfx(D_COMMAND, "@@@ ScheddInfo %s\n", name);
    // The buffer passes to the local transaction, which frees it after decoding; it must not be
    // used here any more. From this point the record is on its way, so a failure to send the
    // interval below is logged and undoes nothing.
    m->localQueue()->enqueue(new ScheddInfoLocalTransaction(m, b), m);

    if (remoteVersion() <= 129) return;
    GnCluster* c = GnConfig::this_cluster;
    int interval = FairShare::isOn && c ? c->fair_share_interval : 0;
    dprintfx(D_FAIRSHARE, "FAIRSHARE: %s: Send FAIR_SHARE_INTERVAL=%d to %s\n", fn, interval, name);
    stream->encode();
    if (!stream->route(interval))
        dprintfx(D_ALWAYS, "FAIRSHARE_WARNING: %s: Failed to send ack=%d to %s\n", fn, interval, name);
    else if (!stream->endofrecord(TRUE))
        dprintfx(D_ALWAYS, "FAIRSHARE_WARNING: %s: Failed to send endofrecord to %s\n", fn, name);
}

// Decodes from the stored buffer, not from the connection, since the request that received it may
// be finished by now.
void ScheddInfoLocalTransaction::do_command() {
    GnStream s(buffer, true);
    status_machine->scheddInfo(s);
    freeBuffer(s);
}

void ScheddInfoCommand::do_command() {
    cmMachine* m = peerOf(machine);
    dprintfx(D_COMMAND, "@@@ ScheddInfo  machine %s\n", m->name().c_str());
    status = m->scheddInfo(*stream);
}

// ---------------------------------------------------------------------------------------------
// ScheddReset (22, 180) and ScheddShutdown (24)

void ScheddResetCommand::do_command() {
    static const char where[] = "ScheddResetCommand::do_command";
    cmMachine* m = peerOf(machine);
    const char* name = m->name().c_str();
    dprintfx(D_FULLDEBUG, "Got ScheddReset command from %s\n", name);
    dprintfx(D_COMMAND, "@@@ ScheddReset machine %s\n", name);
    const int command = stream->commandId();
    string why;
    // The sender check stands before every change, so a refused relay neither starts the main
    // cluster's up thread nor touches the machine.
    if (command == 180 && !fromMainClusterCm(m, stream->userName(), why)) {
        dprintfx(D_ALWAYS, "RemoteScheddReset from %s refused: %s.\n", name, why.c_str());
        return;
    }
    if (command == 180) noteRelayFromMainCluster(where);
    if (m->fenced()) {
        dprintfx(D_ALWAYS, "ScheddReset command for \"%s\" discarded. Schedd has been fenced.\n", name);
        return;
    }
    // The shutdown takes the two locks in this same order. Reversing it in one place would let two
    // threads each wait for the lock the other holds.
    lockUpdateQueues(where);
    lockGnMachine(m, where);
    m->schedd_state(SCHEDD_AVAIL);
    // Only 22 comes from the daemon itself and so shows a connection to it; a relayed 180 leaves
    // the connected mark as it was.
    if (command == 22) m->set_connected(1);
    m->schedd_reset(command);
    releaseUpdateQueues(where);
    releaseGnMachine(m, where);
}

void ScheddShutdownCommand::do_command() {
    cmMachine* m = peerOf(machine);
    dprintfx(D_ALWAYS | D_COMMAND, "@@@ ScheddShutdown machine %s\n", m->name().c_str());
    m->localQueue()->enqueue(new ScheddShutdownLocalTransaction(m), m);
}

void ScheddShutdownLocalTransaction::do_command() {
    static const char where[] = "ScheddShutdownCommand::do_command";
    cmMachine* m = status_machine;
    lockUpdateQueues(where);
    lockGnMachine(m, where);
    m->last_status_time(static_cast<int>(time(nullptr)));
    m->set_connected(0);
    // The test keeps schedd_down from running for a daemon that is already marked down.
    if (m->cm_flags & cmMachine::SCHEDD_UP) m->schedd_down();
    releaseUpdateQueues(where);
    releaseGnMachine(m, where);
}
