// The central manager's start-up hooks after the configuration, its signals, its stop, the
// hosts it serves and the reconfiguration hand-over.

#include <signal.h>
#include <unistd.h>

#include "cm/model/ClassRec.h"
#include "cm/model/GroupRec.h"
#include "cm/core/NegotiatorCommands.h"
#include "cm/protocol/LocalCMShutdownOutboundTransaction.h"
#include "cm/protocol/NegotiatorCmd.h"
#include "cm/model/UserRec.h"
#include "cm/core/cm.h"
#include "config/GnCluster.h"
#include "config/GnConfig.h"
#include "config/GnMCluster.h"
#include "log/Printer.h"
#include "log/dprintf.h"
#include "thread/Thread.h"
#include "trans/CommandTable.h"
#include "trans/Machine.h"
#include "trans/ProcessNames.h"

namespace {

// Whether `host` is one of the names of `list`, host names compared without case.
bool listed(const Vector<string>& list, const string& host) {
    for (int i = 0; i < list.size(); i++)
        if (Machine::nameCompare(list[i], host) == 0) return true;
    return false;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Start-up

void cm::initialize(int argc, char** argv) {
    GnNetProcess::initialize(argc, argv);
    registerNegotiatorCommands(*commandTable());

    // The configuration; the reasons a file cannot be read are logged by the reading.
    if (!theConfig || !theConfig->read() || !GnConfig::this_cluster) {
        dprintfx(D_ALWAYS, "%s: cannot read the configuration file %s; exiting.\n", program_name.c_str(),
                 GnConfig::configFile());
        exit(1);
    }
    // The machine it is, a name of the host table, now that the table is read.
    string why;
    if (!option_n.empty() && !takeMachineName(option_n, why)) {
        dprintfx(D_ALWAYS, "%s: -n %s: %s; exiting.\n", program_name.c_str(), option_n.c_str(), why.c_str());
        exit(1);
    }
    // The log, now that its keywords are known.
    Printer::setDefPrinter(nullptr);
    init_printer(0);
    if (!option_n.empty()) dprintfx(D_ALWAYS, "%s is machine %s (-n).\n", program_name.c_str(), option_n.c_str());
}

int cm::main(int argc, char** argv) {
    int rc = GnNetProcess::main(argc, argv);
    // The framework's part of a stop is done; the stop itself ends the process.
    while (shutdown_started) pause();
    return rc;
}

void cm::set_sigs() {
    registerSignal(SIGINT);
    registerSignal(SIGTERM);
    registerSignal(SIGHUP);
    Thread::origin_thread->set_signal_disposition(SIGPIPE);
}

void cm::startThreads() {
    startStreamConnectionThread();
    startCollectorConnectionThread();
    startUnixConnectionThread();

    // The master of this machine learns that the central manager is up.
    if (Machine* self = localMachine()) self->queueStreamMaster(new CMnotifyTxOut);

    if (dprintf_flag_is_set(D_NEGOTIATE)) ShowThreadCount.update_interval(300000);

    // The wall-clock and deferred queues look for due steps every second, the reject queue for
    // due rejections, the assigned queue for parallel steps whose hold on their machines ran out.
    RejectQueue.update_interval(1000);
    WallClockHardQueue.update_interval(1000);
    WallClockSoftQueue.update_interval(1000);
    DeferredQueue.update_interval(1000);
    AssignedQueue.update_interval(1000);
    // The reservation queues look every second for reservations due to set up, start, end or
    // leave.
    ReservationSetupQueue.update_interval(1000);
    ReservationStartQueue.update_interval(1000);
    ReservationEndQueue.update_interval(1000);
    ReservationRemoveQueue.update_interval(1000);

    GnCluster* cluster = GnConfig::this_cluster;
    if (cluster && cluster->isScaleAcrossMain()) {
        // The main cluster asks for contact with every local cluster's central manager.
        if (GnMCluster* own = cluster->getMCluster()) {
            own->requestRemoteCMContacts();
            own->rel_ref("virtual void cm::startThreads()");
        }
    } else if (cluster && cluster->isScaleAcrossLocal()) {
        requestMainCMContact();
    }

    startNegotiateThread();
}

void cm::startCollectorConnectionThread() {
    collector_listen_info.port = GnConfig::this_cluster ? GnConfig::this_cluster->collector_port : 9612;
    collector_listen_info.setServiceName(NegotiatorCollectorService);
    startStreamConnectionThread(&collector_listen_info);
}

void cm::startNegotiateThread() {
    int rc = Thread::start(Thread::default_attrs, &cm::negotiateThread, this, Thread::CONTROL, "negotiateThread");
    if (rc >= 0) return;
    // Thread::start has logged why. A daemon that cannot schedule has failed: the master sees
    // the status.
    dprintfx(D_ALWAYS, "Cannot start new negotiation thread. rc = %d.\n", rc);
    shutdown_status = 1;
    shutdown();
}

// ---------------------------------------------------------------------------------------------
// Signals and the stop

void cm::handleSigterm() {
    dprintfx(D_ALWAYS, "Killed by SIGTERM\n");
    shutdown();
}

void cm::handleSigint() {
    dprintfx(D_ALWAYS, "Killed by SIGINT\n");
    shutdown();
}

void cm::shutdown() {
    // One stop ends the process; a second caller (a signal during a failed start, a second
    // signal) returns and leaves it to the first: exit() run by two threads at once frees the
    // process's exit handlers twice.
    if (shutdown_started.exchange(true)) return;
    GnCluster* cluster = GnConfig::this_cluster;
    if (cluster && cluster->isScaleAcrossLocal()) {
        if (GnMCluster* main = cluster->getMainCluster()) {
            // The main cluster's central manager learns that this cluster leaves; the stop
            // waits until the notice is sent or given up (its destructor posts `gone`), without
            // the process-wide control, which the queue's thread may need.
            Semaphore gone(0, 0);
            dprintfx(D_SCALEACROSS, "SA: sending LocalCMShutdownCmd to the central manager of cluster %s.\n",
                     main->name().c_str());
            main->queueCM(new LocalCMShutdownOutboundTransaction(&gone, string()));
            {
                ControlReleased released;
                gone.p();
            }
            main->rel_ref("void cm::shutdown()");
        }
    }
    GnNetProcess::shutdown();
    // The framework has stopped every listener it started, this one too; a listener that is
    // still running is stopped here, and its socket is closed either way.
    collector_listen_info.stop();
    collector_listen_info.close();
    // A cycle under way reads tables that the exit's destructors free: the dispatch loop stops
    // for good first. So does a timer's action (a machine monitor pass, a queue's due steps):
    // the timers stop, and their actions under way end, while the locks those take still
    // stand. A loop that did not park (a stop from its own thread, or one that did not stop in
    // time) may still hold the queues an action waits for: nothing is awaited or released then.
    if (awaitDispatchParked()) {
        stopTimers();
        releaseAtStop();
    }
    if (PrinterHandle p = Printer::defPrinter()) p->disablePrint();
    exit(shutdown_status.load());
}

void cm::releaseAtStop() {
    if (released_at_stop.exchange(true)) return;
    // Taken for good: a thread that would change a queue or a record waits here until the
    // process ends.
    gn_lock_write(update_queues_lock, "void cm::releaseAtStop()", "Update Queues");
    forgetAccountRecords();
}

namespace {

// Empties one of the process-wide record trees under its path's lock, freeing each record with
// its class records. The records' step trees hold their steps without references.
template <class Rec>
void forget_records(BTreePath<Rec, char>& path, BTreePath<AuxClassRec, char> Rec::*classes, const char* name) {
    LockedScope hold(*path.current_lock, "void cm::forgetAccountRecords()", name, LockedScope::Write);
    while (Rec* r = static_cast<Rec*>(path.locate_first(path.list))) {
        path.delete_element(path.list);
        BTreePath<AuxClassRec, char>& aux = r->*classes;
        while (AuxClassRec* a = static_cast<AuxClassRec*>(aux.locate_first(aux.list))) {
            aux.delete_element(aux.list);
            delete a;
        }
        delete r;
    }
}

}  // namespace

void cm::forgetAccountRecords() {
    forget_records(userpath, &UserRec::uclass_path, "userpath");
    forget_records(grouppath, &GroupRec::gclass_path, "grouppath");
}

// ---------------------------------------------------------------------------------------------
// Hosts

bool cm::peerHostKnown(const string& host) {
    GnCluster* cluster = GnConfig::this_cluster;
    if (!cluster || host.empty()) return false;
    if (listed(cluster->machine_list, host) || listed(cluster->central_managers, host) ||
        listed(cluster->submit_only, host))
        return true;
    // The clusters this one works with: their central managers talk to this one, and their
    // job-queue daemons hand jobs over (a local cluster takes jobs from the main cluster's).
    GnMCluster* own = cluster->getMCluster();
    if (!own) return false;
    bool known = false;
    for (GnMCluster* peer : own->peers())
        known = known || listed(peer->cm_machines, host) || listed(peer->inbound_schedds, host) ||
                listed(peer->outbound_schedds, host);
    own->rel_ref("virtual bool cm::peerHostKnown(const string&)");
    return known;
}

// ---------------------------------------------------------------------------------------------
// Reconfiguration

void cm::handleSighup() {
    if (Max_CM_cycle_delay <= 0) {
        reconfig();
        return;
    }
    setReconfigFlag(true);
    if (Max_CM_cycle_delay > 0) {
        dprintfx(D_SCHED, "cm::handleSighup() requests NEGOTIATOR CYCLE\n");
        postDispatchEvent();
    }
}

void cm::setReconfigFlag(bool on) {
    static const char fn[] = "void cm::setReconfigFlag(bool)";
    gn_lock_write(reconfig_lock, fn, fn);
    reconfig_flag = on;
    gn_lock_release(reconfig_lock, fn, fn);
}

bool cm::needsReconfig() {
    static const char fn[] = "bool cm::needsReconfig()";
    gn_lock_read(reconfig_lock, fn, fn);
    bool on = reconfig_flag;
    gn_lock_release(reconfig_lock, fn, fn);
    return on;
}

bool cm::performPendingReconfig() {
    static const char fn[] = "bool cm::performPendingReconfig()";
    if (!needsReconfig()) return false;
    dprintfx(D_SCHED, "Reconfig is pending, perform the reconfig in the dispatch thread.\n");
    {
        // A thread that holds the configuration lock for reading may wait for the control; the
        // reconfiguration waits for every such hold, so the control is given up as well.
        ControlReleased no_control;
        config_lock.unlock(fn);
        reconfig();
        config_lock.read_lock(fn);
    }
    setReconfigFlag(false);
    return true;
}
