#include "cm/protocol/StepOrders.h"

#include "cm/model/cmStep.h"
#include "log/dprintf.h"
#include "model/Element.h"
#include "stream/GnStream.h"
#include "trans/Machine.h"

namespace {

// The machine of the queue that runs the order, for the order's lines.
const char* peerName(OutboundTransAction& t) {
    Machine* m = t.machine();
    return m ? m->name().c_str() : "";
}

// Routes one body field while the exchange has gone well so far.
template <class V>
void field(OutboundTransAction& t, V& v) {
    if (t.status) t.status = t.stream->route(v);
}

// Routes one element of the body and frees it at once.
void element(OutboundTransAction& t, Element* e) {
    if (t.status) t.status = e->route(*t.stream);
    e->deallocate();
}

// The step fields an order reads are copied under the step's read lock; the lock is given up
// before anything is written to the peer.
template <class Read>
void underReadLock(cmStep* step, const char* fn, int line, Read read) {
    step->readLock(fn, line);
    read();
    step->unLock(fn, line);
}

// Ends the body's record and reads the one-integer acknowledgement (preset to -1), skipping
// what else the answer's record holds. Nothing delivered logs "Cannot send <what> to schedd on
// <peer>", no acknowledgement "Error receiving <ack_what> ack from <peer>"; either leaves the
// status at 0. 1 when the acknowledgement was read.
int endAndReadAck(OutboundTransAction& t, const char* what, const char* ack_what, int& ack) {
    if (t.status) t.status = t.stream->endofrecord(TRUE);
    if (!t.status) {
        dprintfx(D_ALWAYS, "Cannot send %s to schedd on %s\n", what, peerName(t));
        return 0;
    }
    GnStream& s = *t.stream;
    s.decode();
    ack = -1;
    t.status = s.skiprecord() && s.route(ack) && s.skiprecord();
    if (!t.status) dprintfx(D_ALWAYS, "Error receiving %s ack from %s\n", ack_what, peerName(t));
    return t.status;
}

// The same for the orders whose acknowledgement must be 1: any other value fails the attempt,
// so that the queue tries the order again.
void endAndRequireAck(OutboundTransAction& t, const char* what, const char* ack_what) {
    int ack = -1;
    if (endAndReadAck(t, what, ack_what, ack) && ack != 1) t.status = 0;
}

// An attempt without a connected stream delivers nothing.
bool connected(OutboundTransAction& t, const char* what) {
    if (t.stream) return true;
    t.status = 0;
    dprintfx(D_ALWAYS, "Cannot send %s to schedd on %s\n", what, peerName(t));
    return false;
}

}  // namespace

// ---------------------------------------------------------------------------------------------

void JobFlagsCommand::do_command() {
    static const char* const what = "JOB_FLAGS data";
    if (!connected(*this, what)) return;
    string id = step->id();
    dprintfx(D_FULLDEBUG, "Sent JOB_FLAGS (%d) for %s\n", command(), id.c_str());
    int flags = 0, hold_time = 0, user_hold_start = 0, system_hold_start = 0;
    underReadLock(step, __PRETTY_FUNCTION__, __LINE__, [&] {
        flags = static_cast<int>(step->flags & Step::SCHEDD_FLAGS_MASK);
        hold_time = step->hold_time;
        user_hold_start = step->user_hold_start;
        system_hold_start = step->system_hold_start;
    });
    dprintfx(D_FULLDEBUG, "Sending _flags value %x for %s to Schedd\n", static_cast<unsigned>(flags), id.c_str());
    int version = stream->remoteVersion();
    field(*this, id);
    field(*this, flags);
    if (version >= 160) {
        field(*this, hold_time);
        field(*this, user_hold_start);
    }
    if (version >= 161) field(*this, system_hold_start);
    endAndRequireAck(*this, what, "JOB_FLAGS");
}

void JobPrioCommand::do_command() {
    static const char* const what = "JOB_PRIO data";
    if (!connected(*this, what)) return;
    string id = step->id();
    dprintfx(D_FULLDEBUG, "Sent JOB_PRIO (%d) for %s\n", command(), id.c_str());
    int prio = 0;
    underReadLock(step, __PRETTY_FUNCTION__, __LINE__, [&] { prio = step->prio; });
    field(*this, id);
    field(*this, prio);
    endAndRequireAck(*this, what, "JOB_PRIO");
}

JobNotRunCommand::JobNotRunCommand(cmStep* step) : OutboundTransAction(65, GN_STREAM_SOCKET), step_id(step->id()) {
    step->getMessages(step_messages);
    setOrderKey(step_id);
}

void JobNotRunCommand::do_command() {
    static const char* const what = "JOB_NOTRUN data";
    if (!connected(*this, what)) return;
    dprintfx(D_FULLDEBUG, "Sent JOB_NOTRUN (%d) for %s\n", command(), step_id.c_str());
    field(*this, step_id);
    field(*this, step_messages);
    endAndRequireAck(*this, what, "JOB_NOTRUN");
}

MachineDownCommand::MachineDownCommand(cmStep* s, const Vector<string>& machines)
    : OutboundStepTransAction(2, GN_STREAM_SOCKET, s), step_id(s->id()), machine_names(machines) {}

void MachineDownCommand::do_command() {
    static const char* const what = "MachineDown command";
    if (!connected(*this, what)) return;
    dprintfx(D_FULLDEBUG, "Sent MachineDown transaction for %s\n", step_id.c_str());
    element(*this, Element::allocate_string(step_id));
    element(*this, Element::allocate_array(GN_STRING, &machine_names));
    // The daemon's answer is only logged: whatever it says, the machines were reported.
    int ack = -1;
    if (endAndReadAck(*this, what, "MachineDown", ack))
        dprintfx(D_FULLDEBUG, "Received ack=%d from MachineDown for %s\n", ack, step_id.c_str());
}

JobTerminateCommand::JobTerminateCommand(cmStep* s, const string& who, int kind)
    : OutboundStepTransAction(133, GN_STREAM_SOCKET, s), terminate_kind(kind), requester(who) {}

const char* JobTerminateCommand::kindName(int kind) { return kind == cmStep::REMOVE ? "JOB_REMOVE" : "JOB_VACATE"; }

void JobTerminateCommand::do_command() {
    const char* name = kindName(terminate_kind);
    string what = string(name) + " data";
    if (!connected(*this, what.c_str())) return;
    string id;
    underReadLock(step, __PRETTY_FUNCTION__, __LINE__, [&] { id = step->id(); });
    dprintfx(D_FULLDEBUG, "Sent %s (%d) for %s by %s\n", name, command(), id.c_str(), requester.c_str());
    field(*this, id);
    field(*this, requester);
    field(*this, terminate_kind);
    endAndRequireAck(*this, what.c_str(), name);
}

PreemptJobOutboundTransaction::PreemptJobOutboundTransaction(const string& id, const string& by, int code)
    : OutboundTransAction(95, GN_STREAM_SOCKET), step_id(id), preempted_by(by), preempt_code(code) {
    setOrderKey(step_id);
    setUpperRoute(3);
    setLowerRoute(2);
}

void PreemptJobOutboundTransaction::do_command() {
    static const char* const what = "Preempt command data";
    if (!connected(*this, what)) return;
    field(*this, step_id);
    field(*this, preempted_by);
    field(*this, preempt_code);
    endAndRequireAck(*this, what, "Preempt command");
}

ResumeJobOutboundTransaction::ResumeJobOutboundTransaction(const string& id)
    : OutboundTransAction(96, GN_STREAM_SOCKET), step_id(id) {
    setOrderKey(step_id);
    setUpperRoute(3);
    setLowerRoute(2);
}

void ResumeJobOutboundTransaction::do_command() {
    static const char* const what = "Resume command data";
    if (!connected(*this, what)) return;
    field(*this, step_id);
    endAndRequireAck(*this, what, "Resume command");
}

void VerifyJobsOutboundTransaction::do_command() { status = stream ? stream->endofrecord(TRUE) : 0; }
