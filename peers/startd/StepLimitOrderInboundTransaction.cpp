#include "peers/startd/StepLimitOrderInboundTransaction.h"

#include "peers/startd/Startd.h"
#include "stream/GnStream.h"

bool StepLimitOrderInboundTransaction::readBody(string& fields) {
    if (Startd* daemon = Startd::theStartd) machine_name_ = daemon->machineOf(*stream);
    stream->decode();
    if (!stream->route(step_id_) || !stream->route(kind_)) return false;
    fields = "step " + step_id_ + ", kind " + string(kind_);
    return true;
}

bool StepLimitOrderInboundTransaction::answer() {
    Startd* daemon = Startd::theStartd;
    return answerInteger(daemon && daemon->runsStep(machine_name_, step_id_) ? 1 : 0);
}

void StepLimitOrderInboundTransaction::taken() {
    if (Startd* daemon = Startd::theStartd) daemon->stepLimit(machine_name_, step_id_, kind_);
}
