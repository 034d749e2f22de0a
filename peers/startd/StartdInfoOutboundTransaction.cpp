#include "peers/startd/StartdInfoOutboundTransaction.h"

#include "log/dprintf.h"
#include "peers/common/CountedBlock.h"
#include "peers/common/PeerDaemon.h"
#include "peers/startd/MachineReport.h"
#include "stream/GnStream.h"
#include "trans/MachineQueue.h"

std::atomic<int> StartdInfoOutboundTransaction::waiting_{0};

StartdInfoOutboundTransaction::StartdInfoOutboundTransaction(const string& machine_name, std::atomic<int>* waiting)
    : OutboundTransAction(20, GN_STREAM_SOCKET),
      machine_name_(machine_name),
      counter_(waiting ? *waiting : waiting_) {
    ++counter_;
}

StartdInfoOutboundTransaction::~StartdInfoOutboundTransaction() {
    if (!begun_) --counter_;
}

void StartdInfoOutboundTransaction::start() {
    // From here a state change needs a report of its own: this one may have read the state.
    if (!begun_) --counter_;
    begun_ = true;
}

void StartdInfoOutboundTransaction::do_command() {
    const char* cm = queue() ? queue()->host().c_str() : "?";
    Startd* daemon = Startd::theStartd;
    if (!daemon) {
        status = 0;
        return;
    }
    const Startd::State state = daemon->state(machine_name_);
    const string& name = machine_name_;
    stream->encode();
    status =
        routeCountedBlock(*stream, [&](GnStream& block) { return MachineReport::routeReport(block, name, state); }) &&
        stream->endofrecord(TRUE);
    if (status) {
        dprintfx(D_ALWAYS, "StartdInfo (20) sent to %s: %d steps running%s.\n", cm, state.running,
                 state.flushed ? ", flushed" : "");
        daemon->centralManagerReached();
    } else
        dprintfx(D_ALWAYS, "StartdInfo (20) cannot be sent to %s.\n", cm);
}

int StartdInfoOutboundTransaction::reInit(int failures) {
    dprintfx(D_ALWAYS, "StartdInfo (20) failed %d times; it is sent again.\n", failures);
    if (PeerDaemon::thePeerDaemon) PeerDaemon::thePeerDaemon->centralManagerFailed(queue());
    // The next attempt builds the report afresh: it waits again.
    if (begun_) ++counter_;
    begun_ = false;
    return 1;
}
