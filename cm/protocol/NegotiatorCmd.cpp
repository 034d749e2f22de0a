/*
 * Holds the common start and end of transactions from job-queue daemons, the checks for reports
 * relayed by a main cluster, and some small commands. At the start log_trans_start marks the
 * sending daemon up, except when it is fenced or the command is a relayed report. For those
 * reports, fromMainClusterCm judges the sender and noteRelayFromMainCluster marks contact with the
 * main cluster. When such a transaction is destroyed, the negotiator thread is tapped.
 */
#include "cm/protocol/NegotiatorCmd.h"

#include "cm/model/cmShared.h"
#include "cm/model/cmJob.h"
#include "cm/model/cmMachine.h"
#include "config/GnCluster.h"
#include "config/GnConfig.h"
#include "config/GnMCluster.h"
#include "log/Printer.h"
#include "log/dprintf.h"
#include "log/gnexcept.h"
#include "stream/GnStream.h"
#include "thread/Thread.h"
#include "trans/CommandSenders.h"
#include "trans/Machine.h"

namespace {

// The job-state reports a main cluster relays about steps of another cluster.
bool relayedReport(int id) { return id >= 174 && id <= 179; }

}  // namespace

void noteRelayFromMainCluster(const char* label) {
    GnCluster* cluster = GnConfig::this_cluster;
    GnMCluster* main = cluster ? cluster->getMainCluster() : nullptr;
    if (!main) return;
    // The up thread is started only while the main cluster is not marked up, so further relays
    // after that start none.
    if (!main->flagIsSet(GnMCluster::UP) && cmShared::thecm) cmShared::thecm->netProcess().startClusterUpThread(main);
    main->rel_ref(label);
}

bool fromMainClusterCm(Machine* peer, const string& user, string& why) {
    GnCluster* cluster = GnConfig::this_cluster;
    // Without a peer the main cluster is not even looked up; found stays false and the refusal
    // below is worded for an unknown peer.
    GnMCluster* main = cluster && peer ? cluster->getMainCluster() : nullptr;
    bool found = false;
    if (main) {
        for (int i = 0; i < main->cm_machines.size() && !found; i++)
            found = CommandSenders::sameMachine(peer, main->cm_machines[i]);
        main->rel_ref("bool fromMainClusterCm(Machine*, const string&, string&)");
    }
    if (!found) {
        why = (peer ? peer->name() : string("the peer")) + " is not a central manager of the main cluster";
        return false;
    }
    // A matching host is not enough: the user must pass too, and why is handed on for that check.
    return CommandSenders::daemonUser(user, why);
}

// ---------------------------------------------------------------------------------------------

InboundScheddTransAction::InboundScheddTransAction(GnStream& s, Machine* m)
    : InboundTransAction(s, m),
      received_jobs(0, 5) {}

InboundScheddTransAction::~InboundScheddTransAction() {
    // This runs for every transaction of this class, whether its command succeeded or failed.
    if (cmShared::thecm) cmShared::thecm->tapNegotiatorThread();
    received_jobs.clear();
}

void InboundScheddTransAction::log_trans_start() {
    TransAction::log_trans_start();
    cmMachine* m = dynamic_cast<cmMachine*>(machine);
    // The cast gives null for a missing machine as well as for one that is not a cmMachine; both
    // end here.
    if (!m) GN_EXCEPT("InboundScheddTransAction created with gnmachine NULL.");
    if (m->fenced()) return;
    // A relayed report notes the main cluster only once its handler has checked the sender.
    if (!relayedReport(stream->commandId())) m->schedd_up();
}

// ---------------------------------------------------------------------------------------------

void DumplogsInboundTransaction::set_thread_control() { Thread::loseControl(); }

void DumplogsInboundTransaction::do_command() {
    static const char fn[] = "virtual void DumplogsInboundTransaction::do_command()";
    dprintfx(D_COMMAND, "@@@ Dumplogs machine %s\n", machine ? machine->name().c_str() : "?");
    Printer::dumpDefaultLogs(fn);
}

void SendCMDaemonsRunsHereInboundTransaction::do_command() {
    static const char fn[] = "virtual void SendCMDaemonsRunsHereInboundTransaction::do_command()";
    dprintfx(D_COMMAND, "@@@ SendDaemonsRunsHere\n");
    const char* peer = machine ? machine->name().c_str() : "an unknown machine";
    int startd_runs_here = -1, schedd_runs_here = -1;
    if (!stream->route(startd_runs_here)) {
        // Set again because a failed read may have altered the variable; -1 is then what the
        // machine record receives. The second value is still read.
        startd_runs_here = -1;
        dprintfx(D_ALWAYS, "Could not receive startd_runs_here from %s\n", peer);
    }
    int rc = stream->route(schedd_runs_here);
    if (!rc) {
        schedd_runs_here = -1;
        dprintfx(D_ALWAYS, "Could not receive schedd_runs_here from %s\n", peer);
    }
    status = rc;

    // Looked up by name to get a reference of its own, which both ways out below release.
    Machine* found = machine ? Machine::find_machine(machine->name().c_str(), 1) : nullptr;
    cmMachine* m = dynamic_cast<cmMachine*>(found);
    if (!m) {
        dprintfx(D_ALWAYS, "Cannot find machine %s to set startd/schedd runs here!\n", peer);
        if (found) found->rel_ref(fn);
        return;
    }
    // Both values are set under one write lock, so a reader holding the machine lock sees them
    // change together.
    m->writeLockMachine(fn);
    m->startd_runs_here(startd_runs_here);
    m->schedd_runs_here(schedd_runs_here);
    m->releaseMachine(fn);
    m->rel_ref(fn);
}

// ---------------------------------------------------------------------------------------------

void CMnotifyTxOut::set_thread_control() { Thread::loseControl(); }

// The message has no body, just the end of record; a missing stream gives status 0 like a failed
// send.
void CMnotifyTxOut::do_command() { status = stream && stream->endofrecord(TRUE) ? 1 : 0; }
