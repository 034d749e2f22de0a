// The manager roles: the central-manager, resource-manager and region-manager roles passed
// along their candidate lists by heartbeats, holder notices, requests and retiring notices.
// One implementation serves the three roles; FailoverRoleInfo holds what differs.

#include <signal.h>

#include <climits>
#include <cstdlib>
#include <cstring>

#include "api/CmFile.h"
#include "config/GnCluster.h"
#include "config/GnConfig.h"
#include "config/GnRegion.h"
#include "job/GnMachine.h"
#include "log/dprintf.h"
#include "log/gnexcept.h"
#include "master/DaemonProcess.h"
#include "master/Failover.h"
#include "master/FailoverTransactions.h"
#include "master/Master.h"
#include "thread/Clock.h"
#include "thread/SemaphoreConfig.h"
#include "thread/Thread.h"
#include "trans/Machine.h"
#include "trans/MachineQueue.h"
#include "util/cstr.h"

#ifndef GANTR_RELEASE
// Used in the error log records when the build defines no release.
#define GANTR_RELEASE "0.0"
#endif

namespace {

const char kSource[] = "master/Master";

// The rows are indexed by role number, so their order must follow ROLE_CM, ROLE_RESD, ROLE_REGMGR,
// and the values are matched to the fields by position. Most texts are printf formats: a changed
// text must keep the number and type of its placeholders. A null text marks a line that the role
// does not write, and the code tests for it or for a flag before using it.
const FailoverRoleInfo kRoles[FAILOVER_ROLES] = {
    {
        Master::CM_DAEMON,
        PRIMARY_CM,
        ALTERNATE_CM,
        66,
        67,
        68,
        69,
        70,
        0xef583c1a,
        40,
        42,
        false,
        true,
        true,
        "virtual void CMRTimer::IntervalAction()",
        "CentralManager = %s\n",
        "Primary CM machine is %s\n",
        "%s is an alternate CM machine \n",
        "%s is unable to serve as alternate central manager\n",
        "%s is unable to serve as alternate Central Manager",
        "Machine is unable to serve as an alternate central manager",
        "Adding machine %s to cmr_list\n",
        "Checking for heartbeat.\n",
        "NOT receiving heartbeat from central manager %s\n",
        "Alternate central manager %s will become an active central manager\n",
        "Alternate Central Manager %s will become an active Central Manager.",
        "Central manager recovery took place",
        "Alternate central manager %s will return to stand-by state\n",
        "Alternate Central Manager %s will return to stand-by state",
        "Master::exit_CM_state - about to send CM_RETIRING to %s\n",
        "Alternate central manager returned to stand-by state",
        "Received CM_NOTIFY from machine = %s\n",
        "Switching central manager to %s\n",
        "Notifying %s, that central manager is %s\n",
        "Notifying %s, that central manager is %s\n",
        nullptr,
        "Received timeout on central manager \"%s\"\n",
        "A daemon's central manager \"%s\" does not match master's \"%s\"\n",
        "This machine is an active central manager\n",
        "A local Gantrel daemon was unable to connect to the central manager on %s.\n",
        "Sending CM_REQUEST to %d potential central managers\n",
        "Sending central manager request to %s\n",
        "Received CM_retiring from machine = %s\n",
        "Recycling %s due to retiring alternate central manager %s\n",
    },
    {
        Master::RESD_DAEMON,
        PRIMARY_RESD,
        ALTERNATE_RESD,
        192,
        193,
        194,
        195,
        196,
        0xe0c3c6f7,
        50,
        52,
        false,
        false,
        false,
        "virtual void RESDRTimer::IntervalAction()",
        "ResourceManager = %s\n",
        "Primary RESD machine is %s\n",
        "%s is an alternate RESD machine \n",
        "%s is unable to serve as alternate resource manager\n",
        "%s is unable to serve as alternate Resource Manager",
        "Machine is unable to serve as an alternate resource manager",
        "Adding machine %s to resdr_list\n",
        "Checking for resource manager heartbeat.\n",
        "NOT receiving heartbeat from resource manager %s\n",
        "Alternate resource manager %s will become an active resource manager\n",
        "Alternate Resource Manager %s will become an active Resource Manager.",
        "Resource manager recovery took place",
        "Alternate resource manager %s will return to stand-by state\n",
        nullptr,
        "Master::exit_RESD_state - about to send RESD_RETIRING to %s\n",
        "Alternate resource manager returned to stand-by state",
        "Received RESD_NOTIFY from machine = %s\n",
        "Switching resource manager to %s\n",
        "Notifying %s, resource manager is %s\n",
        "Notifying %s, that resource manager is %s\n",
        "sendRESDnotifications end\n",
        "Received timeout on resource manager \"%s\"\n",
        "A daemon's resource manager \"%s\" does not match master's \"%s\"\n",
        "This machine is an active resource manager\n",
        "A local Gantrel daemon was unable to connect to the resource manager on %s.\n",
        "Sending RESD_REQUEST to %d potential resource managers\n",
        "Sending resource manager request to %s\n",
        "Received resd_retiring from machine = %s\n",
        nullptr,
    },
    {
        Master::REGMGR_DAEMON,
        PRIMARY_REGMGR,
        ALTERNATE_REGMGR,
        197,
        189,
        198,
        199,
        200,
        0x3ad5f53e,
        49,
        51,
        true,
        false,
        false,
        "virtual void RegMgrRTimer::IntervalAction()",
        nullptr,
        "Primary Region Manager machine is %s\n",
        "%s is an Alternate Region Manager machine \n",
        nullptr,
        "%s is unable to serve as alternate Region Manager",
        "Machine is unable to serve as an alternate region manager",
        "Adding machine %s to regmgrr_list\n",
        "Checking for heartbeat.\n",
        "NOT receiving heartbeat from region manager %s\n",
        "Alternate region manager %s will become an active region manager\n",
        "Alternate Region Manager %s will become an active Region Manager.",
        "Region manager recovery took place",
        "Alternate region manager %s will return to stand-by state\n",
        nullptr,
        "Master::exit_RegMgr_state - about to send REGMGR_RETIRING to %s\n",
        "Alternate region manager returned to stand-by state",
        "Received REGMGR_NOTIFY from machine = %s\n",
        "Switching region manager to %s\n",
        "Notifying %s, region manager is %s\n",
        "Notifying %s, that region manager is %s\n",
        nullptr,
        "Received timeout on region manager \"%s\"\n",
        "A daemon's region manager \"%s\" does not match master's \"%s\"\n",
        "This machine is an active region manager\n",
        "A local Gantrel daemon was unable to connect to the region manager on %s.\n",
        "Sending REGMGR_REQUEST to %d potential region managers\n",
        "Sending region manager request to %s\n",
        "Received REGMGR_retiring from machine = %s\n",
        "Recycling %s due to retiring alternate region manager %s\n",
    },
};

// The master's own queue: the transactions of FailoverTransactions on the machine queues.
class MasterFailoverQueue : public FailoverQueue {
public:
    // Takes over the new transaction. With no transaction for the command, an empty machine name
    // or no machine record, nothing is queued and whatever was made is deleted by dispose.
    void toMaster(int command, Kind kind, const string& machine, const string& holder) override {
        OutboundTransAction* t = makeFailoverTransaction(command, kind, holder);
        Machine* m = t && !machine.empty() ? Machine::get_machine(machine.c_str()) : nullptr;
        if (!m) {
            dispose(t);
            return;
        }
        // Heartbeats go by datagram: they are repeated every heartbeat period, so a lost one is
        // made good by the next. Notices, requests and retiring notices go through the stream
        // queue.
        if (kind == HEARTBEAT)
            m->masterDgramQueue()->enqueue(t, m);
        else
            m->queueStreamMaster(t);
        // Gives back the reference that get_machine returned, now that the transaction is queued.
        m->rel_ref("void MasterFailoverQueue::toMaster()");
    }
    void toLocal(int command, LocalDaemon daemon, const string& holder) override {
        OutboundTransAction* t = makeFailoverTransaction(command, NOTICE, holder);
        // The cast relies on makeFailoverTransaction building a NotifyStreamCommandOut for the
        // central manager's notice. The mark is set on the copies for local daemons; those queued
        // by toMaster go without it.
        if (t && command == kRoles[ROLE_CM].cmd_notify)
            static_cast<NotifyStreamCommandOut*>(t)->to_local_daemon = true;
        Master* master = Master::theMaster;
        // Without a master there is no local machine either, so the one test below covers both,
        // and master can be used in the switch.
        Machine* local = master ? master->localMachine() : nullptr;
        if (!t || !local) {
            dispose(t);
            return;
        }
        switch (daemon) {
        case LOCAL_STARTD: local->startdQueue()->enqueue(t, local); break;
        case LOCAL_SCHEDD: local->scheddQueue()->enqueue(t, local); break;
        case LOCAL_REGMGR: master->queueRegionalManager(t); break;
        }
    }

private:
    // Nobody else holds it: the reference pair deletes it.
    static void dispose(OutboundTransAction* t) {
        if (!t) return;
        t->get_ref(nullptr);
        t->rel_ref(nullptr);
    }
};

// Serves as long as no other queue is set with setFailoverQueue; see queue_of.
MasterFailoverQueue g_master_queue;

// A period of seconds in milliseconds, held at the largest int.
int period_ms(int secs) { return secs > INT_MAX / 1000 ? INT_MAX : secs * 1000; }

// The line is passed in by the caller, so the record points at the place of the event and not at
// this helper. The text is formatted first and handed over as a finished string.
void error_log(unsigned id, int line, const char* format, const string& machine) {
    string text;
    dprintfToBuf(text, D_ALWAYS, format, machine.c_str());
    OstrixErrorLog(id, kSource, line, GANTR_RELEASE, text.c_str());
}

}  // namespace

// The role is used as an index without a check, so it must be one of the three role numbers.
const FailoverRoleInfo& failoverRoleInfo(int role) { return kRoles[role]; }

// no_control lives until the function returns, so it covers the whole wait for the lock and ends
// when the hold has been obtained.
void config_lock_after_control(SemaphoreConfig& lock, bool write, const char* caller) {
    ControlReleased no_control;
    if (write)
        lock.write_lock(caller);
    else
        lock.read_lock(caller);
}

// Trades the caller's read holds for a write hold, so that its own reads do not stand in the way.
// With two read holds, reads_ is 2: two unlocks, then the write; the destructor does one unlock
// and takes two reads again. A caller that already has the write hold just takes one more. Between
// the last unlock and the write hold another thread may change the configuration, so state must be
// read after construction, as check_on_role and role_heartbeat do.
ConfigExclusive::ConfigExclusive(const char* caller) : caller_(caller) {
    SemaphoreConfig* cfg = Thread::config_lock;
    if (!cfg) return;
    reads_ = cfg->writeHeldByCaller() ? 0 : cfg->readHoldsOfCaller();
    for (int i = 0; i < reads_; ++i) cfg->unlock(caller_);
    config_lock_after_control(*cfg, true, caller_);
}

// There is a gap here too, between giving up the write hold and getting the reads back: what the
// caller learned before it may be out of date.
ConfigExclusive::~ConfigExclusive() {
    SemaphoreConfig* cfg = Thread::config_lock;
    if (!cfg) return;
    cfg->unlock(caller_);
    for (int i = 0; i < reads_; ++i) config_lock_after_control(*cfg, false, caller_);
}

// Gives up the caller's holds for the lifetime of the object, for waits that need other threads to
// get the lock. A null lock makes both ends do nothing. The counts are kept so that the destructor
// can restore what was held.
ConfigReleased::ConfigReleased(SemaphoreConfig* lock, const char* caller) : lock_(lock), caller_(caller) {
    if (!lock_) return;
    // A release counts against the write hold first.
    write_ = lock_->writeHeldByCaller();
    if (write_) lock_->unlock(caller_);
    reads_ = lock_->readHoldsOfCaller();
    for (int i = 0; i < reads_; ++i) lock_->unlock(caller_);
}

ConfigReleased::~ConfigReleased() {
    if (!lock_) return;
    for (int i = 0; i < reads_; ++i) config_lock_after_control(*lock_, false, caller_);
    if (write_) config_lock_after_control(*lock_, true, caller_);
}

// ----- the timers

RoleTimer::~RoleTimer() {
    // The interval is cleared before the wait, so that no new tick follows the one being waited
    // for and a tick does not run on a timer that is being destroyed.
    update_interval(0);
    wait_till_inactive();
}

// The timer passes itself along, because role_tick keeps the times of the last check and the last
// heartbeat in it. A timer without a master does nothing.
void RoleTimer::IntervalAction() {
    if (master_) master_->role_tick(role_, *this);
}

// The three timers differ in the role number alone; the action they inherit uses it to pick the
// role.
CMRTimer::CMRTimer(Master* master) : RoleTimer(master, ROLE_CM) {}
RESDRTimer::RESDRTimer(Master* master) : RoleTimer(master, ROLE_RESD) {}
RegMgrRTimer::RegMgrRTimer(Master* master) : RoleTimer(master, ROLE_REGMGR) {}

// One tick of a role's timer. A machine on stand-by checks the candidates ahead of it, an active
// one sends heartbeats, and in state FAILOVER_NONE neither happens. The stored times decide
// whether anything is due: with timeout_secs 300 and last_check 1000, a tick at 1299 does nothing,
// while one at 1300 checks and moves last_check to 1300.
void Master::role_tick(int r, RoleTimer& timer) {
    const FailoverRoleInfo& info = kRoles[r];
    RoleFields f = role(r);
    timer.tick_time = Clock::time();
    dprintfx(D_FULLDEBUG, "Entering %s at %d.\n", info.timer_action, static_cast<int>(timer.tick_time));
    // The state and the lists change under the write hold; the tick reads them under a read
    // hold.
    SemaphoreConfig* cfg = Thread::config_lock;
    if (cfg) cfg->read_lock(info.timer_action);
    if (f.state == FAILOVER_STANDBY) {
        dprintfx(D_FULLDEBUG, "In stand-by state, Last heartbeat check was at %d.\n",
                 static_cast<int>(timer.last_check));
        if (timer.tick_time - timer.last_check >= f.timeout_secs) {
            dprintfx(D_FULLDEBUG, "%s", info.checking_line);
            timer.last_check = timer.tick_time;
            // This can take the role over. It needs the write hold and trades this tick's read
            // hold for it, giving the read back before it returns.
            check_on_role(r, timer.tick_time);
        }
    }
    // A separate test and not an else: the state is read again, so after a takeover in the check
    // above the same tick goes on to the active branch.
    if (f.state == FAILOVER_ACTIVE) {
        dprintfx(D_FULLDEBUG, "In active state, Last heartbeat was sent at %d.\n", static_cast<int>(timer.last_sent));
        if (timer.tick_time - timer.last_sent >= f.heartbeat_secs) {
            dprintfx(D_FULLDEBUG, "Queuing heartbeats.\n");
            timer.last_sent = timer.tick_time;
            send_role_heartbeats(r);
        }
    }
    if (cfg) cfg->unlock(info.timer_action);
}

// ----- the fields and the candidates

Master::RoleFields Master::role(int r) {
    // Gives the role's members under common names. Code that assigns through the result, such as
    // f.state or f.count, changes the master's own members, so a second call sees the change. The
    // initialisers are matched by position, and the three lists must keep the same order. A number
    // other than ROLE_RESD or ROLE_REGMGR gives the central manager's members.
    switch (r) {
    case ROLE_RESD:
        return {resd_state, resd_timeout_secs, resd_heartbeat_secs, resd_state_time, resd_timer,    last_known_resd,
                resdr_list, resd_timer_secs,   resd_primary,        resdr_self,      resdr_current, resdr_count};
    case ROLE_REGMGR:
        return {regmgr_state,   regmgr_timeout_secs, regmgr_heartbeat_secs, regmgr_state_time,
                regmgr_timer,   last_known_regmgr,   regmgrr_list,          regmgr_timer_secs,
                regmgr_primary, regmgrr_self,        regmgrr_current,       regmgrr_count};
    default:
        return {cm_state, cm_timeout_secs, cm_heartbeat_secs, cm_state_time, cm_timer,    last_known_cm,
                cmr_list, cm_timer_secs,   cm_primary,        cmr_self,      cmr_current, cmr_count};
    }
}

// The pointer is kept and not deleted here, so the queue must outlive its use. Null brings back
// the master's own queue.
void Master::setFailoverQueue(FailoverQueue* queue) { failover_queue = queue; }

bool Master::isClusterMachine(const string& name) const {
    GnCluster* c = GnConfig::this_cluster;
    if (!c || name.empty()) return false;
    // When the name has a machine record, the record does the comparing; otherwise the two names
    // are compared directly. An empty name or a missing cluster has already been answered with
    // false.
    Machine* record = Machine::find_machine(name.c_str(), 1);
    bool listed = false;
    for (int i = 0; i < c->machine_list.size() && !listed; ++i)
        listed = record ? record->nameCompare(c->machine_list[i]) == 0
                        : Machine::nameCompare(name, c->machine_list[i]) == 0;
    if (record) record->rel_ref(__PRETTY_FUNCTION__);
    return listed;
}

bool Master::isRoleCandidate(int r, const string& name) { return candidate_index(r, name) >= 0; }

bool Master::isLocalMachineName(const string& name) const { return is_local_machine(name); }

namespace {

// The sends in this part go through here, so that a queue set with setFailoverQueue takes them
// over.
FailoverQueue& queue_of(Master& m) { return m.failover_queue ? *m.failover_queue : g_master_queue; }

// The machine record of a name, with a reference the caller gives back; null when none.
Machine* record_of(const char* name) { return name && *name ? Machine::find_machine(name, 1) : nullptr; }

}  // namespace

// Adds the role's configured candidates to names in order of precedence, the primary first. False
// means that there is nothing to set the role up from, and role_init then stops. Without a
// cluster, the central and resource manager roles still answer true, with an empty list; the
// region-manager role answers false, as it also does when this machine has no region.
bool Master::role_candidates(int r, Vector<string>& names) {
    GnCluster* c = GnConfig::this_cluster;
    if (!c) return r != ROLE_REGMGR;
    if (r == ROLE_CM || r == ROLE_RESD) {
        const Vector<string>& list = r == ROLE_CM ? c->central_managers : c->resource_managers;
        for (int i = 0; i < list.size(); ++i) names.insert(list[i]);
        return true;
    }
    const string region = localRegion();
    GnRegion* reg = region.empty() ? nullptr : c->getRegion(region);
    if (!reg) {
        dprintfx(D_ALWAYS, "No region definition.\n");
        return false;
    }
    dprintfx(D_ALWAYS, "This machine is in region %s.\n", region.c_str());
    reg->get_region_mgr_list(names);
    reg->rel_ref(__PRETTY_FUNCTION__);
    dprintfx(D_ALWAYS, "Primary region manager machine is %s\n", names.size() > 0 ? names[0].c_str() : "");
    return true;
}

// For a role compared by record, a name without a machine record is not local, and two names that
// lead to the same record count as one machine. When there is no local record to compare with, the
// record's own name is tested instead.
bool Master::role_is_local(int r, const string& name) {
    if (name.empty()) return false;
    if (!kRoles[r].by_record) return is_local_machine(name);
    Machine* m = record_of(name.c_str());
    if (!m) return false;
    const bool local = localMachine() ? m == localMachine() : is_local_machine(m->name());
    m->rel_ref(__PRETTY_FUNCTION__);
    return local;
}

// Gives the place of a machine in the candidate list, or -1 for an empty, unknown or unlisted
// name. If a machine is listed twice, the first place counts. Callers use the -1 to ignore
// messages from machines that are not candidates.
int Master::candidate_index(int r, const string& name) {
    RoleFields f = role(r);
    if (name.empty()) return -1;
    if (!kRoles[r].by_record) {
        for (int i = 0; i < f.count; ++i)
            if (Machine::nameCompare(string(f.list[i].name), name) == 0) return i;
        return -1;
    }
    Machine* wanted = record_of(name.c_str());
    if (!wanted) return -1;
    int found = -1;
    // The loop ends through its condition and not with a return, so that the reference of the
    // matching record is given back as well. The reference on wanted is kept until the end, which
    // keeps the compared pointer valid.
    for (int i = 0; i < f.count && found < 0; ++i) {
        Machine* m = record_of(f.list[i].name);
        if (m == wanted) found = i;
        if (m) m->rel_ref(__PRETTY_FUNCTION__);
    }
    wanted->rel_ref(__PRETTY_FUNCTION__);
    return found;
}

// The cluster's comm directory stands in when no directory for the holder records is configured.
string Master::holder_directory() {
    GnCluster* c = GnConfig::this_cluster;
    if (!c) return string();
    return c->holder_record_dir.empty() ? c->comm : c->holder_record_dir;
}

// ----- initialisation

void Master::role_init(int r) {
    // Sets the role up from the configuration: this machine becomes active if it is the first
    // candidate, stand-by if it is a later one that passes validation, and otherwise stays out of
    // the role. The state goes to FAILOVER_NONE first, so that a return before the candidates are
    // known leaves the timer with nothing to do.
    const FailoverRoleInfo& info = kRoles[r];
    RoleFields f = role(r);
    f.state = FAILOVER_NONE;
    f.current = 0;
    f.self = 0;
    Vector<string> names(0, 5);
    // Without a region the region-manager role keeps its list and its last known holder.
    if (!role_candidates(r, names)) return;
    const string first = names.size() > 0 ? names[0] : string();
    f.last_known = first;
    if (info.init_line) dprintfx(D_ALWAYS, info.init_line, first.c_str());
    holder_record_dir = holder_directory();
    // The old holder record goes before the role is decided; change_last_known writes a new one at
    // the next switch.
    switch (r) {
    case ROLE_CM: remove_cm_rec(holder_record_dir.c_str()); break;
    case ROLE_RESD: remove_resd_rec(holder_record_dir.c_str()); break;
    default: remove_regmgr_rec(holder_record_dir.c_str()); break;
    }
    // One time serves the state and each candidate's last heartbeat, so a candidate that has not
    // been heard yet gets a full timeout before it counts as silent.
    const time_t now = Clock::time();
    f.primary = 0;
    // The primary is active at once, without the steps of enter_role_state: its manager is started
    // with the machine's other daemons.
    if (role_is_local(r, first)) {
        role_flags |= info.primary_flag;
        f.state = FAILOVER_ACTIVE;
        f.state_time = now;
        f.primary = 1;
        dprintfx(D_FULLDEBUG, info.primary_line, first.c_str());
    } else {
        for (int i = 0; i < names.size(); ++i) {
            if (!role_is_local(r, names[i])) continue;
            role_flags |= info.alternate_flag;
            dprintfx(D_FULLDEBUG, info.alternate_line, names[i].c_str());
            break;
        }
    }
    // An alternate must be able to run the manager before it may stand by. The daemon object is
    // made for its validate call alone, and the reference pair disposes of it.
    if (role_flags & info.alternate_flag) {
        DaemonProcess* d = DaemonProcess::allocateDaemonProcess(info.daemon_index);
        d->get_ref(__PRETTY_FUNCTION__);
        const int valid = d->validate();
        d->rel_ref(__PRETTY_FUNCTION__);
        if (valid < 0) {
            const string machine = machineName();
            if (info.unable_line) dprintfx(D_ALWAYS, info.unable_line, machine.c_str());
            error_log(info.error_log_id, __LINE__, info.unable_error_log, machine);
            string subject;
            dprintfToBuf(subject, D_CATALOG | D_ALWAYS, 20, 32, "Gantrel Problem\n");
            mail_to_admin(subject.c_str(), info.unable_mail, 5);
            // Without the flag, and with the state still FAILOVER_NONE, the timer does not act for
            // this role, and role_notify treats the machine as one that merely follows the holder.
            role_flags &= ~info.alternate_flag;
        } else {
            f.state = FAILOVER_STANDBY;
            f.state_time = now;
        }
    }
    // The old list has to be freed before the count is overwritten, because free_role_list uses
    // the count to find the names. It also sets the list to null and the count to 0.
    if (f.count > 0) free_role_list(r);
    f.count = names.size();
    f.list = f.count > 0 ? new CandidateEntry[f.count]() : nullptr;
    for (int i = 0; i < f.count; ++i) {
        f.list[i].name = strdupx(names[i].c_str());
        f.list[i].alive = 1;
        f.list[i].last_heartbeat = now;
        // On the second of three candidates self becomes 1, while current stays 0, the primary. On
        // a machine that is not listed self stays 0 as well, so self alone does not show that this
        // machine is a candidate; the role flags do.
        if (role_is_local(r, names[i])) f.self = i;
        dprintfx(D_FULLDEBUG, info.adding_line, names[i].c_str());
    }
}

// The names come from strdupx and go back with free, while the entries were made with new[]. The
// count of 0 makes later loops over the list do nothing.
void Master::free_role_list(int r) {
    RoleFields f = role(r);
    for (int i = 0; i < f.count; ++i) std::free(f.list[i].name);
    delete[] f.list;
    f.list = nullptr;
    f.count = 0;
}

// ----- waiting and taking over

void Master::check_on_role(int r, time_t now) {
    // Marks silent candidates and moves this machine one step nearer to taking over. Take
    // candidates A, B, C with C here, self 2, current 0, a timeout of 300 and last heartbeats at
    // 1000. The check at 1300 finds A silent, but self is not current + 1, so current becomes 1.
    // That leaves B time to take over. If nothing is heard from B either, the next check finds
    // self equal to current + 1 and C enters the role.
    const FailoverRoleInfo& info = kRoles[r];
    ConfigExclusive exclusive(__PRETTY_FUNCTION__);
    RoleFields f = role(r);
    // Just the candidates ahead of this machine matter: heartbeats are sent down the list, so
    // later ones are not expected to be heard.
    for (int i = 0; i < f.self && i < f.count; ++i)
        if (now - f.list[i].last_heartbeat >= f.timeout_secs) f.list[i].alive = 0;
    // The range test also covers an empty list, where current 0 is not below count 0.
    if (f.current >= f.count || f.list[f.current].alive != 0) return;
    dprintfx(D_ALWAYS, info.silent_line, f.list[f.current].name);
    if (f.self == f.current + 1)
        enter_role_state(r);
    else
        f.current += 1;
}

// Takes the role over. The manager is started, the holder recorded and the first heartbeats queued
// before the state becomes active; check_on_role calls this under its write hold, so a tick, which
// reads under a read hold, does not see the steps in between.
void Master::enter_role_state(int r) {
    const FailoverRoleInfo& info = kRoles[r];
    RoleFields f = role(r);
    const string machine = machineName();
    dprintfx(D_ALWAYS, info.entering_line, machine.c_str());
    error_log(info.error_log_id, __LINE__, info.entering_error_log, machine);
    start_role_manager(r);
    // The holder is named as the candidate list names this machine.
    const string self = f.self < f.count ? string(f.list[f.self].name) : machine;
    change_last_known(r, self);
    // Makes this machine the current candidate in its own list, alive as of now.
    update_role_entry(r, f.self);
    f.timer_secs = f.heartbeat_secs;
    // The timer now runs at the heartbeat period instead of the timeout. period_ms holds long
    // periods at INT_MAX: 2147483 seconds still give 2147483000, while 2147484 would overflow an
    // int.
    f.timer.update_interval(period_ms(f.heartbeat_secs));
    send_role_heartbeats(r);
    f.state = FAILOVER_ACTIVE;
    f.state_time = Clock::time();
    string subject, text;
    dprintfToBuf(subject, D_CATALOG | D_ALWAYS, 20, 32, "Gantrel Problem\n");
    dprintfToBuf(text, D_CATALOG | D_ALWAYS, 20, info.mail_entering, info.entering_mail);
    mail_to_admin(subject.c_str(), text.c_str(), 20);
    // This timer runs just while the role is held; exit_role_state sets its interval back to 0.
    if (info.schedd_timer) schedd_host_timer.update_interval(5000);
}

// Gives the role back to the candidate at index, which is told by a retiring notice. An index
// outside the list sends no notice and leaves the current candidate as it is, but the machine
// still goes to stand-by and its manager is stopped.
void Master::exit_role_state(int r, int index) {
    const FailoverRoleInfo& info = kRoles[r];
    RoleFields f = role(r);
    const string machine = machineName();
    dprintfx(D_ALWAYS, info.leaving_line, machine.c_str());
    if (info.leave_error_log) error_log(info.error_log_id, __LINE__, info.leaving_error_log, machine);
    if (index >= 0 && index < f.count) {
        dprintfx(D_FULLDEBUG, info.leaving_sending_line, f.list[index].name);
        queue_of(*this).toMaster(info.cmd_retiring, FailoverQueue::RETIRING, string(f.list[index].name), string());
    }
    // State and current candidate are set before the manager is stopped, because stopManager gives
    // up the "Configuration" holds while it waits for the daemon to end. Threads that get in
    // during that wait must already find this machine on stand-by; otherwise a tick could send
    // heartbeats for a role that is being given up.
    f.state = FAILOVER_STANDBY;
    f.state_time = Clock::time();
    update_role_entry(r, index);
    stop_role_manager(r);
    // Back to the slower period: on stand-by the timer has nothing to do more often than once per
    // timeout.
    f.timer_secs = f.timeout_secs;
    f.timer.update_interval(period_ms(f.timeout_secs));
    string subject, text;
    dprintfToBuf(subject, D_CATALOG | D_ALWAYS, 20, 41, "Gantrel Information\n");
    dprintfToBuf(text, D_CATALOG | D_ALWAYS, 20, info.mail_leaving, info.leaving_mail);
    mail_to_admin(subject.c_str(), text.c_str(), 20);
    if (info.schedd_timer) schedd_host_timer.update_interval(0);
}

// The time is set along with the mark, so the candidate has a full timeout from now before
// check_on_role can count it as silent. An index outside the list changes nothing.
void Master::update_role_entry(int r, int index) {
    RoleFields f = role(r);
    if (index < 0 || index >= f.count) return;
    f.current = index;
    f.list[index].alive = 1;
    f.list[index].last_heartbeat = Clock::time();
}

// Goes through startManager: a manager that already runs is reconfigured and not started a second
// time, and during shutdown nothing is started.
void Master::start_role_manager(int r) { startManager(kRoles[r].daemon_index); }

// Returns when the daemon has ended. The caller's holds of "Configuration" are given up during
// that wait, so state read before the call may have changed after it.
void Master::stop_role_manager(int r) { stopManager(kRoles[r].daemon_index); }

// ----- heartbeats, notices and requests

void Master::send_role_heartbeats(int r) {
    // Heartbeats go to the candidates after this one, the ones that watch it: with self 1 of 4
    // they go to 2 and 3. An earlier candidate learns nothing from them, as it does not wait for a
    // later one.
    const FailoverRoleInfo& info = kRoles[r];
    RoleFields f = role(r);
    for (int i = f.self + 1; i < f.count; ++i)
        queue_of(*this).toMaster(info.cmd_heartbeat, FailoverQueue::HEARTBEAT, string(f.list[i].name), string());
}

// Refreshes the sender's entry under the write hold; a sender that is not a candidate is ignored.
// The fields are fetched after the hold is obtained, since the list may be replaced before that.
void Master::role_heartbeat(int r, const string& sender) {
    ConfigExclusive exclusive(__PRETTY_FUNCTION__);
    RoleFields f = role(r);
    dprintfx(D_FULLDEBUG, "Received heartbeat from machine = %s\n", sender.c_str());
    const int i = candidate_index(r, sender);
    if (i < 0) return;
    const bool was_alive = f.list[i].alive != 0;
    f.list[i].alive = 1;
    f.list[i].last_heartbeat = Clock::time();
    // A candidate that was marked silent and is heard again counts as a notice that it holds the
    // role. That is how an active alternate comes to step back when an earlier candidate returns.
    // Regular heartbeats stop at the refresh and do not write the holder record again.
    if (!was_alive) role_notify(r, string(f.list[i].name));
}

// Decides what news of a holder means for this machine. The primary ignores it. An alternate
// ignores itself and later candidates, and steps back if it is active and the holder comes
// earlier. A machine with neither flag just follows. For example, with self 2 and active, a notice
// for 0 puts it on stand-by with current 0, while a notice for 3 changes nothing.
void Master::role_notify(int r, const string& holder) {
    const FailoverRoleInfo& info = kRoles[r];
    RoleFields f = role(r);
    dprintfx(D_FULLDEBUG, info.notice_line, holder.c_str());
    // Only a candidate of the role can hold it: any other name changes nothing.
    const int i = candidate_index(r, holder);
    if (i < 0) return;
    if (role_flags & info.primary_flag) return;
    if (role_flags & info.alternate_flag) {
        if (i >= f.self) return;
        if (f.state == FAILOVER_ACTIVE)
            exit_role_state(r, i);
        else if (i < f.current)
            update_role_entry(r, i);
    }
    // The order matters: the notices to the local daemons carry last_known, so it must be changed
    // before they are queued.
    change_last_known(r, holder);
    send_local_role_notifications(r);
}

// Records a new holder: the change is first passed to the role's own change function, then kept in
// last_known and written to the holder record in the directory that role_init chose. No daemon is
// notified from here; that is left to the callers.
void Master::change_last_known(int r, const string& holder) {
    const FailoverRoleInfo& info = kRoles[r];
    RoleFields f = role(r);
    switch (r) {
    case ROLE_CM: cmChange(holder); break;
    case ROLE_RESD: resdChange(holder); break;
    default: regmgrChange(holder); break;
    }
    f.last_known = holder;
    dprintfx(D_ALWAYS, info.switching_line, holder.c_str());
    switch (r) {
    case ROLE_CM: write_cm_rec(holder_record_dir.c_str(), holder.c_str()); break;
    case ROLE_RESD: write_resd_rec(holder_record_dir.c_str(), holder.c_str()); break;
    default: write_regmgr_rec(holder_record_dir.c_str(), holder.c_str()); break;
    }
}

// Announces the last known holder in three steps: to the candidates after this one, to the daemons
// of this machine, and to the cluster's machines that are not candidates. With candidates A, B, C
// and B here, C is told in the first step and a machine D in the third; A gets no notice.
void Master::send_role_notifications(int r) {
    const FailoverRoleInfo& info = kRoles[r];
    RoleFields f = role(r);
    FailoverQueue& q = queue_of(*this);
    GnCluster* c = GnConfig::this_cluster;
    Vector<string> names(0, 5);
    string region;
    if (r == ROLE_REGMGR) {
        region = localRegion();
        GnRegion* reg = c && !region.empty() ? c->getRegion(region) : nullptr;
        if (reg) {
            reg->get_region_mgr_list(names);
            reg->rel_ref(__PRETTY_FUNCTION__);
        }
    } else if (c) {
        const Vector<string>& list = r == ROLE_CM ? c->central_managers : c->resource_managers;
        for (int i = 0; i < list.size(); ++i) names.insert(list[i]);
    }
    const string holder = f.last_known;
    // The joined names serve the REGION line at the end and play no part in the sending.
    string joined;
    for (int i = 0; i < names.size(); ++i) {
        if (i > 0) joined += ",";
        joined += names[i];
    }
    string machines = joined;
    for (int i = f.self + 1; i < names.size(); ++i) {
        dprintfx(D_FULLDEBUG, info.notifying_later_line, names[i].c_str(), holder.c_str());
        q.toMaster(info.cmd_notify, FailoverQueue::NOTICE, names[i], holder);
    }
    send_local_role_notifications(r);
    if (c) {
        for (int i = 0; i < c->machine_list.size(); ++i) {
            const string& machine = c->machine_list[i];
            bool candidate = false;
            if (r == ROLE_REGMGR)
                candidate = candidate_index(r, machine) >= 0;
            else
                for (int k = 0; k < names.size() && !candidate; ++k)
                    candidate = Machine::nameCompare(machine, names[k]) == 0;
            // Later candidates already have their notice from the first loop, and earlier ones are
            // left out on purpose of the order, so candidates are passed over here.
            if (candidate) continue;
            if (r == ROLE_REGMGR) {
                Machine* m = record_of(machine.c_str());
                // A cast from a null record gives null, so a machine without a record, or with one
                // of another type, counts as outside the region and gets no notice. The region is
                // read before the reference is given back.
                auto* gm = dynamic_cast<GnMachine*>(m);
                const bool same_region = gm && gm->getMyRegion() == region;
                if (m) m->rel_ref(__PRETTY_FUNCTION__);
                if (!same_region) continue;
                machines += ",";
                machines += machine;
            }
            dprintfx(D_FULLDEBUG, info.notifying_other_line, machine.c_str(), holder.c_str());
            q.toMaster(info.cmd_notify, FailoverQueue::NOTICE, machine, holder);
        }
    }
    if (info.notifying_end_line) dprintfx(D_FULLDEBUG, "%s", info.notifying_end_line);
    if (r == ROLE_REGMGR)
        dprintfx(D_FULLDEBUG, "REGION: region=%s,active_region_manager=%s,region_manager_list=[%s],machine_list=[%s]\n",
                 region.c_str(), holder.c_str(), joined.c_str(), machines.c_str());
}

// The holder is copied first, then each daemon that runs here is told under the read lock, so an
// entry cannot be emptied between its test and the queueing. The startd hears of the three roles,
// the schedd of the central and resource managers, and the region manager of the resource manager.
void Master::send_local_role_notifications(int r) {
    const FailoverRoleInfo& info = kRoles[r];
    FailoverQueue& q = queue_of(*this);
    const string holder = role(r).last_known;
    READ_LOCK(daemon_list_lock, "daemon_list_lock");
    if (daemons[STARTD_DAEMON]) q.toLocal(info.cmd_notify, FailoverQueue::LOCAL_STARTD, holder);
    if (r != ROLE_REGMGR && daemons[SCHEDD_DAEMON]) q.toLocal(info.cmd_notify, FailoverQueue::LOCAL_SCHEDD, holder);
    if (r == ROLE_RESD && daemons[REGMGR_DAEMON]) q.toLocal(info.cmd_notify, FailoverQueue::LOCAL_REGMGR, holder);
    RELEASE_LOCK(daemon_list_lock, "daemon_list_lock");
}

// Asks the whole candidate list who holds the role, this machine included if it is listed. Just an
// active holder answers, with a notice; see role_request.
void Master::send_role_requests(int r) {
    const FailoverRoleInfo& info = kRoles[r];
    RoleFields f = role(r);
    dprintfx(D_FULLDEBUG, info.requests_line, f.count);
    for (int i = 0; i < f.count; ++i) {
        dprintfx(D_FULLDEBUG, info.request_line, f.list[i].name);
        queue_of(*this).toMaster(info.cmd_request, FailoverQueue::REQUEST, string(f.list[i].name), string());
    }
}

// A machine that is not active stays silent, so the asker gets no answer from candidates that
// merely believe they know the holder.
void Master::role_request(int r, const char* sender) {
    RoleFields f = role(r);
    if (f.state != FAILOVER_ACTIVE || !sender) return;
    queue_of(*this).toMaster(kRoles[r].cmd_notify, FailoverQueue::NOTICE, string(sender), f.last_known);
}

// Handles a local daemon's report that it could not reach a manager. If the daemon used an
// outdated name, telling it the current one is enough. If this machine is active and its manager
// runs, the administrator is told. In the remaining cases, an active machine whose manager is not
// running among them, the candidates are asked who holds the role.
void Master::role_timeout(int r, const string& manager) {
    const FailoverRoleInfo& info = kRoles[r];
    RoleFields f = role(r);
    dprintfx(D_FULLDEBUG, info.timeout_line, manager.c_str());
    // The names are compared as plain strings, so another spelling of the same machine also leads
    // to a new notice.
    if (manager != f.last_known) {
        dprintfx(D_FULLDEBUG, info.stale_line, manager.c_str(), f.last_known.c_str());
        send_local_role_notifications(r);
        return;
    }
    if (f.state == FAILOVER_ACTIVE) {
        dprintfx(D_FULLDEBUG, "%s", info.active_line);
        // Just the test is made under the lock; the mail is sent after its release, so it does not
        // hold up changes to the daemon list.
        READ_LOCK(daemon_list_lock, "daemon_list_lock");
        const bool running = daemons[info.daemon_index] != nullptr;
        RELEASE_LOCK(daemon_list_lock, "daemon_list_lock");
        if (running) {
            const string machine = machineName();
            string subject, text;
            dprintfToBuf(subject, D_CATALOG | D_ALWAYS, 20, 32, "Gantrel Problem\n");
            dprintfToBuf(text, D_ALWAYS, info.unreachable_text, machine.c_str());
            mail_to_admin(subject.c_str(), text.c_str(), 0);
            dprintfx(D_ALWAYS, "%s", text.c_str());
            return;
        }
    }
    send_role_requests(r);
}

// Restarts this machine's manager when another machine gives the role up, unless it became active
// too recently: with heartbeat_secs 60 and state_time 1000, a notice at 1060 is ignored and one at
// 1061 leads to the restart. A manager that has just been started is thereby left alone.
void Master::role_retiring(int r, const char* sender) {
    const FailoverRoleInfo& info = kRoles[r];
    RoleFields f = role(r);
    dprintfx(D_FULLDEBUG, info.retiring_line, sender ? sender : "");
    if (f.state != FAILOVER_ACTIVE || Clock::time() - f.state_time <= f.heartbeat_secs) return;
    if (info.recycling_line) {
        GnCluster* c = GnConfig::this_cluster;
        // Two choices are enough, because the resource manager has no recycling line and does not
        // get here. Without a cluster the program name is logged as empty.
        const GnDaemonSettings* d = !c ? nullptr : r == ROLE_CM ? &c->negotiator : &c->regmgr;
        dprintfx(D_ALWAYS, info.recycling_line, d ? d->program.c_str() : "", sender ? sender : "");
    }
    // The stop has to come first and waits for the daemon's end: startManager on a running daemon
    // would merely reconfigure it.
    stop_role_manager(r);
    start_role_manager(r);
}

// ----- the members of each role

void Master::cmr_init() { role_init(ROLE_CM); }
void Master::resdr_init() { role_init(ROLE_RESD); }
void Master::regmgrr_init() { role_init(ROLE_REGMGR); }
// Each of these may end in a takeover, with the manager started before the call returns.
void Master::check_on_cm(time_t now) { check_on_role(ROLE_CM, now); }
void Master::check_on_resd(time_t now) { check_on_role(ROLE_RESD, now); }
void Master::check_on_regmgr(time_t now) { check_on_role(ROLE_REGMGR, now); }
void Master::enter_CM_state() { enter_role_state(ROLE_CM); }
void Master::enter_RESD_state() { enter_role_state(ROLE_RESD); }
void Master::enter_RegMgr_state() { enter_role_state(ROLE_REGMGR); }
// The index is the candidate that takes the role, not this machine's own place.
void Master::exit_CM_state(int index) { exit_role_state(ROLE_CM, index); }
void Master::exit_RESD_state(int index) { exit_role_state(ROLE_RESD, index); }
void Master::exit_RegMgr_state(int index) { exit_role_state(ROLE_REGMGR, index); }
void Master::startCentralManager() { start_role_manager(ROLE_CM); }
void Master::startResourceManager() { start_role_manager(ROLE_RESD); }
void Master::startRegionalManager() { start_role_manager(ROLE_REGMGR); }
void Master::stopCentralManager() { stop_role_manager(ROLE_CM); }
void Master::stopResourceManager() { stop_role_manager(ROLE_RESD); }
void Master::stopRegionalManager() { stop_role_manager(ROLE_REGMGR); }
void Master::send_cm_heartbeats() { send_role_heartbeats(ROLE_CM); }
void Master::send_resd_heartbeats() { send_role_heartbeats(ROLE_RESD); }
void Master::send_regmgr_heartbeats() { send_role_heartbeats(ROLE_REGMGR); }
void Master::cm_heartbeat(string& sender) { role_heartbeat(ROLE_CM, sender); }
void Master::resd_heartbeat(string& sender) { role_heartbeat(ROLE_RESD, sender); }
void Master::regmgr_heartbeat(string& sender) { role_heartbeat(ROLE_REGMGR, sender); }
void Master::cm_notify(string& holder) { role_notify(ROLE_CM, holder); }
void Master::resd_notify(string& holder) { role_notify(ROLE_RESD, holder); }
void Master::regmgr_notify(string& holder) { role_notify(ROLE_REGMGR, holder); }
// These record the holder without telling the local daemons; the sendLocal members do that, from
// the recorded name.
void Master::changeLastKnownCM(string& holder) { change_last_known(ROLE_CM, holder); }
void Master::changeLastKnownRESD(string& holder) { change_last_known(ROLE_RESD, holder); }
void Master::changeLastKnownRegMgr(string& holder) { change_last_known(ROLE_REGMGR, holder); }
void Master::sendCMnotifications() { send_role_notifications(ROLE_CM); }
void Master::sendRESDnotifications() { send_role_notifications(ROLE_RESD); }
void Master::sendRegMgrnotifications() { send_role_notifications(ROLE_REGMGR); }
void Master::sendLocalCMnotifications() { send_local_role_notifications(ROLE_CM); }
void Master::sendLocalRESDnotifications() { send_local_role_notifications(ROLE_RESD); }
void Master::sendLocalRegMgrnotifications() { send_local_role_notifications(ROLE_REGMGR); }
void Master::send_CM_requests() { send_role_requests(ROLE_CM); }
void Master::send_RESD_requests() { send_role_requests(ROLE_RESD); }
void Master::send_RegMgr_requests() { send_role_requests(ROLE_REGMGR); }
// A null sender is accepted and gets no answer.
void Master::cm_request(char* sender) { role_request(ROLE_CM, sender); }
void Master::resd_request(char* sender) { role_request(ROLE_RESD, sender); }
void Master::regmgr_request(char* sender) { role_request(ROLE_REGMGR, sender); }
void Master::cm_timeout(string manager) { role_timeout(ROLE_CM, manager); }
void Master::resd_timeout(string manager) { role_timeout(ROLE_RESD, manager); }
void Master::regmgr_timeout(string manager) { role_timeout(ROLE_REGMGR, manager); }
// A null sender is logged as an empty name and does not stop the restart.
void Master::cm_retiring(char* sender) { role_retiring(ROLE_CM, sender); }
void Master::resd_retiring(char* sender) { role_retiring(ROLE_RESD, sender); }
void Master::regmgr_retiring(char* sender) { role_retiring(ROLE_REGMGR, sender); }
void Master::updateCMRentry(int index) { update_role_entry(ROLE_CM, index); }
void Master::updateRESDRentry(int index) { update_role_entry(ROLE_RESD, index); }
void Master::updateRegMgrRentry(int index) { update_role_entry(ROLE_REGMGR, index); }
void Master::free_cmr_list() { free_role_list(ROLE_CM); }
void Master::free_resdr_list() { free_role_list(ROLE_RESD); }
void Master::free_regmgrr_list() { free_role_list(ROLE_REGMGR); }
