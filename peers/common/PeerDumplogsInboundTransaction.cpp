#include "peers/common/PeerDumplogsInboundTransaction.h"

#include "log/Printer.h"
#include "log/dprintf.h"
#include "peers/common/PeerDaemon.h"
#include "stream/GnStream.h"
#include "trans/CommandSenders.h"
#include "trans/Machine.h"

void PeerDumplogsInboundTransaction::taken() {
    static const char fn[] = "virtual void PeerDumplogsInboundTransaction::taken()";
    Printer::dumpDefaultLogs(fn);
}

bool CmNotifyInboundTransaction::readBody(string& fields) {
    stream->decode();
    if (!stream->route(holder_)) return false;
    fields = holder_.empty() ? string("the central manager is up") : "the central manager is " + holder_;
    return true;
}

void CmNotifyInboundTransaction::taken() {
    PeerDaemon* daemon = PeerDaemon::thePeerDaemon;
    if (!daemon) return;
    if (!holder_.empty()) {
        Machine* named = Machine::get_machine(holder_.c_str());
        const bool same = named && CommandSenders::sameMachine(named, daemon->cmHost());
        if (named) named->rel_ref(__PRETTY_FUNCTION__);
        if (!same) {
            dprintfx(D_ALWAYS, "%s: the central manager is now %s (was %s).\n", daemon->myName(), holder_.c_str(),
                     daemon->cmHost().c_str());
            daemon->cmChange(holder_);
        }
    }
    daemon->centralManagerUp();
}
