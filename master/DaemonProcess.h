#ifndef GANTREL_MASTER_DAEMONPROCESS_H
#define GANTREL_MASTER_DAEMONPROCESS_H

// DaemonProcess: one daemon the master keeps alive on its machine. It knows the daemon's
// configured program, log and third string (passed after "-C"), starts the program as a root
// child, and is watched by a supervisor thread of its own (startDaemon) that waits for the
// child's death, mails the obituary, logs and counts the death and starts the program again
// until the restart limit is used up. The restart timer forgives one death per period.
//
// The kinds below take their strings from the local cluster record; a StarterProcess never
// runs under the master, it exists only while the execution daemon is validated.
//
// Locks: the daemon lock guards the run flag, the restart count, the strings (configParms
// writes them under it) and the signalling of the child; it is taken inside
// "daemon_list_lock", never the other way round, and is never held while waiting for the
// termination event or while taking "Configuration". The reference count has a lock of its own.
//
// The termination event is posted whenever no child of the daemon runs: from construction, by
// the child's death (the wait status is stored first), and by the supervisor when a spawn fails
// or supervision ends with the run flag cleared; it is cleared just before each spawn.
//
// A daemon does not outlive its master: the child is made to get SIGKILL when the thread that
// started it ends (the kernel's parent-death signal, set in the child before the exec), and
// that thread is the supervisor, which ends only after its child has. A master killed with -9
// so takes its daemons with it at once, and the master started next finds their ports and
// sockets free. SIGKILL rather than SIGTERM: an orderly stop would hold the ports for as long
// as it takes (the execution daemon ends and reports its steps first) and would end the steps
// that run; each daemon is built to be killed (the job-queue daemon's spool, the execution
// daemon's step store, the central manager's resynchronisation), so its next start goes on.

#include <sys/types.h>

#include "master/ReferenceCount.h"
#include "thread/Process.h"
#include "thread/Semaphore.h"
#include "util/string.h"

struct GnDaemonSettings;

// The result of one supervision.
enum DaemonTermRC {
    DAEMON_STOPPED = 0,            // the run flag was cleared
    DAEMON_SPAWN_FAILED = 1,       // creating a child failed
    DAEMON_RESTARTS_EXCEEDED = 2,  // more deaths than the restart limit
};
using daemon_term_rc = DaemonTermRC;

class DaemonProcess : public Process {
public:
    DaemonProcess();
    ~DaemonProcess() override;

    // A new daemon of the kind of a daemon index (Master::daemon_index) with reference count
    // 0; null for any other value.
    static DaemonProcess* allocateDaemonProcess(int index);

    // Child side: its own process group, and SIGKILL when its master goes; -1 (the child
    // then exits with status 1) when the master has gone already.
    int initialize() override;
    // Child side: the exec failed; the message goes to standard error.
    void exec_failure() override;

    // Reads the configuration (configParms) and checks it: 1 valid, -1 invalid with the
    // messages and error-log entries of the failure.
    virtual int validate();
    // Starts the child with the daemon's argument vector; negative when no child was made.
    virtual int spawn();
    virtual int get_ref(const char* label);
    // Deletes the daemon when the count reaches 0; aborts below 0.
    virtual int rel_ref(const char* label);
    virtual int display_ref();
    // Copies the communication directory and the restart limit from the master and the
    // kind's strings from the local cluster record. The caller holds the daemon lock when
    // other threads may read them.
    virtual void configParms();
    // What follows the end of supervision: any result but DAEMON_STOPPED shuts the master down.
    virtual void endDaemon(daemon_term_rc rc);

    // Starts the supervisor thread (never with -n), which holds a reference. 0, or the
    // negative result of the thread start, which is logged; the caller then ends the master
    // (exit(1)) once it holds none of the master's locks.
    int startDaemonThread();
    // The supervisor thread's entry; arg is the daemon.
    static void startDaemon(void* arg);
    DaemonTermRC runDaemon();

    // Under the daemon lock: run flag cleared and SIGTERM to a started child; SIGHUP to a
    // started child; the restart count lowered by one when above 0.
    void terminateDaemon();
    void reconfigDaemon();
    void decrementRestartCount();

    string name;     // the program name: argv[0], the thread's name, the daemon lock's name
    string program;  // the configured executable
    string log;      // the configured log file
    string third;    // passed after "-C" when not empty
    ReferenceCount refs;
    Semaphore daemon_lock;
    Event termination;
    string comm_dir;
    string machine_name;  // passed after "-n" when not empty: the master's MACHINE_NAME
    int restart_limit = 0;
    int run_flag = 1;
    int restart_count = 0;
    // The master's process id, noted by spawn before the fork: the child's parent while the
    // master lives.
    pid_t master_pid = -1;

protected:
    // configParms of a kind: the base part, then the kind's name and the strings of its
    // settings (empty without a cluster record).
    void takeSettings(const char* kind_name, GnDaemonSettings* settings);
};

class CMProcess : public DaemonProcess {
public:
    void configParms() override;
};

class ScheddProcess : public DaemonProcess {
public:
    void configParms() override;
};

class StartdProcess : public DaemonProcess {
public:
    void configParms() override;
    // Valid only with a valid starter: its program executable and its log configured.
    int validate() override;
    // "-f", "-d" with the master's -d, "-C" and the third string when set, then "-c" and the
    // communication directory, then "-n" and the machine name when set.
    int spawn() override;
    int debug_flag = 0;
};

class KbddProcess : public DaemonProcess {
public:
    void configParms() override;
};

class RegMgrProcess : public DaemonProcess {
public:
    void configParms() override;
};

class ResMgrProcess : public DaemonProcess {
public:
    void configParms() override;
};

class StarterProcess : public DaemonProcess {
public:
    void configParms() override;
};

#endif
