#include "peers/schedd/JobNewOutboundTransaction.h"

#include "job/Job.h"
#include "log/dprintf.h"
#include "model/Element.h"
#include "peers/schedd/Schedd.h"
#include "stream/GnStream.h"
#include "trans/MachineQueue.h"

JobNewOutboundTransaction::JobNewOutboundTransaction(Job* job) : OutboundTransAction(7, GN_STREAM_SOCKET), job_(job) {
    job_->get_ref(__PRETTY_FUNCTION__);
}

JobNewOutboundTransaction::~JobNewOutboundTransaction() { job_->rel_ref(__PRETTY_FUNCTION__); }

void JobNewOutboundTransaction::do_command() {
    const char* cm = queue() ? queue()->host().c_str() : "?";
    // The job's orders change its steps under the queue's lock while this lane writes: a copy
    // taken under that lock is sent (an attempt again after a lost answer may meet a start
    // order the first one brought).
    Schedd* daemon = Schedd::theSchedd;
    Job* copy = daemon ? daemon->copyOfJob(*job_) : nullptr;
    ElementInt end(-1);
    stream->encode();
    status = copy && copy->route(*stream) && end.route(*stream) && stream->endofrecord(TRUE);
    if (copy) copy->rel_ref(__PRETTY_FUNCTION__);
    if (!status) {
        dprintfx(D_ALWAYS, "JobNew for job %s cannot be sent to %s.\n", job_->id().c_str(), cm);
        return;
    }
    int ack = -1;
    stream->decode();
    status = stream->skiprecord() && stream->route(ack);
    if (!status) {
        dprintfx(D_ALWAYS, "JobNew for job %s: no answer from %s.\n", job_->id().c_str(), cm);
        return;
    }
    dprintfx(D_ALWAYS, "JobNew for job %s acknowledged by %s (%d).\n", job_->id().c_str(), cm, ack);
}

int JobNewOutboundTransaction::reInit(int failures) {
    dprintfx(D_ALWAYS, "JobNew for job %s failed %d times; it is sent again.\n", job_->id().c_str(), failures);
    return 1;
}
