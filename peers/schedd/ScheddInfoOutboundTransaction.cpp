#include "peers/schedd/ScheddInfoOutboundTransaction.h"

#include "job/GnMachine.h"
#include "log/dprintf.h"
#include "peers/common/CountedBlock.h"
#include "stream/GnStream.h"
#include "trans/MachineQueue.h"
#include "trans/TransSettings.h"

std::atomic<int> ScheddInfoOutboundTransaction::outstanding_{0};
std::atomic<int> ScheddInfoOutboundTransaction::fair_share_interval_{-1};

namespace {
// The first version whose central manager answers ScheddInfo 19.
constexpr int kAnsweredFrom = 130;

// The job-queue daemon's part of its machine's record: the name, then its own state. The central
// manager decodes every report about a machine into its one record of it; a whole record here
// would put defaults over what the machine's execution daemon reported (its state, load,
// architecture, adapters and resources).
class ScheddPart : public GnMachine {
public:
    int encode(GnStream& s) override { return route_variable(s, SPEC_NAME) && route_variable(s, SPEC_SCHEDD_STATE); }
};
}  // namespace

ScheddInfoOutboundTransaction::ScheddInfoOutboundTransaction(int command, const string& machine_name)
    : OutboundTransAction(command, GN_STREAM_SOCKET),
      machine_name_(machine_name) {
    ++outstanding_;
}

ScheddInfoOutboundTransaction::~ScheddInfoOutboundTransaction() { --outstanding_; }

int ScheddInfoOutboundTransaction::routeMachineRecord(GnStream& s, const string& machine_name) {
    // A record of its own, never the registered machine: only the two fields are told.
    auto* m = new ScheddPart;
    m->get_ref(__PRETTY_FUNCTION__);
    m->setName(machine_name);
    m->schedd_state(SCHEDD_AVAIL);
    int rc = m->route(s);
    m->rel_ref(__PRETTY_FUNCTION__);
    return rc;
}

void ScheddInfoOutboundTransaction::do_command() {
    const char* cm = queue() ? queue()->host().c_str() : "?";
    stream->encode();
    if (command() == 23) {
        status = routeMachineRecord(*stream, machine_name_) && stream->endofrecord(TRUE);
    } else {
        const string& name = machine_name_;
        status = routeCountedBlock(*stream, [&name](GnStream& block) { return routeMachineRecord(block, name); }) &&
                 stream->endofrecord(TRUE);
    }
    if (!status) {
        dprintfx(D_ALWAYS, "ScheddInfo (%d) cannot be sent to %s.\n", command(), cm);
        return;
    }
    const int version = TransSettings::current().protocol_version;
    if (command() != 19 || version < kAnsweredFrom) {
        dprintfx(D_ALWAYS, "ScheddInfo (%d) sent to %s; no answer is read at version %d.\n", command(), cm, version);
        return;
    }
    int interval = -1;
    stream->decode();
    status = stream->skiprecord() && stream->route(interval);
    if (!status) {
        dprintfx(D_ALWAYS, "ScheddInfo (19) to %s: no fair-share interval came back.\n", cm);
        return;
    }
    fair_share_interval_ = interval;
    dprintfx(D_ALWAYS, "ScheddInfo (19) sent to %s; fair-share interval %d kept.\n", cm, interval);
}

int ScheddInfoOutboundTransaction::reInit(int failures) {
    dprintfx(D_ALWAYS, "ScheddInfo (%d) failed %d times; it is sent again.\n", command(), failures);
    return 1;
}
