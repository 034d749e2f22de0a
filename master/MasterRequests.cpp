/*
 * Handles requests that daemons and administrators send to the master. Each do_command works out
 * the sender's name, decides whether to take the request, and returns with status 0 if not, before
 * it reads or changes any master state on the sender's behalf. Accepted requests work through
 * Master::theMaster and its theConfig. The two that return configuration data write an integer
 * answer first and add data only when it is 0. A protocol reset goes on to Master::reset_protocol,
 * which queues one outbound order per running daemon.
 */
#include "master/MasterRequests.h"

#include "config/GnConfig.h"
#include "config/GnConfigStats.h"
#include "log/dprintf.h"
#include "master/DaemonProcess.h"
#include "master/Master.h"
#include "stream/GnStream.h"
#include "trans/CommandSenders.h"
#include "trans/Machine.h"
#include "trans/MachineQueue.h"

namespace {

// The sender's machine name, "(unknown)" without one.
string sender_name(Machine* m) { return m ? m->name() : string("(unknown)"); }

// The configuration requests come from an administrator, or from a daemon of a machine of the
// cluster; anyone else is logged.
bool configuration_sender(InboundTransAction& t, const char* request) {
    // The administrator test comes first and looks only at the stream, so an administrator is
    // accepted even when the machine is unknown. The daemon route needs three things together: a
    // daemon user, a known machine, and a machine name that the cluster lists.
    Master* master = Master::theMaster;
    const string sender = sender_name(t.machine);
    const string& user = t.stream->userName();
    string why;
    if (master->senderIsAdministrator(*t.stream)) return true;
    // The test of t.machine keeps the "(unknown)" placeholder from being looked up in the
    // cluster's list as if it were a real name.
    if (CommandSenders::daemonUser(user, why) && t.machine && master->isClusterMachine(sender)) return true;
    dprintfx(D_ALWAYS, "%s from machine %s, user %s, refused: neither an administrator nor a daemon of a machine of "
             "the cluster.\n", request, sender.c_str(), user.empty() ? "(none)" : user.c_str());
    return false;
}

// In these formats the first %s is the calling method's signature; where there is a second, it is
// the sender's machine name.
const char kNotDatabase[] = "%s: Gantrel is not configured to use a database.\n";
const char kNoDBStats[] = "%s: Unable to get GnConfigDBStats object.\n";
const char kNoAck[] = "%s: Unable to send acknowledgment to %s.\n";
const char kNoData[] = "%s: Unable to send data to %s\n";

}  // namespace

void MasterProtocolResetCommand::do_command() {
    dprintfx(D_COMMAND, "@@@ ProtocolReset\n");
    const string sender = sender_name(machine);
    // A reset reaches every daemon of this machine: only a machine of the cluster sends one.
    if (!machine || !Master::theMaster->isClusterMachine(sender)) {
        dprintfx(D_ALWAYS, "Protocol reset from %s refused: it is not a machine of the cluster.\n", sender.c_str());
        status = 0;
        return;
    }
    // The base command reads the name and value of the reset. They are relayed only if it leaves a
    // nonzero status, so a reset that was not fully read goes no further.
    InProtocolResetCommand::do_command();
    if (status) Master::theMaster->reset_protocol(name, value);
}

void Master::reset_protocol(string& name, int value) {
    // Held across the whole loop, because each daemons entry is tested for null and then used for
    // its name and its queue.
    READ_LOCK(daemon_list_lock, "daemon_list_lock");
    // The keyboard daemon takes no reset.
    for (int index : {CM_DAEMON, STARTD_DAEMON, SCHEDD_DAEMON, RESD_DAEMON, REGMGR_DAEMON}) {
        if (!daemons[index]) continue;
        // Every daemon gets an order of its own, since each queue call is handed the object. The
        // trace below is built from name and value, not from the order.
        auto* order = new OutProtocolResetCommand(0, 3, value, name);
        dprintfx(D_FULLDEBUG, "Protocol reset of %s to %d queued for %s.\n", name.c_str(), value,
                 daemons[index]->name.c_str());
        switch (index) {
        case CM_DAEMON: queueNegotiator(order); break;
        case STARTD_DAEMON: queue_local(MachineQueue::STARTD_STREAM, order); break;
        case SCHEDD_DAEMON: queue_local(MachineQueue::SCHEDD_STREAM, order); break;
        case RESD_DAEMON: queueResourceManager(order); break;
        // Only REGMGR_DAEMON gets here, being the one index in the loop without a case. An index
        // added to the loop needs its own case, or its order goes to the regional manager.
        default: queueRegionalManager(order); break;
        }
    }
    RELEASE_LOCK(daemon_list_lock, "daemon_list_lock");
}

void GnConfigStatsInboundTx::do_command() {
    static const char fn[] = "virtual void GnConfigStatsInboundTx::do_command()";
    const string sender = sender_name(machine);
    dprintfx(D_DATABASE, "%s: Received ConfigStats request from machine = %s\n", fn, sender.c_str());
    dprintfx(D_COMMAND, "@@@ ConfigStatsCmd  machine = %s\n", sender.c_str());
    if (!configuration_sender(*this, "ConfigStats")) {
        status = 0;
        return;
    }
    Master* master = Master::theMaster;
    GnConfig* config = master->theConfig;
    // The answer stays 0 only if a statistics record is in hand by the time it is written; the
    // branches below turn it into -1 or -2 otherwise.
    int answer = 0;
    GnConfigStats* stats = nullptr;
    if (!Master::configHeldInDatabase() || !config) {
        answer = -1;
        dprintfx(D_ALWAYS, kNotDatabase, fn);
    } else if (GnConfigDBStats* times = config->getDBTimes(); !times) {
        answer = -2;
        dprintfx(D_ALWAYS, kNoDBStats, fn);
    } else {
        // A second reference on the times object, beside the one getDBTimes gave, keeps it through
        // the comparison and a possible reconfiguration. Both are dropped further down.
        times->get_ref(fn);
        stats = config->configStats();
        // A record that is missing altogether does not trigger a reconfiguration; it falls through
        // to the -2 answer.
        if (stats && (stats->isMasterFileChanged() || stats->isOlderThan(times))) {
            // The outdated record is given back and the pointer cleared before reconfiguring, so
            // that a failure to get a new one is seen as null below.
            stats->rel_ref(fn);
            stats = nullptr;
            master->requestReconfig();
            // The reconfiguration can change both the configuration object and whether it comes
            // from a database, so the pointer is read again and the test repeated. If the database
            // is no longer in use, the answer becomes -1.
            config = master->theConfig;
            if (Master::configHeldInDatabase() && config)
                stats = config->configStats();
            else
                answer = -1;
        }
        // getDBTimes' reference and ours.
        times->rel_ref(fn);
        times->rel_ref(fn);
        // Settles the answer after the attempt. For example, with the database still in use but
        // configStats returning null, answer is still 0 here and becomes -2.
        if (answer == -1) {
            dprintfx(D_ALWAYS, kNotDatabase, fn);
        } else if (!stats) {
            answer = -2;
            dprintfx(D_ALWAYS, kNoDBStats, fn);
        }
    }
    stream->encode();
    // The answer is written in every case, so a sender whose request was taken learns of -1 and -2
    // as well.
    status = stream->route(answer) ? 1 : 0;
    if (!status) dprintfx(D_ALWAYS, kNoAck, fn, sender.c_str());
    if (answer == 0 && stats) {
        dprintfx(D_ALWAYS, "Routing GnConfigDBStats.\n");
        stream->setRouteFlag(0xD900000Du);
        // If the answer could not be written, the short circuit skips the record, but the
        // reference on it is still dropped below.
        status = status && stats->route(*stream) ? 1 : 0;
        stats->rel_ref(fn);
    } else if (stats) {
        stats->rel_ref(fn);
    }
    // The record is closed only when everything before it went out. For a negative answer it holds
    // just the integer.
    if (status) status = stream->endofrecord(TRUE) ? 1 : 0;
    if (!status) dprintfx(D_ALWAYS, kNoData, fn, sender.c_str());
}

void InboundRawConfiguratorTransAction::do_command() {
    static const char fn[] = "virtual void InboundRawConfiguratorTransAction::do_command()";
    const string sender = sender_name(machine);
    dprintfx(D_COMMAND, "@@@ InboundRawConfiguratorTransAction::do_command\n");
    dprintfx(D_DATABASE, "%s: inbound raw trans action from machine %s.\n", fn, sender.c_str());
    if (!configuration_sender(*this, "RawCfgCmd")) {
        status = 0;
        return;
    }
    Master* master = Master::theMaster;
    GnConfig* config = master->theConfig;
    // Becomes -1 when there is no database configuration; then neither a count nor buffers follow,
    // and the record ends after this integer.
    int ack = 0;
    if (!Master::configHeldInDatabase() || !config) {
        dprintfx(D_ALWAYS, kNotDatabase, fn);
        ack = -1;
    }
    stream->encode();
    const bool acked = stream->route(ack) != 0;
    if (!acked) dprintfx(D_ALWAYS, kNoAck, fn, sender.c_str());
    bool sent = acked;
    if (ack == 0) {
        dprintfx(D_DATABASE, "%s: Writing count of raw buffers to configurator.\n", fn);
        // The count is taken from this one vector, so it matches the number of buffers that the
        // loop below tries to write.
        std::vector<datum> buffers = config ? config->rawBuffers() : std::vector<datum>();
        int count = static_cast<int>(buffers.size());
        if (!stream->route(count)) {
            // Nobody is registered who could not learn the count.
            dprintfx(D_ALWAYS, kNoData, fn, sender.c_str());
            status = 0;
            return;
        }
        sent = true;
        // The first buffer that fails ends the loop. The record is then left unclosed and status
        // becomes 0.
        for (datum& d : buffers)
            if (!stream->route(&d)) {
                sent = false;
                break;
            }
    }
    if (sent) sent = stream->endofrecord(TRUE) != 0;
    status = sent ? 1 : 0;
    if (!sent) dprintfx(D_ALWAYS, kNoData, fn, sender.c_str());
    // Reached even when a buffer or the end of the record failed to go out, so such a sender is
    // still registered under its name together with this master's machine name.
    if (config) {
        string local = master->machineName();
        config->registerHost(const_cast<char*>(sender.c_str()), const_cast<char*>(local.c_str()));
    }
}

void DeregisterHostCommandIn::do_command() {
    const string sender = sender_name(machine);
    dprintfx(D_DATABASE | D_COMMAND, "@@@ DeregisterHostCommandIn::do_command from %s\n", sender.c_str());
    if (!configuration_sender(*this, "DeregisterHostCmd")) {
        status = 0;
        return;
    }
    // Without a configuration there is no host list to leave, and the request still ends with
    // status 1.
    if (GnConfig* config = Master::theMaster->theConfig) config->deregisterHost(const_cast<char*>(sender.c_str()));
    status = 1;
}

void DisableSavelogCommandIn::do_command() {
    static const char fn[] = "virtual void DisableSavelogCommandIn::do_command()";
    dprintfx(D_COMMAND, "@@@ DisableSavelog\n");
    Master* master = Master::theMaster;
    const string sender = sender_name(machine);
    // Only the daemons of this machine write its save-log directory.
    if (!machine || !master->isLocalMachineName(sender)) {
        dprintfx(D_ALWAYS, "DisableSavelog from machine %s refused: not a daemon of this machine.\n", sender.c_str());
        status = 0;
        return;
    }
    // Set before the early return, so a repeated request succeeds without doing anything more.
    status = 1;
    // save_logs_allowed works as a latch: the first request sends the mail and sets it to 0, and
    // later ones stop here until something sets it again. This keeps several failing daemons from
    // each causing a mail.
    if (master->save_logs_allowed == 0) return;
    string subject, body;
    dprintfToBuf(subject, D_CATALOG | D_ALWAYS, 20, 32, "Gantrel Problem\n");
    dprintfToBuf(body, D_CATALOG | D_ALWAYS, 20, 60,
                 "%1$s: 2512-434 There is an error attempting to write to the SAVELOG directory. Saving log files is "
                 "disabled.\n",
                 dprintf_command());
    dprintfx(D_ALWAYS, "%s: There is an error attempting to write to the SAVELOG directory\n", fn);
    dprintfx(D_ALWAYS, "%s: Saving log files is disabled\n", fn);
    master->mail_to_admin(subject.c_str(), body.c_str(), 0);
    master->save_logs_allowed = 0;
}
