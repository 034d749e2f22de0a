#ifndef GANTREL_MASTER_FAILOVER_H
#define GANTREL_MASTER_FAILOVER_H

// The manager roles' shared parts: the candidate entry, the table of what differs between the
// central-manager, resource-manager and region-manager roles, and the queue through which the
// role logic sends its transactions (heartbeats, holder notices, requests and retiring notices
// to other masters; holder notices to this machine's daemons).

#include <ctime>

#include "thread/SemaphoreConfig.h"
#include "util/string.h"

// One candidate of a role's list, in configuration order.
class CandidateEntry {
public:
    char* name = nullptr;       // the machine name (owned)
    time_t last_heartbeat = 0;  // its last heartbeat, or its last refresh
    int alive = 0;              // 1 while it counts as sending heartbeats
};

// The roles, as the index of their row in the table below.
enum FailoverRole { ROLE_CM = 0, ROLE_RESD = 1, ROLE_REGMGR = 2, FAILOVER_ROLES = 3 };

// What one role does differently from the others: its daemon, flags, commands, texts and
// error-log identifiers. A null text is a line that role does not write.
struct FailoverRoleInfo {
    int daemon_index;  // Master::daemon_index of its manager daemon
    int primary_flag, alternate_flag;
    int cmd_timeout, cmd_notify, cmd_heartbeat, cmd_request, cmd_retiring;
    unsigned error_log_id;
    int mail_entering, mail_leaving;  // catalogue set 20
    bool by_record;                   // machines compared by machine record (region manager)
    bool leave_error_log;             // an error-log entry when it leaves the active state
    bool schedd_timer;                // the active job-queue daemon timer follows the role
    const char* timer_action;         // the timer's action, for the tick's log line
    const char* init_line;
    const char* primary_line;
    const char* alternate_line;
    const char* unable_line;
    const char* unable_error_log;
    const char* unable_mail;
    const char* adding_line;
    const char* checking_line;
    const char* silent_line;
    const char* entering_line;
    const char* entering_error_log;
    const char* entering_mail;
    const char* leaving_line;
    const char* leaving_error_log;
    const char* leaving_sending_line;
    const char* leaving_mail;
    const char* notice_line;
    const char* switching_line;
    const char* notifying_later_line;
    const char* notifying_other_line;
    const char* notifying_end_line;
    const char* timeout_line;
    const char* stale_line;
    const char* active_line;
    const char* unreachable_text;
    const char* requests_line;
    const char* request_line;
    const char* retiring_line;
    const char* recycling_line;
};

const FailoverRoleInfo& failoverRoleInfo(int role);

// Where the role logic's transactions go. The master's own queue makes the transactions and
// hands them to the machine queues; tests put a recorder in its place.
class FailoverQueue {
public:
    enum Kind { HEARTBEAT = 0, NOTICE = 1, REQUEST = 2, RETIRING = 3 };
    // This machine's daemons that take holder notices.
    enum LocalDaemon { LOCAL_STARTD = 0, LOCAL_SCHEDD = 1, LOCAL_REGMGR = 2 };
    virtual ~FailoverQueue() = default;
    // A transaction of that kind to the master of `machine`; `holder` is the name a notice
    // carries (empty for the other kinds). Heartbeats go as datagrams, the others on a stream.
    virtual void toMaster(int command, Kind kind, const string& machine, const string& holder) = 0;
    // A holder notice to one of this machine's daemons.
    virtual void toLocal(int command, LocalDaemon daemon, const string& holder) = 0;
};

// "Configuration" is taken before the process-wide control: a started thread holds it for
// reading before it asks for the control, and a request's thread asks for the control holding
// it. A thread that holds the control and must wait for "Configuration" so gives the control up
// for the wait and takes it back once it has the lock; a holder of the control that waited would
// keep out every holder of the lock that waits for the control, and neither would move.

// Gives up the calling thread's read holds of "Configuration" and holds it for writing for its
// scope; the read holds come back at its end. The role state changes under it.
class ConfigExclusive {
public:
    explicit ConfigExclusive(const char* caller);
    ~ConfigExclusive();
    ConfigExclusive(const ConfigExclusive&) = delete;
    ConfigExclusive& operator=(const ConfigExclusive&) = delete;

private:
    const char* caller_;
    int reads_ = 0;
};

// Gives up every hold the calling thread has of "Configuration", a write hold included, for its
// scope and takes them back at its end; for a wait whose end another thread brings about that
// may need the lock on its way (the end of a daemon, which its supervising thread follows up
// under a read hold; the mail program). Nothing happens without a lock or without a hold.
class ConfigReleased {
public:
    ConfigReleased(SemaphoreConfig* lock, const char* caller);
    ~ConfigReleased();
    ConfigReleased(const ConfigReleased&) = delete;
    ConfigReleased& operator=(const ConfigReleased&) = delete;

private:
    SemaphoreConfig* lock_;
    const char* caller_;
    int reads_ = 0;
    bool write_ = false;
};

// Takes "Configuration" for writing or reading; the control, when held, is given up while the
// lock is waited for and held again on return.
void config_lock_after_control(SemaphoreConfig& lock, bool write, const char* caller);

#endif
