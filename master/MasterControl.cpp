// The master's relays of the administrator's control requests (and of the file-system
// thresholds): orders queued to the central manager and to the daemons of this machine.

#include "log/Printer.h"
#include "log/dprintf.h"
#include "master/ControlParmsCommand.h"
#include "master/DrainCommand.h"
#include "master/DumplogsCommand.h"
#include "master/Master.h"
#include "master/SuspendCommand.h"
#include "trans/CtlParms.h"
#include "trans/FlushCommand.h"
#include "trans/Machine.h"
#include "trans/MachineQueue.h"
#include "trans/ResumeCommand.h"

namespace {

// Function templates, so that a relay can be handed a pointer to the maker and build a new order
// for each destination it serves.
template <class T>
OutboundTransAction* make() {
    return new T;
}

template <class T>
OutboundTransAction* make_with(CtlParms* parms) {
    return new T(parms);
}

}  // namespace

// Takes over the order: it goes to the queue of the given kind on this machine's record, or is
// deleted when there is no such record, so a caller must not touch t afterwards.
void Master::queue_local(int kind, OutboundTransAction* t) {
    Machine* local = localMachine();
    if (!local) {
        // Nobody else holds it: the reference pair deletes it.
        t->get_ref(nullptr);
        t->rel_ref(nullptr);
        return;
    }
    local->queue(kind)->enqueue(t, local);
}

// No order is made while n_count is not 0. Each destination gets an order of its own: TO_BOTH
// calls make_order twice, once for the negotiator and once for the local schedd. TO_STARTD goes to
// the negotiator, not to a local startd. The read lock keeps the schedd entry from changing
// between its test and the queueing.
void Master::relay_to_daemons(int target, OutboundTransAction* (*make_order)()) {
    if (n_count != 0) return;
    READ_LOCK(daemon_list_lock, "daemon_list_lock");
    if (target == TO_STARTD || target == TO_BOTH) queueNegotiator(make_order());
    if ((target == TO_SCHEDD || target == TO_BOTH) && daemons[SCHEDD_DAEMON])
        queue_local(MachineQueue::SCHEDD_STREAM, make_order());
    RELEASE_LOCK(daemon_list_lock, "daemon_list_lock");
}

void Master::sendDrainCommand(int target) { relay_to_daemons(target, &make<DrainCommand>); }

void Master::sendResumeCommand(int target) { relay_to_daemons(target, &make<ResumeCommand>); }

void Master::sendFlushCommand() {
    READ_LOCK(daemon_list_lock, "daemon_list_lock");
    queueNegotiator(new FlushCommand);
    RELEASE_LOCK(daemon_list_lock, "daemon_list_lock");
}

void Master::sendSuspendCommand() {
    READ_LOCK(daemon_list_lock, "daemon_list_lock");
    if (daemons[STARTD_DAEMON]) queue_local(MachineQueue::STARTD_STREAM, new SuspendCommand);
    RELEASE_LOCK(daemon_list_lock, "daemon_list_lock");
}

void Master::sendAcctEventCommand(CtlParms* parms) {
    static const char fn[] = "void Master::sendAcctEventCommand(CtlParms*)";
    // The reference keeps parms through the call even when no order is built from it. A caller
    // without a reference of its own must not use parms afterwards, as the release can delete it.
    parms->get_ref(fn);
    READ_LOCK(daemon_list_lock, "daemon_list_lock");
    if (daemons[STARTD_DAEMON]) queue_local(MachineQueue::STARTD_STREAM, new AcctEventCommand(parms));
    RELEASE_LOCK(daemon_list_lock, "daemon_list_lock");
    parms->rel_ref(fn);
}

// The last three arguments are texts for the log and choose nothing. Of the class names just the
// first is looked at: a list of "" and "batch" is turned away, while "batch" and "" goes through.
// A target other than TO_STARTD is logged and queues nothing.
void Master::relay_classes(int target, CtlParms* parms, OutboundTransAction* (*make_order)(CtlParms*),
                           const char* order, const char* code, const char* to) {
    static const char fn[] = "void Master::relay_classes(int, CtlParms*)";
    parms->get_ref(fn);
    // An empty list counts as one whose first name is empty.
    if (parms->classList.size() == 0 || parms->classList[0].empty()) {
        dprintfx(D_ALWAYS, "Class list for %s is empty, not sending %s to %s\n", order, order, to);
        parms->rel_ref(fn);
        return;
    }
    READ_LOCK(daemon_list_lock, "daemon_list_lock");
    if (target == TO_STARTD)
        queueNegotiator(make_order(parms));
    else
        dprintfx(D_FULLDEBUG, "Unknown destination for the %s command \n", code);
    RELEASE_LOCK(daemon_list_lock, "daemon_list_lock");
    parms->rel_ref(fn);
}

void Master::sendDrainClassCommand(int target, CtlParms* parms) {
    relay_classes(target, parms, &make_with<DrainClassCommand>, "DrainClassCommand", "DRAINCLASS", "CM");
}

void Master::sendResumeClassCommand(int target, CtlParms* parms) {
    relay_classes(target, parms, &make_with<ResumeClassCommand>, "ResumeClassCommand", "RESUMECLASS", "StartD");
}

void Master::sendDumplogsCommand() {
    static const char fn[] = "void Master::sendDumplogsCommand()";
    if (n_count != 0) return;
    // This process dumps its own logs before the lock is taken. Each order below is a new object
    // for one daemon, and the negotiator gets one only if the central manager runs here, a test
    // sendFlushCommand does without.
    Printer::dumpDefaultLogs(fn);
    READ_LOCK(daemon_list_lock, "daemon_list_lock");
    if (daemons[CM_DAEMON]) queueNegotiator(new DumplogsCommand);
    if (daemons[SCHEDD_DAEMON]) queue_local(MachineQueue::SCHEDD_STREAM, new DumplogsCommand);
    if (daemons[STARTD_DAEMON]) queue_local(MachineQueue::STARTD_STREAM, new DumplogsCommand);
    if (daemons[REGMGR_DAEMON]) queueRegionalManager(new DumplogsCommand);
    if (daemons[RESD_DAEMON]) queueResourceManager(new DumplogsCommand);
    // The keyboard daemon takes no dump.
    RELEASE_LOCK(daemon_list_lock, "daemon_list_lock");
}
