#include "peers/common/CmNoticeOutboundTransaction.h"

#include "log/dprintf.h"
#include "peers/common/PeerDaemon.h"
#include "stream/GnStream.h"
#include "trans/MachineQueue.h"
#include "trans/TransactionName.h"

namespace {

const char* peerOf(OutboundTransAction& t) { return t.queue() ? t.queue()->host().c_str() : "?"; }

}  // namespace

void CmNoticeOutboundTransaction::do_command() {
    const char* name = transaction_name(static_cast<AllCommands>(command()));
    status = stream && stream->endofrecord(TRUE);
    if (status) {
        dprintfx(D_ALWAYS, "%s (%d) sent to %s.\n", name, command(), peerOf(*this));
        if (PeerDaemon::thePeerDaemon) PeerDaemon::thePeerDaemon->centralManagerReached();
        if (retry_ && PeerDaemon::thePeerDaemon) PeerDaemon::thePeerDaemon->firstContactMade(queue());
    } else
        dprintfx(D_ALWAYS, "%s (%d) cannot be sent to %s.\n", name, command(), peerOf(*this));
}

int CmNoticeOutboundTransaction::reInit(int failures) {
    const char* name = transaction_name(static_cast<AllCommands>(command()));
    if (PeerDaemon::thePeerDaemon && retry_) PeerDaemon::thePeerDaemon->centralManagerFailed(queue());
    if (!retry_) {
        dprintfx(D_ALWAYS, "%s (%d) to %s is given up.\n", name, command(), peerOf(*this));
        return 0;
    }
    dprintfx(D_ALWAYS, "%s (%d) to %s failed %d times; it is sent again.\n", name, command(), peerOf(*this), failures);
    // The daemon's reset is its contact with a central manager that may not listen yet.
    if (PeerDaemon::thePeerDaemon) PeerDaemon::thePeerDaemon->firstContactFailed(queue(), failures);
    return 1;
}
