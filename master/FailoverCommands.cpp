/*
 * Takes in the failover transactions sent to this master and passes each to the Master method for
 * its role and kind. One class serves the three manager roles: role_ and kind_ pick the log texts
 * from two tables and the branch taken in do_command. Control runs from the receipt lines through
 * senderAllowed to the switch, where a kind that carries a name has it read from the stream into
 * holder_name. For the region manager, heartbeats and notices must also pass region_manager_ok
 * before they reach the master.
 */
#include "master/FailoverCommands.h"

#include "config/GnCluster.h"
#include "config/GnConfig.h"
#include "log/dprintf.h"
#include "master/Failover.h"
#include "master/Master.h"
#include "stream/GnStream.h"
#include "trans/Machine.h"

namespace {

// The receipt lines by role and kind: the detail line (none for the region-manager request)
// and the command-entry line.
struct Receipt {
    // Null makes do_command skip the line: a region-manager request (row 2, column 3) logs only
    // its entry. Otherwise the text is itself the format, with the sender as the only argument, so
    // it must hold exactly one %s.
    const char* detail;
    // Also a format with one %s, but it must not be null, since do_command logs it without a
    // check.
    const char* entry;
};
// The columns must follow the values of kind_: time-out, notice, heartbeat, request, retiring.
// FailoverQueue::Kind numbers the kinds differently (its HEARTBEAT is 0, here the third column),
// so it cannot index this table.
const Receipt kReceipts[FAILOVER_ROLES][5] = {
    {{"CMtimeoutCommand::do_command: Received CMtimeout from machine = %s\n", "@@@ CMtimeout machine %s\n"},
     {"CMnotifyCommandIn::do_command: Received CMnotify from machine = %s\n", "@@@ CMnotify machine %s\n"},
     {"CMheartbeatCommandIn::do_command: Received CMheartbeat from machine = %s\n", "@@@ CMheartbeat machine %s\n"},
     {"CMrequestCommandIn::do_command: Received CM_request from machine = %s\n", "@@@ CMrequest machine %s\n"},
     {"CMretiringCommand::do_command:Received CMretiring from machine = %s\n", "@@@ CMretiring machine %s\n"}},
    {{"RESDtimeoutCommand::do_command: Received RESDtimeout from machine = %s\n", "@@@ RESDtimeout machine %s\n"},
     {"RESDnotifyCommandIn::do_command: Received RESDnotify from machine = %s\n", "@@@ RESDnotify machine %s\n"},
     {"RESDheartbeatCommandIn::do_command: Received RESDheartbeat from machine = %s\n",
      "@@@ RESDheartbeat machine %s\n"},
     {"RESDrequestCommandIn::do_command: Received RESD_request from machine = %s\n", "@@@ RESDrequest machine %s\n"},
     {"RESDretiringCommand::do_command:Received RESDretiring from machine = %s\n", "@@@ RESDretiring machine %s\n"}},
    {{"RegMgrtimeoutCommand::do_command: Received RegMgrtimeout from machine = %s\n", "@@@ RegMgrtimeout machine %s\n"},
     {"RegMgrnotifyCommandIn::do_command: Received RegMgrnotify from machine = %s\n", "@@@ RegMgrnotify machine %s\n"},
     {"RegMgrheartbeatCommandIn::do_command: Received RegMgrheartbeat from machine = %s\n",
      "@@@ RegMgrheartbeat machine %s\n"},
     {nullptr, "@@@ RegMgrrequest machine %s\n"},
     {"RegMgrretiringCommand::do_command:Received RegMgrretiring from machine = %s\n",
      "@@@ RegMgrretiring machine %s\n"}},
};

// The role's texts of the notice and time-out handlers.
struct NameLines {
    // Printed through "%s", as are notice_local and timeout_unread, so these hold no conversions;
    // the two received texts are formats whose one %s takes holder_name.
    const char* notice_unread;
    const char* notice_received;
    const char* notice_local;
    const char* timeout_unread;
    const char* timeout_received;
};
const NameLines kNameLines[FAILOVER_ROLES] = {
    {"CM_NOTIFY: Cannot receive central manager name.\n", "CM_NOTIFY: Received new central manager: %s\n",
     "CMnotifyCommandIn::do_command: Notification received from local CM. Forwarding notifications to the cluster.\n",
     "CM_TIMEOUT: Cannot receive central manager name.\n", "CM_TIMEOUT: Received timeout on central manager \"%s\"\n"},
    {"RESD_NOTIFY: Cannot receive resource manager name.\n", "RESD_NOTIFY: Received new resource manager: %s\n",
     "RESDnotifyCommandIn::do_command: Notification received from local RESD. Forwarding notifications to the "
     "cluster.\n",
     "RESD_TIMEOUT: Cannot receive resource manager name.\n",
     "RESD_TIMEOUT: Received timeout on resource manager \"%s\"\n"},
    {"REGMGR_NOTIFY: Cannot receive region manager name.\n", "REGMGR_NOTIFY: Received new region manager: %s\n",
     "REGMGR_NOTIFY: Notification received from local RegMgr. Forwarding notifications to the cluster.\n",
     "RegMgr_TIMEOUT: Cannot receive region manager name.\n",
     "RegMgr_TIMEOUT: Received timeout on region manager \"%s\"\n"},
};

// Non-zero when the machine of that name may be a region manager of this machine's region.
int region_manager_ok(Master& m, const string& name) {
    // Without a cluster record no machine qualifies, and neither does a name find_machine does not
    // know: both give 0.
    GnCluster* c = GnConfig::this_cluster;
    if (!c) return 0;
    Machine* record = Machine::find_machine(name.c_str(), 1);
    const int ok = record ? c->checkRegionManager(m.localRegion(), record) : 0;
    // The record is released only after the check has used it, and only when one was found, so
    // each lookup is matched by one release.
    if (record) record->rel_ref("int region_manager_ok(Master&, const string&)");
    return ok;
}

}  // namespace

// Reads the one name in the transaction's body. On false the failure line is logged, status is 0
// and holder_name must not be used; callers return at once.
bool FailoverCommandIn::readName(const char* failure_line) {
    stream->decode();
    if (!stream->route(holder_name)) {
        dprintfx(D_ALWAYS, "%s", failure_line);
        status = 0;
        return false;
    }
    return true;
}

// Decides by kind who may send, the first failing test giving the logged reason. It uses the
// master without a null check, so do_command tests that pointer first.
bool FailoverCommandIn::senderAllowed(const string& sender, bool local) {
    Master* m = Master::theMaster;
    const char* why = nullptr;
    if (kind_ == TIMEOUT) {
        if (!local) why = "a time-out report comes only from a daemon of this machine";
    } else if (!(kind_ == NOTICE && local) && !m->isClusterMachine(sender)) {
        // A notice from this machine skips the list test and matches no later one, so it passes
        // whatever name of this host it came under.
        why = "the machine is not in the cluster's machine list";
    } else if ((kind_ == HEARTBEAT || kind_ == RETIRING) && !m->isRoleCandidate(role_, sender)) {
        // Reached only by senders that passed the list test. A request stops there: a cluster
        // machine that is no candidate may send one, but not a heartbeat or a retiring notice.
        why = "the machine is no candidate of the role";
    }
    if (!why) return true;
    const char* peer_user = stream->userName().c_str();
    dprintfx(D_ALWAYS, "Failover transaction %d from machine %s, user %s, refused: %s.\n", commandId(), sender.c_str(),
             peer_user, why);
    return false;
}

void FailoverCommandIn::do_command() {
    Master* m = Master::theMaster;
    const string sender = machine ? machine->name() : string();
    const Receipt& receipt = kReceipts[role_][kind_];
    // Both receipt lines come before the checks, so a refused transaction, or one that arrives
    // without a master, still leaves its trace in the log.
    if (receipt.detail) dprintfx(D_FULLDEBUG, receipt.detail, sender.c_str());
    dprintfx(D_COMMAND, receipt.entry, sender.c_str());
    if (!m) return;
    const bool local = m->isLocalMachineName(sender);
    if (!senderAllowed(sender, local)) return;
    const NameLines& lines = kNameLines[role_];
    string name = sender;
    // Points into sender's own buffer, so it is valid only until this method returns.
    char* sender_text = const_cast<char*>(sender.c_str());
    switch (kind_) {
    case HEARTBEAT:
        if (role_ == ROLE_REGMGR) {
            // Being a listed candidate is not enough for this role: the sender must also be
            // acceptable for the local machine's region, or its heartbeat is dropped.
            if (!region_manager_ok(*m, sender)) {
                dprintfx(D_ALWAYS,
                         "BAD_REGMGR_HEARTBEAT: Received a bad RegMgrheartbeat from machine %s, which cannot be the "
                         "region manager for local machine. So I will ignore this message\n",
                         sender.c_str());
                return;
            }
            m->regmgr_heartbeat(name);
        } else if (role_ == ROLE_RESD) {
            m->resd_heartbeat(name);
        } else {
            m->cm_heartbeat(name);
        }
        return;
    case NOTICE: {
        // The local manager's notice has no body. One from this machine that names a holder
        // comes from a master: this one's own, come back through another machine name of the
        // cluster that leads to this host. It carries nothing new: this master took the holder
        // and told its own daemons before it sent the notice round, and taking it again would
        // reset those daemons once for every such name (or, sent round again, without end).
        bool named = false;
        if (local) {
            stream->decode();
            // An unreadable body and an empty name both count as unnamed, which makes the
            // transaction the local manager's own notice. Only local notices are decoded here; for
            // the others readName does it.
            named = stream->route(holder_name) && !holder_name.empty();
        }
        if (local && named) {
            dprintfx(D_FULLDEBUG,
                     "Failover transaction %d from this machine names %s: this master's own notice, back through "
                     "another name of this machine; nothing changes.\n",
                     commandId(), holder_name.c_str());
            return;
        }
        if (local && !named) {
            // The local manager is up.
            if (role_ == ROLE_REGMGR && !region_manager_ok(*m, m->machineName())) {
                dprintfx(D_ALWAYS,
                         "BAD_REGMGR_NOTIFY: Received a bad region manager notify from local RegMgr.But local machine "
                         "cannot be the region manager for local machine. So I will ginore this notification.\n");
                return;
            }
            dprintfx(role_ == ROLE_REGMGR ? D_ALWAYS : D_FULLDEBUG, "%s", lines.notice_local);
            if (role_ == ROLE_CM) m->sendCMnotifications();
            if (role_ == ROLE_RESD) m->sendRESDnotifications();
            if (role_ == ROLE_REGMGR) m->sendRegMgrnotifications();
            return;
        }
        // Only notices from other machines get this far, and for them a missing name is an error
        // that ends the handling.
        if (!readName(lines.notice_unread)) return;
        if (role_ == ROLE_REGMGR && !region_manager_ok(*m, holder_name)) {
            dprintfx(D_ALWAYS,
                     "BAD_REGMGR_NOTIFY: Received a bad region manager notify from machine %s, which cannot be the "
                     "region manager for local machine. So I will ignore this notification.\n",
                     holder_name.c_str());
            return;
        }
        dprintfx(D_ALWAYS, lines.notice_received, holder_name.c_str());
        {
            // Taken only once the name has been read and accepted, so the write hold is not kept
            // while waiting for the sender's data. The inner block ends it, and gives the read
            // holds back, right after the role's method returns.
            ConfigExclusive exclusive("virtual void FailoverCommandIn::do_command()");
            if (role_ == ROLE_CM) m->cm_notify(holder_name);
            if (role_ == ROLE_RESD) m->resd_notify(holder_name);
            if (role_ == ROLE_REGMGR) m->regmgr_notify(holder_name);
        }
        return;
    }
    case REQUEST:
        // No body is read for a request: the sender's name is all the role's method gets. Retiring
        // works the same way.
        if (role_ == ROLE_CM) m->cm_request(sender_text);
        if (role_ == ROLE_RESD) m->resd_request(sender_text);
        if (role_ == ROLE_REGMGR) m->regmgr_request(sender_text);
        return;
    case TIMEOUT:
        // The sender is already known to be local; the name read here is that of the manager that
        // timed out, so holder_name, not sender, goes to the master.
        if (!readName(lines.timeout_unread)) return;
        dprintfx(D_FULLDEBUG, lines.timeout_received, holder_name.c_str());
        if (role_ == ROLE_CM) m->cm_timeout(holder_name);
        if (role_ == ROLE_RESD) m->resd_timeout(holder_name);
        if (role_ == ROLE_REGMGR) m->regmgr_timeout(holder_name);
        return;
    case RETIRING:
        if (role_ == ROLE_CM) m->cm_retiring(sender_text);
        if (role_ == ROLE_RESD) m->resd_retiring(sender_text);
        if (role_ == ROLE_REGMGR) m->regmgr_retiring(sender_text);
        return;
    }
}
