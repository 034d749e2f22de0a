// The master's daemon set as far as supervision needs it: which daemons run here, the start of
// the wanted ones, the stop of them all, restart forgiveness and the user processes' stop.

#include <signal.h>

#include "config/GnCluster.h"
#include "config/GnConfig.h"
#include "config/GnRegion.h"
#include "log/dprintf.h"
#include "master/DaemonProcess.h"
#include "master/Failover.h"
#include "master/Master.h"
#include "master/MasterUserProcess.h"
#include "thread/SemaphoreConfig.h"
#include "thread/Thread.h"
#include "trans/Machine.h"
#include "util/Vector.h"

void RestartTimer::IntervalAction() {
    dprintfx(D_FULLDEBUG, "Entering RestartTimer::IntervalAction \n");
    if (master_) master_->decrementRestartCounts();
}

void Master::decrementRestartCounts() {
    READ_LOCK(daemon_list_lock, "daemon_list_lock");
    for (int i = 0; i < kDaemonKinds; ++i)
        if (DaemonProcess* d = daemons[i]) d->decrementRestartCount();
    RELEASE_LOCK(daemon_list_lock, "daemon_list_lock");
}

void Master::supervisor_starting() {
    std::lock_guard<std::mutex> hold(supervisors_lock_);
    ++supervisors_;
}

void Master::supervisor_ended(void* master) {
    auto* m = static_cast<Master*>(master);
    // Woken while the lock is held: the waiting destructor cannot go on before this is done.
    std::lock_guard<std::mutex> hold(m->supervisors_lock_);
    --m->supervisors_;
    m->supervisors_done_.notify_all();
}

void Master::runnableDaemons(SimpleVector<int>& wanted) {
    const char* const op = __PRETTY_FUNCTION__;
    for (int i = 0; i < kDaemonKinds; ++i) wanted[i] = 0;
    GnCluster* c = GnConfig::this_cluster;
    // The central and resource managers run on the first machine of their lists; the others
    // are alternates, where failover starts them.
    if (c && c->central_managers.size() > 0 && is_local_machine(c->central_managers[0])) {
        wanted[CM_DAEMON] = 1;
        dprintfx(D_FULLDEBUG, "%s - CM_runs_here = true\n", op);
    }
    if (c && c->resource_managers.size() > 0 && is_local_machine(c->resource_managers[0])) {
        wanted[RESD_DAEMON] = 1;
        dprintfx(D_FULLDEBUG, "%s - RESD_runs_here = true\n", op);
    }
    int startd_here = 1, schedd_here = 1;
    machine_daemon_flags(startd_here, schedd_here);
    wanted[STARTD_DAEMON] = startd_here;
    dprintfx(D_FULLDEBUG, "%s - Startd_runs_here = %s\n", op, startd_here == 1 ? "true" : "false");
    wanted[SCHEDD_DAEMON] = schedd_here;
    dprintfx(D_FULLDEBUG, "%s - Schedd_runs_here = %s\n", op, schedd_here == 1 ? "true" : "false");
    wanted[KBDD_DAEMON] = c ? c->kbdd_runs_here : 0;
    dprintfx(D_FULLDEBUG, "%s - Kbdd_runs_here = %s\n", op, wanted[KBDD_DAEMON] == 1 ? "true" : "false");
    // The region manager runs on the first manager of this machine's region.
    wanted[REGMGR_DAEMON] = 0;
    const string region = localRegion();
    GnRegion* r = c && !region.empty() ? c->getRegion(region) : nullptr;
    if (r) {
        Vector<string> managers(0, 5);
        r->get_region_mgr_list(managers);
        r->rel_ref(op);
        // The first manager's machine record names it with its aliases; without a record the
        // listed name is compared.
        if (managers.size() > 0) {
            Machine* m = Machine::find_machine(managers[0].c_str(), 1);
            if (is_local_machine(m ? m->name() : managers[0])) wanted[REGMGR_DAEMON] = 1;
            if (m) m->rel_ref(op);
        }
    }
    // A manager whose role this machine has taken over runs here too.
    if (cm_state == FAILOVER_ACTIVE) wanted[CM_DAEMON] = 1;
    if (resd_state == FAILOVER_ACTIVE) wanted[RESD_DAEMON] = 1;
    if (regmgr_state == FAILOVER_ACTIVE) wanted[REGMGR_DAEMON] = 1;
    dprintfx(D_FULLDEBUG, "%s - RegMgr_runs_here = %s\n", op, wanted[REGMGR_DAEMON] == 1 ? "true" : "false");
}

namespace {

// The running result of a pass after a step with result a: 1 takes the step's result, 0 takes
// a result of 0 or below, any other result stays.
int combine(int running, int a) {
    if (running == 1) return a;
    if (running == 0 && a <= 0) return a;
    return running;
}

}  // namespace

int Master::validateRunnableDaemons(SimpleVector<int>& wanted) {
    const char* const op = __PRETTY_FUNCTION__;
    runnableDaemons(wanted);
    int rc = 1;
    for (int i = 0; i < kDaemonKinds; ++i) {
        if (wanted[i] != 1) continue;
        DaemonProcess* d = DaemonProcess::allocateDaemonProcess(i);
        rc = combine(rc, d->validate());
        d->get_ref(op);
        d->rel_ref(op);
    }
    return rc;
}

int Master::start_step(int index, const char* op) {
    DaemonProcess* d = DaemonProcess::allocateDaemonProcess(index);
    d->get_ref(op);
    int rc = d->validate();
    if (rc < 1) {
        // Not started: the entry stays empty.
        d->rel_ref(op);
        return rc;
    }
    daemons[index] = d;
    if (d->startDaemonThread() < 0) supervisor_start_failed_ = true;
    return rc;
}

int Master::reconfig_step(int index) {
    DaemonProcess* d = daemons[index];
    // Validation reads the configuration again; a daemon that fails it runs on unchanged.
    int rc = d->validate();
    if (rc > 0) d->reconfigDaemon();
    return rc;
}

void Master::stop_step(int index, UiList<DaemonProcess>& stopped) {
    DaemonProcess* d = daemons[index];
    d->terminateDaemon();
    // The entry's reference travels with the list.
    stopped.insert_last(d);
    daemons[index] = nullptr;
}

int Master::startStopReconfig(SimpleVector<int>& wanted, UiList<DaemonProcess>& stopped) {
    const char* const op = __PRETTY_FUNCTION__;
    int rc = 1;
    WRITE_LOCK(daemon_list_lock, "daemon_list_lock");
    for (int i = 0; i < kDaemonKinds; ++i) {
        int step = 1;
        if (daemons[i] == nullptr) {
            if (wanted[i] != 0) step = start_step(i, op);
        } else if (wanted[i] != 0) {
            step = reconfig_step(i);
        } else {
            stop_step(i, stopped);
        }
        rc = combine(rc, step);
    }
    RELEASE_LOCK(daemon_list_lock, "daemon_list_lock");
    return rc;
}

void Master::moveDaemons() {
    // Every daemon is given the communication directory ("-c"), so it is checked before any
    // starts (a directory not usable by all ends the master here).
    commDirectory();
    int rc = 1;
    UiList<DaemonProcess> stopped;
    READ_LOCK(shutting_down_lock, "shutting_down_lock");
    if (shutting_down == 0) {
        SimpleVector<int> wanted(0, 5);
        runnableDaemons(wanted);
        rc = startStopReconfig(wanted, stopped);
    }
    RELEASE_LOCK(shutting_down_lock, "shutting_down_lock");
    // A supervisor that could not start ends the master, now that no lock of the pass is held.
    if (supervisor_start_failed_.exchange(false)) exit(1);
    await_stopped(stopped, __PRETTY_FUNCTION__);
    if (rc < 0) {
        dprintfx(D_ALWAYS, "Gantrel will be terminated.\n");
        sigShutdown();
    }
}

int Master::startManager(int index) {
    int rc = 1;
    READ_LOCK(shutting_down_lock, "shutting_down_lock");
    if (shutting_down == 0) {
        WRITE_LOCK(daemon_list_lock, "daemon_list_lock");
        rc = daemons[index] ? reconfig_step(index) : start_step(index, __PRETTY_FUNCTION__);
        RELEASE_LOCK(daemon_list_lock, "daemon_list_lock");
    }
    RELEASE_LOCK(shutting_down_lock, "shutting_down_lock");
    if (supervisor_start_failed_.exchange(false)) exit(1);
    return rc;
}

void Master::stopManager(int index) {
    UiList<DaemonProcess> stopped;
    WRITE_LOCK(daemon_list_lock, "daemon_list_lock");
    if (daemons[index]) stop_step(index, stopped);
    RELEASE_LOCK(daemon_list_lock, "daemon_list_lock");
    await_stopped(stopped, __PRETTY_FUNCTION__);
}

void Master::await_stopped(UiList<DaemonProcess>& stopped, const char* caller) {
    if (stopped.count == 0) return;
    // No hold of "Configuration" is kept over the wait, a write hold (a role change, a
    // reconfiguration) included: the daemon's end is followed up by its supervising thread and
    // by the threads of its last requests, which take the lock on their way out.
    ConfigReleased released(Thread::config_lock, caller);
    UiLink<DaemonProcess>* cursor = nullptr;
    while (DaemonProcess* d = stopped.next(cursor)) {
        d->termination.wait();
        d->rel_ref(caller);
    }
    stopped.destroy(cursor);
}

void Master::terminateDaemons() {
    UiList<DaemonProcess> stopped;
    WRITE_LOCK(daemon_list_lock, "daemon_list_lock");
    for (int i = 0; i < kDaemonKinds; ++i) {
        if (daemons[i]) stop_step(i, stopped);
    }
    RELEASE_LOCK(daemon_list_lock, "daemon_list_lock");
    await_stopped(stopped, __PRETTY_FUNCTION__);
}

void Master::terminateUserProcesses() {
    READ_LOCK(user_process_list_lock, "user_process_list_lock");
    UiLink<MasterUserProcess>* cursor = nullptr;
    while (MasterUserProcess* p = user_processes.next(cursor)) {
        dprintfx(D_ALWAYS, "%s: Sending SIGTERM to pid %lld.\n", __PRETTY_FUNCTION__,
                 static_cast<long long>(p->childPid()));
        p->kill(SIGTERM);
    }
    RELEASE_LOCK(user_process_list_lock, "user_process_list_lock");
}
