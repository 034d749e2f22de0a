/*
 * Runs and supervises the master's child daemons, one DaemonProcess and one thread for each.
 * startDaemonThread starts the thread, startDaemon wraps it, and runDaemon spawns the child, waits
 * on the termination event and spawns again until it is told to stop, a spawn fails or the restart
 * limit is passed. configParms must have filled the settings before a start, because spawn builds
 * the argument list from them. daemon_lock guards the settings, run_flag and restart_count, which
 * other threads reach through validate, terminateDaemon, reconfigDaemon and decrementRestartCount.
 */
#include "master/DaemonProcess.h"

#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <vector>

#include "config/GnCluster.h"
#include "config/GnConfig.h"
#include "log/dprintf.h"
#include "log/gnexcept.h"
#include "master/Master.h"
#include "thread/ProcessMgr.h"
#include "thread/SemaphoreConfig.h"
#include "thread/Thread.h"
#include "trans/NetProcess.h"
#include "trans/ProcessNames.h"
#include "util/OsAccess.h"

#ifndef GANTR_RELEASE
#define GANTR_RELEASE "0.0"
#endif

namespace {

// Error-log entry codes: a daemon that fails validation, one that started, one that died.
constexpr unsigned kInvalidEntry = 0x7E329831;
constexpr unsigned kStartedEntry = 0xAF2764D6;
constexpr unsigned kDiedEntry = 0xFDD5FA3A;
const char kErrorLogSource[] = "master/DaemonProcess";

const char kRunDaemon[] = "DaemonTermRC DaemonProcess::runDaemon()";

void error_log(unsigned entry, int line, const char* text) {
    OstrixErrorLog(entry, kErrorLogSource, line, GANTR_RELEASE, text);
}

// The terminating signal of a wait status (0 when the child exited), and its exit code.
int term_signal(int status) { return status & 0x7f; }
// In a wait status of 0x0300 the signal part is 0 and the exit code 3. In 0x8b the signal is 11,
// with the core-dump bit 0x80 masked off by term_signal.
int exit_code(int status) { return (status >> 8) & 0xff; }

// Posts the event unless it is posted, under its lock.
void post_if_not_posted(Event& e) {
    // The test and the post share one hold of the lock, so two threads cannot both find the event
    // unposted.
    e.lock.p();
    if (!e.isPosted()) e.do_post(0);
    e.lock.v();
}

}  // namespace

// The event begins posted because no child is running yet, so a wait on it would not block.
// runDaemon resets it for each child.
DaemonProcess::DaemonProcess() : third("/tmp"), daemon_lock(1, 0) { termination.do_post(0); }

DaemonProcess::~DaemonProcess() {
    // Before the event goes: a death being reported now is reported in full first, and a child
    // still running is no longer this object's. The event's own end posts -1 when not posted.
    if (ProcessQueuedInterrupt::process_manager) ProcessQueuedInterrupt::process_manager->forget(this);
}

// The object comes back without a reference taken here. An index without a case gives null, which
// the caller must check.
DaemonProcess* DaemonProcess::allocateDaemonProcess(int index) {
    switch (index) {
    case Master::CM_DAEMON: return new CMProcess;
    case Master::SCHEDD_DAEMON: return new ScheddProcess;
    case Master::STARTD_DAEMON: return new StartdProcess;
    case Master::KBDD_DAEMON: return new KbddProcess;
    case Master::REGMGR_DAEMON: return new RegMgrProcess;
    case Master::RESD_DAEMON: return new ResMgrProcess;
    default: return nullptr;
    }
}

int DaemonProcess::initialize() {
    if (Process::initialize() != 0) return -1;
    // Linux sends this signal to the child when its parent ends, so daemons do not outlive a
    // master that dies. It is set here, in the child, because the setting is not inherited across
    // fork.
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) return -1;
    // A master that died before the signal was set has left the child to another parent.
    return ::getppid() == master_pid ? 0 : -1;
}

void DaemonProcess::exec_failure() {
    // In the child: no printer, no lock; one write to standard error.
    char text[512];
    // errno is read as an argument of the first call made, before anything else can overwrite the
    // reason for the failed exec.
    int n = std::snprintf(text, sizeof text, "Error: exec of %s process failed, errno = %d.\n", name.c_str(), errno);
    if (n <= 0) return;
    // snprintf returns the length the full text would have had. With a result of 600, only the 511
    // characters really in the buffer are written.
    size_t len = static_cast<size_t>(n) < sizeof text ? static_cast<size_t>(n) : sizeof text - 1;
    if (::write(2, text, len) < 0) return;
}

// ----- configuration

void DaemonProcess::configParms() {
    Master* m = Master::theMaster;
    if (!m) return;
    comm_dir = m->commDirectory();
    machine_name = m->machine_name_option;
    restart_limit = m->restarts_per_hour;
}

void DaemonProcess::takeSettings(const char* kind_name, GnDaemonSettings* settings) {
    // The qualified name bypasses virtual dispatch. A plain configParms() would reach the
    // subclass, which calls takeSettings again without end.
    DaemonProcess::configParms();
    // The name never changes; it is only written the first time, so that the lock traces
    // that read it never meet a writer.
    if (name != kind_name) name = kind_name;
    // Missing settings empty all three fields, so values of an earlier configuration do not linger
    // and validate reports the program as not specified.
    program = settings ? settings->program : string();
    log = settings ? settings->log : string();
    third = settings ? settings->third : string();
}

namespace {
// The pointer is fetched anew on each call, so a later configParms sees the cluster then in force.
// takeSettings copies the texts, so the daemon keeps no pointer into it.
GnCluster* cluster() { return GnConfig::this_cluster; }
}  // namespace

void CMProcess::configParms() { takeSettings(cmName, cluster() ? &cluster()->negotiator : nullptr); }
void ScheddProcess::configParms() { takeSettings(scheddName, cluster() ? &cluster()->schedd : nullptr); }
void KbddProcess::configParms() { takeSettings(kbddName, cluster() ? &cluster()->kbdd : nullptr); }
void RegMgrProcess::configParms() { takeSettings(regmgrName, cluster() ? &cluster()->regmgr : nullptr); }
void ResMgrProcess::configParms() { takeSettings(resdName, cluster() ? &cluster()->resd : nullptr); }
void StarterProcess::configParms() { takeSettings(starterName, cluster() ? &cluster()->starter : nullptr); }

void StartdProcess::configParms() {
    takeSettings(startdName, cluster() ? &cluster()->startd : nullptr);
    debug_flag = Master::theMaster ? Master::theMaster->d_flag : 0;
}

int DaemonProcess::validate() {
    string what, path, log_path;
    // The settings are refreshed and copied in one hold of the lock; the file check and the
    // logging then work on the copies without blocking the supervisor. Returns 1 when the daemon
    // can be run and -1 otherwise.
    WRITE_LOCK(daemon_lock, name.c_str());
    configParms();
    what = name;
    path = program;
    log_path = log;
    RELEASE_LOCK(daemon_lock, name.c_str());

    string text;
    if (path.empty()) {
        dprintfToBuf(text, D_ALWAYS, "%s not specified in config file.", what.c_str());
        error_log(kInvalidEntry, __LINE__, text.c_str());
        dprintfx(D_ALWAYS, "%s\n", text.c_str());
        return -1;
    }
    int rc = gn_accessx(path.c_str(), 1, GN_ACCESS_CALLER);
    if (rc != 0) {
        // Saved at once, since the formatting and logging calls below may change errno before it
        // is printed.
        const int err = errno;
        dprintfToBuf(text, D_ALWAYS, "%s=%s: cannot execute.", what.c_str(), path.c_str());
        error_log(kInvalidEntry, __LINE__, text.c_str());
        dprintfx(D_ALWAYS, "%s accessx rc = %d, errno = %d\n", text.c_str(), rc, err);
        return -1;
    }
    if (log_path.empty()) {
        dprintfToBuf(text, D_ALWAYS, "%s log not specified in config file.", what.c_str());
        error_log(kInvalidEntry, __LINE__, text.c_str());
        dprintfx(D_ALWAYS, "%s\n", text.c_str());
        return -1;
    }
    return 1;
}

int StartdProcess::validate() {
    int rc = DaemonProcess::validate();
    if (rc != 1) return rc;
    // The startd counts as valid only if the starter program is configured and executable too.
    // This object lives on the stack, so it must not go through get_ref and rel_ref, which would
    // delete it at zero.
    StarterProcess starter;
    return starter.validate();
}

// ----- the child

int DaemonProcess::spawn() {
    // Must be set before the child exists: initialize compares it with getppid() to notice a
    // master that has already gone.
    master_pid = ::getpid();
    // The array holds pointers into the member strings, not copies. runDaemon keeps daemon_lock
    // for writing across this call, so validate cannot replace them meanwhile.
    std::vector<const char*> args = {name.c_str(), "-f", "-c", comm_dir.c_str()};
    if (!third.empty()) {
        args.push_back("-C");
        args.push_back(third.c_str());
    }
    if (!machine_name.empty()) {
        args.push_back("-n");
        args.push_back(machine_name.c_str());
    }
    args.push_back(nullptr);
    // The configured program path is what gets executed, while the daemon's name is passed as
    // argument zero.
    return spawnv(&termination, -1, nullptr, program.c_str(), const_cast<char* const*>(args.data()));
}

int StartdProcess::spawn() {
    master_pid = ::getpid();
    std::vector<const char*> args = {name.c_str(), "-f"};
    // The startd takes "-d" and has its options in another order, hence the separate override.
    // With debug_flag set, no third and machine_name "n1", the arguments are the name, "-f", "-d",
    // "-c", the directory, "-n" and "n1".
    if (debug_flag) args.push_back("-d");
    if (!third.empty()) {
        args.push_back("-C");
        args.push_back(third.c_str());
    }
    args.push_back("-c");
    args.push_back(comm_dir.c_str());
    if (!machine_name.empty()) {
        args.push_back("-n");
        args.push_back(machine_name.c_str());
    }
    args.push_back(nullptr);
    return spawnv(&termination, -1, nullptr, program.c_str(), const_cast<char* const*>(args.data()));
}

// ----- references

int DaemonProcess::get_ref(const char* label) { return refs.increment(label, name.c_str()); }

int DaemonProcess::rel_ref(const char* label) {
    int n = refs.decrement(label, name.c_str());
    if (n == 0) delete this;
    // Returned from a local because the object may be gone by now. A caller that gets 0 must not
    // touch it again.
    return n;
}

int DaemonProcess::display_ref() { return refs.count(); }

// ----- supervision

int DaemonProcess::startDaemonThread() {
    Master* m = Master::theMaster;
    // With the -n option no thread is started and no reference is taken, yet 0 is returned, so 0
    // does not prove that a daemon is running.
    if (m && m->n_count != 0) {
        dprintfx(D_ALWAYS, "NOT Starting \"%s\" because the -n option was specified.\n", program.c_str());
        return 0;
    }
    // Taken on behalf of the new thread, before it starts, as it could run to its end and drop the
    // reference before Thread::start returns. The supervisor is announced to the master first for
    // the same reason.
    get_ref(__PRETTY_FUNCTION__);
    if (m) m->supervisor_starting();
    int rc = Thread::start(Thread::default_attrs, &DaemonProcess::startDaemon, this, 0, name.c_str());
    if (rc < 0) {
        dprintfx(D_ALWAYS, "Cannot start new %s thread. rc = %d\n", name.c_str(), rc);
        // No thread exists to undo the two steps above, so both are undone here. rel_ref comes
        // last because it may delete this object.
        if (m) Master::supervisor_ended(m);
        rel_ref(__PRETTY_FUNCTION__);
        return rc;
    }
    return 0;
}

void DaemonProcess::startDaemon(void* arg) {
    auto* d = static_cast<DaemonProcess*>(arg);
    if (Master::theMaster) Thread::running()->set_exit_hook(&Master::supervisor_ended, Master::theMaster);
    // The thread starts holding "Configuration" for reading; supervision waits for children,
    // so it runs without it.
    SemaphoreConfig* cfg = Thread::config_lock;
    // Remembered so that the lock is given up and taken back only if this thread really held it.
    const bool held = cfg && cfg->readHoldsOfCaller() > 0;
    if (held) CONFIG_UNLOCK(*cfg);
    DaemonTermRC rc = d->runDaemon();
    if (held) CONFIG_READ_LOCK(*cfg);
    if (rc == DAEMON_RESTARTS_EXCEEDED && Master::theMaster)
        Master::theMaster->mail_exceeded_restarts_per_hour(d->name.c_str());
    d->endDaemon(rc);
    // The last use of d: this drops the reference startDaemonThread took and may delete the
    // object.
    d->rel_ref(__PRETTY_FUNCTION__);
}

// daemon_lock is held for writing at the top of each round, and every break leaves the loop with
// it still held, so the single release after the loop fits all ends. Within a round it is given up
// while the child runs and while the obituary is composed.
DaemonTermRC DaemonProcess::runDaemon() {
    dprintfx(D_FULLDEBUG, "Entering %s\n", kRunDaemon);
    Master* m = Master::theMaster;
    DaemonTermRC rc = DAEMON_STOPPED;
    WRITE_LOCK(daemon_lock, name.c_str());
    for (;;) {
        // Catches a stop requested before the first spawn, when there was no child to signal.
        if (!run_flag) {
            post_if_not_posted(termination);
            rc = DAEMON_STOPPED;
            break;
        }
        // A new round of the event: the child's death posts it.
        termination.lock.p();
        // Posting before the reset lets go anyone still waiting on the previous round. The reset
        // has to precede the spawn, or the post of a child that dies at once would be wiped out
        // and the wait below would not return.
        if (!termination.isPosted()) termination.do_post(0);
        termination.reset();
        termination.lock.v();

        // The effective user is root just for the spawn, and is put back before the result is
        // looked at, so the failure path runs without it too.
        NetProcess::setEuid(0);
        int spawned = spawn();
        NetProcess::unsetEuid();
        if (spawned < 0) {
            dprintfx(D_ALWAYS, "Cannot spawn new %s Process\n", name.c_str());
            // The event was reset above and no child will post it, so it is posted here to keep
            // others from waiting for ever. A failed spawn is not retried.
            post_if_not_posted(termination);
            rc = DAEMON_SPAWN_FAILED;
            break;
        }
        // Kept in a local because the pid is still needed for the log entry after the child has
        // died.
        const int child = childPid();
        dprintfx(D_ALWAYS, "%s started, pid = %d\n", name.c_str(), child);
        string text;
        dprintfToBuf(text, D_ALWAYS, "Started %s, pid and pgroup = %d", name.c_str(), child);
        error_log(kStartedEntry, __LINE__, text.c_str());
        // Released before the wait, as terminateDaemon and reconfigDaemon need this lock to signal
        // the running child.
        RELEASE_LOCK(daemon_lock, name.c_str());

        termination.wait();

        // The first death not yet forgiven gets an obituary, unless the daemon was being
        // stopped or was killed with signal 9. What it needs is copied under the daemon lock;
        // the mail is composed under "Configuration" without the daemon lock.
        READ_LOCK(daemon_lock, name.c_str());
        const int status = wait_status;
        const bool obituary = run_flag && term_signal(status) != SIGKILL && restart_count == 0;
        const string dead_name = name, dead_program = program, dead_log = log;
        RELEASE_LOCK(daemon_lock, name.c_str());
        if (obituary && m) {
            SemaphoreConfig* cfg = Thread::config_lock;
            if (cfg) CONFIG_READ_LOCK(*cfg);
            m->obituary(status, dead_name, dead_program, dead_log);
            if (cfg) CONFIG_UNLOCK(*cfg);
        }

        WRITE_LOCK(daemon_lock, name.c_str());
        // Read again, since terminateDaemon may have cleared the flag while the lock was free for
        // the obituary.
        if (!run_flag) {
            rc = DAEMON_STOPPED;
            break;
        }
        const string machine = m ? m->machineName() : string();
        if (term_signal(status) != 0)
            dprintfx(D_ALWAYS, "\"%s\" on \"%s\" died due to signal %d, attempting to restart\n", name.c_str(),
                     machine.c_str(), term_signal(status));
        else
            dprintfx(D_ALWAYS, "\"%s (configured as %s)\" on \"%s\" exited with status %d, attempting to restart.\n",
                     name.c_str(), program.c_str(), machine.c_str(), exit_code(status));
        dprintfToBuf(text, D_ALWAYS, "The %s (process %d) died.\n", name.c_str(), child);
        error_log(kDiedEntry, __LINE__, text.c_str());
        // With a limit of 2, the first two deaths lead to a restart and the third makes the count
        // 3 and ends supervision. With a limit of 0 the first death already does.
        // decrementRestartCount works against this count.
        if (++restart_count > restart_limit) {
            rc = DAEMON_RESTARTS_EXCEEDED;
            break;
        }
    }
    RELEASE_LOCK(daemon_lock, name.c_str());
    dprintfx(D_FULLDEBUG, "Leaving %s\n", kRunDaemon);
    return rc;
}

void DaemonProcess::endDaemon(daemon_term_rc rc) {
    // An ordered stop ends just this supervisor. A failed spawn or too many restarts goes on to
    // the master's own shutdown.
    if (rc == DAEMON_STOPPED) return;
    if (Master::theMaster) Master::theMaster->sigShutdown();
}

void DaemonProcess::terminateDaemon() {
    WRITE_LOCK(daemon_lock, name.c_str());
    // Cleared in the same hold of the lock as the signal, so the supervisor, woken by the death,
    // finds 0 and does not restart the child. This method does not wait for the child to end.
    run_flag = 0;
    if (childPid() >= 0) kill(SIGTERM);
    RELEASE_LOCK(daemon_lock, name.c_str());
}

void DaemonProcess::reconfigDaemon() {
    WRITE_LOCK(daemon_lock, name.c_str());
    // run_flag stays as it is, so a child that dies of the SIGHUP is treated as any other death
    // and restarted. A negative pid means there is no child to signal.
    if (childPid() >= 0) kill(SIGHUP);
    RELEASE_LOCK(daemon_lock, name.c_str());
}

void DaemonProcess::decrementRestartCount() {
    WRITE_LOCK(daemon_lock, name.c_str());
    // Forgives one past death. The floor of 0 keeps quiet periods from building up more restarts
    // than restart_limit allows.
    if (restart_count > 0) --restart_count;
    RELEASE_LOCK(daemon_lock, name.c_str());
}
