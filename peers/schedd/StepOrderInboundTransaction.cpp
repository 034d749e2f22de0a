#include "peers/schedd/StepOrderInboundTransaction.h"

#include "job/Step.h"
#include "log/dprintf.h"
#include "model/Element.h"
#include "model/ElementArray.h"
#include "model/ListStream.h"
#include "peers/schedd/Schedd.h"
#include "stream/GnStream.h"
#include "trans/TransSettings.h"
#include "util/Vector.h"

namespace {

// The route flag of the step's stream form in a JobStart.
constexpr uint32_t kJobStartForm = 0x32000003;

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
    case 3: {
        ok = stream->route(step_id_) != 0;
        Element* e = nullptr;
        // The order's own word goes back once the step is read: the command id is taken from it.
        const uint32_t word = stream->routeFlag();
        const bool peers = stream->routeFlagFromPeer();
        stream->setRouteFlag(kJobStartForm);
        ok = ok && Element::route_decode(*stream, e);
        if (peers)
            stream->setPeerRouteFlag(word);
        else
            stream->setRouteFlag(word);
        if (ok) {
            sent_ = dynamic_cast<Step*>(e);
            if (sent_)
                sent_->get_ref(__PRETTY_FUNCTION__);
            else
                disposeUnlinked(e);
            ok = sent_ != nullptr;
        }
        if (ok) fields = "step " + step_id_ + ", dispatched at " + string(sent_->dispatch_time);
        break;
    }
    case 109:
    case 110:
        // Refused unread past the step's identifier: the rest of the record is skipped.
        if (!stream->route(step_id_) || !stream->skiprecord()) return false;
        fields = "step " + step_id_ + ", a scale-across start, which this daemon does not serve";
        return true;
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
    default: break;
    }
    if ((!held && commandId() == 3) || commandId() == 109 || commandId() == 110) answer_ = 0;
}
