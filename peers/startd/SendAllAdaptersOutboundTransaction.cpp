#include "peers/startd/SendAllAdaptersOutboundTransaction.h"

#include "log/dprintf.h"
#include "model/Element.h"
#include "model/FieldIds.h"
#include "model/ListStream.h"
#include "peers/common/CountedBlock.h"
#include "peers/startd/MachineReport.h"
#include "peers/startd/Startd.h"
#include "stream/GnStream.h"
#include "trans/MachineQueue.h"
#include "trans/TransSettings.h"

namespace {
// The first version whose central manager answers SendAllAdapters.
constexpr int kAnsweredAbove = 90;
// The word that ends the answer.
constexpr int kAnswerEnd = 4001;

// One field id, then an integer element.
bool readIntField(GnStream& s, int id, int& value) {
    int got = 0;
    if (!s.route(got) || got != id) return false;
    Element* e = nullptr;
    if (!Element::route_decode(s, e) || !e) return false;
    bool ok = e->type() == GN_INTEGER && e->to_int(value);
    disposeUnlinked(e);
    return ok;
}
}  // namespace

bool SendAllAdaptersOutboundTransaction::readAnswer(GnStream& s, int& scheduler_type, int& preemption) {
    int end = 0;
    return readIntField(s, SPEC_CLUSTER_SCHEDULER_TYPE, scheduler_type) &&
           readIntField(s, SPEC_CLUSTER_PREEMPTION, preemption) && s.route(end) && end == kAnswerEnd;
}

void SendAllAdaptersOutboundTransaction::do_command() {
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
        routeCountedBlock(*stream, [&](GnStream& block) { return MachineReport::routeMachine(block, name, state); }) &&
        stream->endofrecord(TRUE);
    if (!status) {
        dprintfx(D_ALWAYS, "SendAllAdapters (120) cannot be sent to %s.\n", cm);
        return;
    }
    delivered_ = true;
    daemon->centralManagerReached();
    daemon->firstContactMade(queue());
    const int version = TransSettings::current().protocol_version;
    if (version <= kAnsweredAbove) {
        dprintfx(D_ALWAYS, "SendAllAdapters (120) sent to %s; no answer is read at version %d.\n", cm, version);
        return;
    }
    int scheduler_type = -1, preemption = -1;
    stream->decode();
    status = stream->skiprecord() && readAnswer(*stream, scheduler_type, preemption);
    if (!status) {
        dprintfx(D_ALWAYS, "SendAllAdapters (120) sent to %s; its answer cannot be read.\n", cm);
        return;
    }
    dprintfx(D_ALWAYS, "SendAllAdapters (120) sent to %s; scheduler type %d, preemption setting %d.\n", cm,
             scheduler_type, preemption);
}

int SendAllAdaptersOutboundTransaction::reInit(int failures) {
    if (delivered_) {
        dprintfx(D_ALWAYS, "SendAllAdapters (120) arrived; it is not sent again for its answer.\n");
        return 0;
    }
    dprintfx(D_ALWAYS, "SendAllAdapters (120) failed %d times; it is sent again.\n", failures);
    // The daemon's first contact with a central manager that may not listen yet.
    if (Startd* daemon = Startd::theStartd) {
        daemon->centralManagerFailed(queue());
        daemon->firstContactFailed(queue(), failures);
    }
    return 1;
}
