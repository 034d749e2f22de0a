#include "peers/schedd/ScheddInfoOutboundTransaction.h"

#include "job/GnMachine.h"
#include "log/dprintf.h"
#include "peers/common/CountedBlock.h"
#include "peers/common/PeerDaemon.h"
#include "stream/GnStream.h"
#include "trans/MachineQueue.h"
#include "trans/TransSettings.h"

std::atomic<int> ScheddInfoOutboundTransaction::outstanding_{0};
std::atomic<int> ScheddInfoOutboundTransaction::fair_share_interval_{-1};

namespace {
// The first version whose central manager answers ScheddInfo 19.
constexpr int kAnsweredFrom = 130;

// The job-queue daemon's part of its machine's record: the name, its own state and its steps'
// counts. The central manager decodes every report about a machine into its one record of it;
// a whole record here would put defaults over what the machine's execution daemon reported (its
// state, load, architecture, adapters and resources).
class ScheddPart : public GnMachine {
public:
    int encode(GnStream& s) override {
        static const GN_Specification kCounts[] = {
            SPEC_TOTAL_JOBS,      SPEC_PENDING_JOBS,    SPEC_STARTING_JOBS, SPEC_RUNNING_JOBS,
            SPEC_REMOVE_PENDING_JOBS, SPEC_IDLE_JOBS,   SPEC_UNEXPANDED_JOBS, SPEC_HELD_JOBS,
            SPEC_REMOVED_JOBS,    SPEC_COMPLETED_JOBS,
        };
        if (!route_variable(s, SPEC_NAME) || !route_variable(s, SPEC_SCHEDD_STATE)) return 0;
        for (GN_Specification id : kCounts)
            if (!route_variable(s, id)) return 0;
        return 1;
    }
};
}  // namespace

ScheddInfoOutboundTransaction::ScheddInfoOutboundTransaction(int command, const string& machine_name,
                                                             const JobCounts& counts, int state)
    : OutboundTransAction(command, GN_STREAM_SOCKET),
      machine_name_(machine_name),
      counts_(counts),
      state_(state) {
    ++outstanding_;
}

ScheddInfoOutboundTransaction::~ScheddInfoOutboundTransaction() { --outstanding_; }

int ScheddInfoOutboundTransaction::routeMachineRecord(GnStream& s, const string& machine_name,
                                                      const JobCounts& counts, int state) {
    // A record of its own, never the registered machine: only the daemon's own fields are told.
    auto* m = new ScheddPart;
    m->get_ref(__PRETTY_FUNCTION__);
    m->setName(machine_name);
    m->schedd_state(state);
    for (int c = 0; c < GnMachine::JOB_COUNTS; c++) m->jobCount(static_cast<GnMachine::JobCount>(c), counts[c]);
    int rc = m->route(s);
    m->rel_ref(__PRETTY_FUNCTION__);
    return rc;
}

void ScheddInfoOutboundTransaction::do_command() {
    const char* cm = queue() ? queue()->host().c_str() : "?";
    stream->encode();
    if (command() == 23) {
        status = routeMachineRecord(*stream, machine_name_, counts_, state_) && stream->endofrecord(TRUE);
    } else {
        status = routeCountedBlock(*stream,
                                   [this](GnStream& block) { return routeMachineRecord(block, machine_name_, counts_, state_); }) &&
                 stream->endofrecord(TRUE);
    }
    if (!status) {
        dprintfx(D_ALWAYS, "ScheddInfo (%d) cannot be sent to %s.\n", command(), cm);
        return;
    }
    if (PeerDaemon::thePeerDaemon) PeerDaemon::thePeerDaemon->centralManagerReached();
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
    if (PeerDaemon::thePeerDaemon) PeerDaemon::thePeerDaemon->centralManagerFailed(queue());
    return 1;
}
