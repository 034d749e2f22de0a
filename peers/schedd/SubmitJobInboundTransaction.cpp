#include "peers/schedd/SubmitJobInboundTransaction.h"

#include "job/Job.h"
#include "log/dprintf.h"
#include "peers/schedd/Schedd.h"
#include "stream/GnStream.h"
#include "trans/Machine.h"
#include "trans/SubmitJobRequest.h"

void SubmitJobInboundTransaction::do_command() {
    Schedd* daemon = Schedd::theSchedd;
    if (!daemon) {
        status = 0;
        return;
    }
    const char* who = stream->getIdentity().c_str();
    stream->setMaxRecord(daemon->maxRecord());
    Element* e = nullptr;
    string why;
    Job* job = nullptr;
    if (!SubmitJobRequest::readJob(*stream, e, why)) {
        // A job refused for its size (its step count, the memory it would make) says so.
        if (!stream->decodeRefusal().empty()) why = stream->decodeRefusal();
    } else {
        job = dynamic_cast<Job*>(e);
        if (!job) {
            // A job type code made into something that is no job: a program's allocator gone wrong.
            why = "the request holds no job";
            auto* c = static_cast<Context*>(e);
            c->get_ref(__PRETTY_FUNCTION__);
            c->rel_ref(__PRETTY_FUNCTION__);
        }
    }
    if (!job) {
        dprintfx(D_ALWAYS, "Submission from %s refused: %s.\n", who, why.c_str());
        // The peer may still be writing the record; it gets the answer once it is read.
        if (!SubmitJobRequest::drainRecord(*stream, NetStream::kDefaultMaxRecord)) {
            status = 0;
            return;
        }
        status = SubmitJobRequest::writeReply(*stream, SubmitJobRequest::BAD_JOB, 0, string(), why);
        return;
    }
    job->get_ref(__PRETTY_FUNCTION__);
    // Over the Unix socket the peer is on this machine.
    const bool local = context == &daemon->unixListenInfo();
    string submit_host = local || !machine ? daemon->machineName() : machine->name();
    int number = 0;
    string message;
    int code = daemon->submit(*job, stream->userName(), submit_host, number, message);
    if (code == SubmitJobRequest::OK)
        dprintfx(D_ALWAYS, "Job %s queued: %d steps, owner %s, from %s.\n", job->id().c_str(), job->stepCount(),
                 job->uname.c_str(), who);
    else
        dprintfx(D_ALWAYS, "Job from %s not queued: %s.\n", who, message.c_str());
    status = SubmitJobRequest::writeReply(*stream, code, number, daemon->machineName(), message);
    job->rel_ref(__PRETTY_FUNCTION__);
}
