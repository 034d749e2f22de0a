// The master's file-system monitoring: the monitors and thresholds built from the
// configuration, and the switches that the thresholds' actions turn.

#include "config/GnCluster.h"
#include "config/GnConfig.h"
#include "log/Printer.h"
#include "log/dprintf.h"
#include "master/FileSystemMonitor.h"
#include "master/Master.h"
#include "master/Threshhold.h"
#include "thread/Thread.h"
#include "trans/BinaryControlCommand.h"
#include "trans/MachineQueue.h"
#include "util/ScaledNumber.h"

namespace {

// The directory part of a file name: up to and including its last "/"; "." without one.
string directory_of(const string& file) {
    // When there is no slash, rfind's npos narrows to -1 in the int, which is what the test below
    // relies on. A slash at index 0 still counts, so "/history" gives "/", while a bare "history"
    // gives ".".
    const int slash = file.rfind('/');
    return slash >= 0 ? file.substr(0, slash + 1) : string(".");
}

// Builds one end of a threshold range. The callers pass "B" for file system sizes and an empty
// unit for inode counts.
ScaledNumber mark(int64_t value, const char* unit) {
    ScaledNumber n;
    n.createUnitLabels(string(unit));
    n = value;
    return n;
}

// What differs between the monitored directories: the log texts and the FileSystemMonitor setter
// that marks a monitor as covering this sort of directory. A null refusal_line means that a
// directory not taken is passed over without a message.
struct Kind {
    const char* start_line;
    const char* refusal_line;
    void (FileSystemMonitor::*set)(int);
    const char *new_size, *old_size, *new_inode, *old_inode;
};

// The rows are matched by index with dirs in start_fs_monitor, so both must keep the same order:
// logs, savelogs, spool, execute, history, reservation history. A new row also needs an entry in
// dirs and a higher bound in the loop there. Logs needs no refusal text because its entry in dirs
// is always taken.
const Kind kKinds[] = {
    {"Initializing file system monitor for log directory: %s\n", nullptr, &FileSystemMonitor::setLogs,
     "Create filesystem object for log files\n", "Found existing filesystem object for log files\n",
     "Create inode object for log files\n", "Found existing inode object for log files\n"},
    {"Initializing file system monitor for savelogs directory: %s\n", "savelogs is empty -- will not monitor\n",
     &FileSystemMonitor::setSavelogs, "Create filesystem object for savelog files\n",
     "Found existing filesystem object for savelog files\n", "Create inode object for savelog files\n",
     "Found existing inode object for savelog files\n"},
    {"Initializing file system monitor for spool directory: %s\n",
     "Schedd not running here -- will not monitor spool\n", &FileSystemMonitor::setSchedd,
     "Create filesystem object for spool\n", "Found existing filesystem object for spool\n",
     "Create inode object for spool\n", "Found existing inode object for spool\n"},
    {"Initializing file system monitor for execute directory: %s\n",
     "Startd not running here -- will not monitor execute directory\n", &FileSystemMonitor::setStartd,
     "Create filesystem object for executable files\n", "Found existing filesystem object for executable files\n",
     "Create inode object for executable files\n", "Found existing inode object for executable files\n"},
    {"Initializing file system monitor for history directory: %s\n",
     "Accounting not enabled here -- will not monitor history file\n", &FileSystemMonitor::setHistory,
     "Create filesystem object for history directory\n", "Found existing filesystem object for history directory\n",
     "Create inode object for history directory\n", "Found existing inode object for history directory\n"},
    {"Initializing file system monitor for reservation history directory: %s\n",
     "Reservation accounting not enabled here -- will not monitor reservation history file\n",
     &FileSystemMonitor::setReservationHistory, "Create filesystem object for reservation history directory\n",
     "Found existing filesystem object for reservation history directory\n",
     "Create inode object for reservation history directory\n",
     "Found existing inode object for reservation history directory\n"},
};

// The three thresholds of a new monitor: terminate, suspend, notify.
void add_thresholds(FileSystemMonitor& m, Master* master, const char* name, const char* unit, const ScaledNumber* t,
                    const ScaledNumber* s, const ScaledNumber* n) {
    // Each of t, s and n must point to two values, the first and second mark of a range. The new
    // objects are handed to the monitor and no pointer to them is kept here.
    m.addThreshhold(new TerminateThreshhold(string(name), string(unit), t[0], t[1], master));
    m.addThreshhold(new SuspendThreshhold(string(name), string(unit), s[0], s[1], master));
    m.addThreshhold(new NotifyThreshhold(string(name), string(unit), n[0], n[1], master));
}

}  // namespace

// Rebuilds the monitoring from the current configuration and can be called again to replace a
// running timer. Without a cluster it returns before touching the old timer, which then stays in
// place; with an interval below one minute the old timer is given up and none takes its place.
void Master::start_fs_monitor() {
    static const char fn[] = "void Master::start_fs_monitor()";
    GnCluster* c = GnConfig::this_cluster;
    if (!c) {
        dprintfx(D_ALWAYS, "%s: Filesystem monitor cannot be started because cluster does not exist\n", fn);
        return;
    }
    if (fs_timer) {
        // The old timer may be in a check: it is stopped and deleted on a thread of its own,
        // which the master outlives as it outlives its supervisors.
        supervisor_starting();
        // The supervisor is announced before the thread starts. If the start fails, no thread will
        // run the exit hook set in dispose_fs_timer, so the matching supervisor_ended call is made
        // here instead.
        if (Thread::start(Thread::default_attrs, &Master::dispose_fs_timer, this, fs_timer, 0,
                          "FileSystemIntervalTimer::destroy") < 0)
            supervisor_ended(this);
        // The disposing thread was given its own copy of the pointer. Clearing the member keeps
        // the early return below from leaving it aimed at a timer that is being destroyed.
        fs_timer = nullptr;
    }
    const int minutes = c->fs_interval;
    if (minutes < 1) {
        dprintfx(D_FULLDEBUG, "%s: Filesystem monitor interval is %d minutes so no monitoring will occur.\n", fn,
                 minutes);
        return;
    }

    int startd_here = 0, schedd_here = 0;
    machine_daemon_flags(startd_here, schedd_here);
    // One entry per row of kKinds, in the same order. The history entries test the file name
    // itself for emptiness, because directory_of turns an empty name into "." and the current
    // directory would be monitored instead.
    struct Taken {
        bool taken;
        string dir;
    } dirs[6] = {
        {true, c->log_dir},
        {c->save_logs != 0 && !c->savelogs_dir.empty(), c->savelogs_dir},
        {schedd_here != 0 && !c->spool_dir.empty(), c->spool_dir},
        {startd_here != 0 && !c->execute_dir.empty(), c->execute_dir},
        {schedd_here != 0 && c->acct_on != 0 && !c->history_file.empty(), directory_of(c->history_file)},
        {schedd_here != 0 && c->reservation_acct_on != 0 && !c->reservation_history_file.empty(),
         directory_of(c->reservation_history_file)},
    };

    const ScaledNumber fs_notify[2] = {mark(c->fs_notify.first, "B"), mark(c->fs_notify.second, "B")};
    const ScaledNumber fs_suspend[2] = {mark(c->fs_suspend.first, "B"), mark(c->fs_suspend.second, "B")};
    const ScaledNumber fs_terminate[2] = {mark(c->fs_terminate.first, "B"), mark(c->fs_terminate.second, "B")};
    const ScaledNumber in_notify[2] = {mark(c->inode_notify.first, ""), mark(c->inode_notify.second, "")};
    const ScaledNumber in_suspend[2] = {mark(c->inode_suspend.first, ""), mark(c->inode_suspend.second, "")};
    const ScaledNumber in_terminate[2] = {mark(c->inode_terminate.first, ""), mark(c->inode_terminate.second, "")};
    dprintfx(D_FULLDEBUG,
             "%s:\n\tNotify Interval = %d minute%s\n\tFilesystem Size Notify range = %s bytes to %s bytes\n"
             "\tFilesystem Size Suspend range = %s bytes to %s bytes \n\tFilesystem Size Terminate range = %s bytes "
             "to %s bytes \n\tInode Size Notify range = %s bytes to %s bytes\n\tInode Size Suspend range = %s bytes "
             "to %s bytes \n\tInode Size Terminate range = %s bytes to %s bytes \n",
             fn, minutes, minutes == 1 ? "" : "s", fs_notify[0].format(0).c_str(), fs_notify[1].format(0).c_str(),
             fs_suspend[0].format(0).c_str(), fs_suspend[1].format(0).c_str(), fs_terminate[0].format(0).c_str(),
             fs_terminate[1].format(0).c_str(), in_notify[0].format(0).c_str(), in_notify[1].format(0).c_str(),
             in_suspend[0].format(0).c_str(), in_suspend[1].format(0).c_str(), in_terminate[0].format(0).c_str(),
             in_terminate[1].format(0).c_str());

    // Free-space and free-inode monitors are gathered separately, since each create call below
    // looks for an existing monitor in the list it is given.
    UiList<FileSystemMonitor> sizes, inodes;
    for (int k = 0; k < 6; ++k) {
        const Kind& kind = kKinds[k];
        if (!dirs[k].taken) {
            if (kind.refusal_line) dprintfx(D_FULLDEBUG, "%s", kind.refusal_line);
            continue;
        }
        const string& dir = dirs[k].dir;
        dprintfx(D_FULLDEBUG, kind.start_line, dir.c_str());
        // The count taken before create tells a new monitor from a reused one. If logs adds the
        // first monitor, the count goes from 0 to 1; if spool then shares it, the count stays at 1
        // and only the directory and the flag are added.
        const int before_sizes = sizes.count;
        if (FileSystemMonitor* m = FileSystemSizeMonitor::create(dir, sizes)) {
            if (sizes.count == before_sizes) {
                m->addDir(dir);
                (m->*kind.set)(1);
                dprintfx(D_FULLDEBUG, "%s", kind.old_size);
            } else {
                // Only a new monitor gets thresholds; adding them for a reused one would give it a
                // second set of the same three.
                add_thresholds(*m, this, "File System Size", "B", fs_terminate, fs_suspend, fs_notify);
                (m->*kind.set)(1);
                dprintfx(D_FULLDEBUG, "%s", kind.new_size);
            }
        }
        // The inode side repeats the steps with its own list and count, and is tried even when
        // create gave no size monitor for this directory.
        const int before_inodes = inodes.count;
        if (FileSystemMonitor* m = FileSystemInodeMonitor::create(dir, inodes)) {
            if (inodes.count == before_inodes) {
                m->addDir(dir);
                (m->*kind.set)(1);
                dprintfx(D_FULLDEBUG, "%s", kind.old_inode);
            } else {
                add_thresholds(*m, this, "Available Inodes", "", in_terminate, in_suspend, in_notify);
                (m->*kind.set)(1);
                dprintfx(D_FULLDEBUG, "%s", kind.new_inode);
            }
        }
    }
    // Every free-space monitor is checked before any free-inode monitor.
    sizes.insert_last(inodes);
    // By now sizes holds the monitors of both lists. A timer is made even if that list is empty.
    fs_timer = new FileSystemIntervalTimer(sizes, minutes);
}

void Master::dispose_fs_timer(void* master, void* timer) {
    // The hook is set before the destruction starts, so that supervisor_ended runs when this
    // thread exits and balances the supervisor_starting call in start_fs_monitor.
    Thread::running()->set_exit_hook(&Master::supervisor_ended, master);
    FileSystemIntervalTimer::destroy(timer);
}

// Queues the switch for the daemons present in the daemon list. With every_daemon false only the
// schedd can get it, so enableAccounting(0) queues at most one command, whereas enableLogs(0) can
// queue four.
void Master::queue_binary_control(int command, int on, bool every_daemon) {
    // Held over all the tests and queueing, so the list cannot change between finding a daemon and
    // queueing its command. A return added before the release would leave the lock held.
    READ_LOCK(daemon_list_lock, "daemon_list_lock");
    if (every_daemon && daemons[STARTD_DAEMON])
        queue_local(MachineQueue::STARTD_STREAM, new BinaryControlCommand(command, on));
    if (daemons[SCHEDD_DAEMON]) queue_local(MachineQueue::SCHEDD_STREAM, new BinaryControlCommand(command, on));
    if (every_daemon && daemons[CM_DAEMON]) queueNegotiator(new BinaryControlCommand(command, on));
    if (every_daemon && daemons[REGMGR_DAEMON]) queueRegionalManager(new BinaryControlCommand(command, on));
    RELEASE_LOCK(daemon_list_lock, "daemon_list_lock");
}

// Returns whether the master was printing before the call, as 1 or 0, and 1 when there is no
// default printer. The daemons are told first, whatever the master's own state.
int Master::enableLogs(int on) {
    queue_binary_control(BinaryControlCommand::LOGS, on, true);
    PrinterHandle printer = Printer::getDefPrinter();
    if (!printer) return 1;
    const bool was = printer->printingOn();
    // The farewell line is written before printing goes off, and the resuming line after it comes
    // on; in the other order neither would be printed. A request for the state already in force
    // changes nothing.
    if (was && on == 0) {
        dprintfx(D_ALWAYS, "Logs being turned off\n\n--------------------\n\n");
        printer->enablePrint(0);
    } else if (!was && on != 0) {
        printer->enablePrint(on);
        dprintfx(D_ALWAYS, "++++++++++++++++++++\n\nResuming logs\n");
    }
    return was ? 1 : 0;
}

void Master::enableSavelogs(int on) {
    queue_binary_control(BinaryControlCommand::SAVELOGS, on, true);
    GnCluster* c = GnConfig::this_cluster;
    if (!c) return;
    dprintfx(D_ALWAYS, on ? "Request received to resume save logs\n" : "Request received to disable save logs\n");
    // Any nonzero request is stored as 1. start_fs_monitor reads this field when it next runs, and
    // so decides whether the savelogs directory is monitored.
    c->save_logs = on != 0 ? 1 : 0;
}

// Unlike enableSavelogs, this leaves the cluster's own acct_on setting as it is and only passes
// the switch to the schedd.
void Master::enableAccounting(int on) { queue_binary_control(BinaryControlCommand::ACCOUNTING, on, false); }

void Master::enableReservationAccounting(int on) {
    queue_binary_control(BinaryControlCommand::RESERVATION_ACCOUNTING, on, false);
}
