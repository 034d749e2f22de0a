#include "cm/service/DaemonInfoInboundTransaction.h"

#include "cm/preempt/JobStartPreemptCollection.h"
#include "cm/preempt/PreemptResourcesTracker.h"
#include "config/GnConfig.h"
#include "log/dprintf.h"
#include "model/TypeCodes.h"
#include "stream/GnStream.h"
#include "trans/CommandSenders.h"
#include "trans/DaemonInfoParms.h"
#include "trans/Machine.h"

namespace {

const char kFn[] = "virtual void DaemonInfoInboundTransaction::do_command()";

}  // namespace

DaemonInfoInboundTransaction::~DaemonInfoInboundTransaction() {
    if (parms) parms->rel_ref(kFn);
}

bool DaemonInfoInboundTransaction::mayAsk(string& why) {
    if (stream->isGantrelAdministrator()) return true;
    if (!CommandSenders::daemonUser(stream->userName(), why)) return false;
    const string name = machine ? machine->name() : string();
    GnConfig* stanza = name.empty() || name == "default" ? nullptr : GnConfig::find_stanza(name, GN_STANZA_MACHINE);
    if (stanza) {
        stanza->rel_ref(kFn);
        return true;
    }
    why = "the machine " + (name.empty() ? string("(none)") : name) + " has no machine stanza";
    return false;
}

void DaemonInfoInboundTransaction::do_command() {
    dprintfx(D_COMMAND, "@@@ DaemonInfo\n");
    string why;
    if (!mayAsk(why)) {
        dprintfx(D_ALWAYS, "DAEMON_INFO: the request of %s from %s is refused: %s.\n", stream->getIdentity().c_str(),
                 machine ? machine->name().c_str() : "an unknown machine", why.c_str());
        status = 0;
        return;
    }
    // The mask is read from the request's own record only: a body that carries another
    // record, or none, does not decode into it.
    parms = new DaemonInfoParms(0);
    parms->get_ref(kFn);
    status = decodeRequest(parms);
    if (!status) {
        dprintfx(D_ALWAYS, "DAEMON_INFO: Cannot receive command parameters.\n");
        return;
    }

    if (!(parms->data_type & DaemonInfoParms::PREEMPT_RESOURCES)) {
        dprintfx(D_ALWAYS, "DAEMON_INFO: Request for unknown data type.\n");
        return;
    }
    dprintfx(D_ALWAYS, "DAEMON_INFO: Got request for daemon info.\n");
    // The printers take the locks of what they read themselves; this request holds none of
    // them when it calls one.
    PreemptResourcesTracker::printAnalysis();
    // The preemption coordinator is made here when nothing has needed it yet, as its first
    // user would make it, so that its printout shows its two sets empty. Its sets are read
    // under its lock, which the dispatch thread holds while it changes them; the step tree's
    // printer takes that lock again after the step tree's, so it comes after the release.
    JobStartPreemptCollection* c = JobStartPreemptCollection::theInstance();
    READ_LOCK(c->lock, "JobStartPreemptCollection");
    c->print();
    RELEASE_LOCK(c->lock, "JobStartPreemptCollection");
    PreemptResourcesTracker::printGlobalStepPath();
    PreemptResourcesTracker::printInventory();
}
