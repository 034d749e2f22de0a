#include "master/MasterRequests.h"

#include "log/dprintf.h"
#include "master/DaemonProcess.h"
#include "master/Master.h"
#include "trans/Machine.h"
#include "trans/MachineQueue.h"

namespace {

// The sender's machine name, "(unknown)" without one.
string sender_name(Machine* m) { return m ? m->name() : string("(unknown)"); }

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
    InProtocolResetCommand::do_command();
    if (status) Master::theMaster->reset_protocol(name, value);
}

void Master::reset_protocol(string& name, int value) {
    READ_LOCK(daemon_list_lock, "daemon_list_lock");
    // The keyboard daemon takes no reset.
    for (int index : {CM_DAEMON, STARTD_DAEMON, SCHEDD_DAEMON, RESD_DAEMON, REGMGR_DAEMON}) {
        if (!daemons[index]) continue;
        auto* order = new OutProtocolResetCommand(0, 3, value, name);
        dprintfx(D_FULLDEBUG, "Protocol reset of %s to %d queued for %s.\n", name.c_str(), value,
                 daemons[index]->name.c_str());
        switch (index) {
        case CM_DAEMON: queueNegotiator(order); break;
        case STARTD_DAEMON: queue_local(MachineQueue::STARTD_STREAM, order); break;
        case SCHEDD_DAEMON: queue_local(MachineQueue::SCHEDD_STREAM, order); break;
        case RESD_DAEMON: queueResourceManager(order); break;
        default: queueRegionalManager(order); break;
        }
    }
    RELEASE_LOCK(daemon_list_lock, "daemon_list_lock");
}
