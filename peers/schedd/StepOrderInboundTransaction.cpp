#include "peers/schedd/StepOrderInboundTransaction.h"

#include "config/GnCluster.h"
#include "config/GnConfig.h"
#include "config/GnMCluster.h"
#include "job/Step.h"
#include "log/dprintf.h"
#include "model/Element.h"
#include "model/ElementArray.h"
#include "model/ListStream.h"
#include "peers/schedd/Schedd.h"
#include "stream/GnStream.h"
#include "trans/CommandSenders.h"
#include "trans/Machine.h"
#include "trans/TransSettings.h"
#include "util/Vector.h"

namespace {

// The route flag of the step's stream form in a JobStart.
constexpr uint32_t kStepFormBase = 0x32000000;
constexpr uint32_t kJobStartForm = kStepFormBase + 3;

// One element of the type wanted: a string element's text, or an array of strings.
bool readStringElement(GnStream& s, string& out) {
    Element* e = nullptr;
    if (!Element::route_decode(s, e)) return false;
    const bool ok = e->type() == GN_STRING;
    if (ok) e->to_string(out);
    disposeUnlinked(e);
    return ok;
}

bool readStringArray(GnStream& s, std::vector<string>& out) {
    Element* e = nullptr;
    if (!Element::route_decode(s, e)) return false;
    Vector<string> names(0, 5);
    const bool ok = e->type() == GN_ARRAY && e->sub_type() == GN_STRING && e->to_vector(names);
    disposeUnlinked(e);
    for (int i = 0; ok && i < names.size(); ++i) out.push_back(names[i]);
    return ok;
}

}  // namespace

StepOrderInboundTransaction::~StepOrderInboundTransaction() {
    if (sent_) sent_->rel_ref(__PRETTY_FUNCTION__);
}

int StepOrderInboundTransaction::commandFilter() {
    if (commandId() != 109) return CmOrderInboundTransaction::commandFilter();
    Schedd* daemon = Schedd::theSchedd;
    GnCluster* self = GnConfig::this_cluster;
    const string host = machine ? machine->name() : string();
    string why = "the daemon is not running";
    if (daemon && daemon->fromCentralManager(machine, stream->userName(), why)) return 0;
    GnMCluster* peer = daemon && self ? self->getRemoteCluster(host.c_str()) : nullptr;
    bool taken = false;
    if (daemon && !peer) {
        why = "the peer machine " + host + " is the central manager of no peer cluster";
    } else if (peer && !daemon->forwardsTo(peer->name())) {
        why = "no job was forwarded to cluster " + peer->name();
    } else if (peer) {
        taken = CommandSenders::daemonOf(machine, stream->userName(), host, why, "the central manager");
    }
    if (peer) peer->rel_ref(__PRETTY_FUNCTION__);
    if (taken) return 0;
    dprintfx(D_ALWAYS, "Order %s from %s (%s) refused: %s.\n", orderName().c_str(), host.c_str(),
             stream->getIdentity().c_str(), why.c_str());
    return 1;
}

bool StepOrderInboundTransaction::readStep(uint32_t form) {
    Element* e = nullptr;
    // The order's own word goes back once the step is read: the command id is taken from it.
    const uint32_t word = stream->routeFlag();
    const bool peers = stream->routeFlagFromPeer();
    stream->setRouteFlag(form);
    // The step's machines are read into records of the order's own: the registered ones are
    // read and written by the daemon's other threads, and two orders may be read at once.
    stream->_decode_detached = true;
    const bool ok = Element::route_decode(*stream, e);
    stream->_decode_detached = false;
    if (peers)
        stream->setPeerRouteFlag(word);
    else
        stream->setRouteFlag(word);
    if (!ok) return false;
    sent_ = dynamic_cast<Step*>(e);
    if (!sent_) {
        disposeUnlinked(e);
        return false;
    }
    sent_->get_ref(__PRETTY_FUNCTION__);
    return true;
}

bool StepOrderInboundTransaction::readBody(string& fields) {
    const int id = commandId();
    const int version = TransSettings::current().protocol_version;
    auto number = [this] {
        int v = 0;
        if (!stream->route(v)) return false;
        numbers_.push_back(v);
        return true;
    };
    stream->decode();
    bool ok = false;
    switch (id) {
    case 3:
        ok = stream->route(step_id_) && readStep(kJobStartForm);
        if (ok) fields = "step " + step_id_ + ", dispatched at " + string(sent_->dispatch_time);
        break;
    case 109: {
        // A local cluster's start of its share of a step whose job this daemon forwarded there:
        // the cluster's name and the ordered dispatch time precede the step.
        int when = 0;
        ok = stream->route(step_id_) && stream->route(text_) && stream->route(when);
        numbers_.push_back(when);
        ok = ok && readStep(kStepFormBase + 109);
        if (ok) fields = "step " + step_id_ + ", a scale-across start from cluster " + text_;
        break;
    }
    case 110: {
        // The main cluster's start of a step run across local clusters: the clusters that took a
        // share of it precede the step.
        Vector<string> clusters(0, 5);
        ok = stream->route(step_id_) && stream->route(clusters) && readStep(kStepFormBase + 110);
        for (int i = 0; ok && i < clusters.size(); ++i) machines_.push_back(clusters[i]);
        if (ok) {
            fields = "step " + step_id_ + ", a scale-across start on clusters";
            for (const string& c : machines_) fields += " " + c;
        }
        break;
    }
    case 4:
        ok = stream->route(step_id_) && number() && (version < 160 || (number() && number())) &&
             (version < 161 || number());
        if (ok) fields = "step " + step_id_ + ", flags " + string(numbers_[0]) + ", " + string(int(numbers_.size())) +
                         " integers";
        break;
    case 5:
    case 96:
        ok = stream->route(step_id_) && (id == 96 || number());
        if (ok) fields = "step " + step_id_ + (id == 5 ? ", priority " + string(numbers_[0]) : string());
        break;
    case 65:
        ok = stream->route(step_id_) && stream->route(text_);
        if (ok) fields = "step " + step_id_ + ", messages \"" + text_ + "\"";
        break;
    case 2:
        ok = readStringElement(*stream, step_id_) && readStringArray(*stream, machines_);
        if (ok) {
            fields = "step " + step_id_ + ", machines";
            for (const string& m : machines_) fields += " " + m;
        }
        break;
    case 95:
    case 133:
        ok = stream->route(step_id_) && stream->route(text_) && number();
        if (ok && id == 95) fields = "step " + step_id_ + ", preempted by \"" + text_ + "\", code " + string(numbers_[0]);
        if (ok && id == 133) {
            ok = numbers_[0] >= 0 && numbers_[0] <= 3;
            fields = "step " + step_id_ + ", by " + text_ + ", kind " + string(numbers_[0]);
        }
        break;
    default: break;
    }
    // Nothing may follow the body in its record.
    int extra = 0;
    return ok && !stream->route(extra);
}

void StepOrderInboundTransaction::change() {
    Schedd* daemon = Schedd::theSchedd;
    if (!daemon) return;
    bool held = false;
    switch (commandId()) {
    case 3: held = daemon->jobStart(step_id_, *sent_); break;
    case 4: held = daemon->jobFlags(step_id_, numbers_); break;
    case 5: held = daemon->jobPrio(step_id_, numbers_[0]); break;
    case 65: held = daemon->jobNotRun(step_id_, text_); break;
    case 2: held = daemon->machineDown(step_id_, machines_); break;
    case 95: held = daemon->preemptJob(step_id_); break;
    case 96: held = daemon->resumeJob(step_id_); break;
    case 133: held = daemon->jobTerminate(step_id_, numbers_[0]); break;
    case 109: held = daemon->scaleAcrossJobStart(step_id_, text_, numbers_[0], *sent_); break;
    case 110: held = daemon->scaleAcrossMainStart(step_id_, sent_->dispatch_time, machines_); break;
    default: break;
    }
    if (!held && (commandId() == 3 || commandId() == 109 || commandId() == 110)) answer_ = 0;
}
