#include "cm/protocol/LocalStatusTransaction.h"

#include <cstdlib>

#include "cm/model/cmMachine.h"
#include "log/dprintf.h"
#include "stream/GnStream.h"
#include "thread/Thread.h"
#include "trans/MachineQueue.h"

namespace {
// The longest a shutdown notice waits for the reports before it.
constexpr int kEarlierReportsWaitMs = 10000;
}  // namespace

LocalStatusTransaction::LocalStatusTransaction(int command, cmMachine* machine, datum* b)
    : OutboundTransAction(command, GN_STREAM_SOCKET), status_machine(machine), buffer(b) {}

LocalStatusTransaction::~LocalStatusTransaction() {
    if (buffer) std::free(buffer->data);
    delete buffer;
}

datum* LocalStatusTransaction::receiveBuffer(GnStream& s) {
    datum* d = new datum;
    s.decode();
    if (s.route(d)) return d;
    std::free(d->data);
    delete d;
    return nullptr;
}

void LocalStatusTransaction::freeBuffer(GnStream& s) {
    s.xdrs->x_op = XDR_FREE;
    s.route(buffer);
}

void LocalStatusTransaction::applyEarlierReports(cmMachine* m) {
    // The reports' local transactions run under the control.
    ControlReleased released;
    if (!m->localQueue()->waitIdle(kEarlierReportsWaitMs))
        dprintfx(D_ALWAYS, "The reports from %s before its shutdown notice were not applied within %d ms.\n",
                 m->name().c_str(), kEarlierReportsWaitMs);
}
