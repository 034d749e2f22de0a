/*
 * Carries a job from the job-queue daemon of one cluster to that of another, with both ends of the
 * exchange in one place. A decoded move request goes to the daemon's moveJob. The outbound
 * transfer writes a copy of the job and then waits for a reply, while its inbound counterpart
 * checks the sending machine against the cluster stanzas, submits the job here and answers with a
 * code and the new number. The sender passes that outcome to transferAnswered. A last transaction
 * releases the move of a job. Records and jobs are reference counted, so each transaction gives
 * back what it holds.
 */
#include "peers/schedd/JobTransfer.h"

#include "config/GnConfig.h"
#include "config/GnMCluster.h"
#include "job/Job.h"
#include "log/dprintf.h"
#include "model/Element.h"
#include "peers/schedd/Schedd.h"
#include "stream/GnStream.h"
#include "trans/CommandSenders.h"
#include "trans/GnHoldParms.h"
#include "trans/GnMoveJobParms.h"
#include "trans/Machine.h"
#include "trans/PrivateCommands.h"
#include "trans/RequestReply.h"
#include "trans/SubmitJobRequest.h"

namespace {

bool listed(const Vector<string>& names, const string& name) {
    for (int i = 0; i < names.size(); ++i)
        if (names[i] == name) return true;
    return false;
}

// Compares the names first, then the Machine objects, so a list entry spelled otherwise still
// matches when the lookup leads to the same object.
bool sameMachine(const string& a, Machine* m) {
    if (!m) return false;
    if (a == m->name()) return true;
    Machine* other = Machine::find_machine(a.c_str(), 0);
    return other == m;
}

}  // namespace

// ---------------------------------------------------------------------------------------------

ScheddMoveJobInboundTransaction::~ScheddMoveJobInboundTransaction() {
    // record_ is still null when readBody never ran.
    if (record_) record_->rel_ref(__PRETTY_FUNCTION__);
}

bool ScheddMoveJobInboundTransaction::readBody(string& fields) {
    stream->decode();
    record_ = new GnMoveJobParms(0);
    record_->get_ref(__PRETTY_FUNCTION__);
    // Decoded into the record itself: a body of another kind does not decode.
    Element* e = record_;
    // The decoder gets the pointer by reference, so a result that is no longer record_ counts as a
    // failure too.
    if (!Element::route_decode(*stream, e) || e != record_) return false;
    fields = "job " + record_->job_id + " to cluster " + record_->cluster_name;
    return true;
}

void ScheddMoveJobInboundTransaction::taken() {
    // The destructor drops this transaction's reference afterwards: the daemon needs one of its
    // own to keep the record longer.
    if (record_ && Schedd::theSchedd) Schedd::theSchedd->moveJob(record_);
}

// ---------------------------------------------------------------------------------------------

bool TransferJobInboundTransaction::senderMayTransfer(Machine* from, const string& user, const string& self,
                                                      string& why) {
    if (!CommandSenders::daemonUser(user, why)) return false;
    // Must precede the stanza checks, whose refusal texts take the name of `from`.
    if (!from) {
        why = "the connection has no machine";
        return false;
    }
    std::vector<GnConfig*> clusters = GnConfig::stanzas(GN_STANZA_CLUSTER);
    const GnMCluster* sending = nullptr;
    const GnMCluster* receiving = nullptr;
    for (GnConfig* s : clusters) {
        auto* c = dynamic_cast<GnMCluster*>(s);
        if (!c) continue;
        // The first cluster that matches counts, in stanza order, for each role separately. With
        // the sender in A's outbound list and this daemon in B's inbound list the transfer passes;
        // with both in A's lists, sending equals receiving and it is refused.
        for (int i = 0; !sending && i < c->outbound_schedds.size(); ++i)
            if (sameMachine(c->outbound_schedds[i], from)) sending = c;
        if (!receiving && listed(c->inbound_schedds, self)) receiving = c;
    }
    bool ok = sending && receiving && sending != receiving;
    if (!sending)
        why = from->name() + " is on no cluster's outbound_schedd_list";
    else if (!receiving)
        why = self + " is on no cluster's inbound_schedd_list";
    else if (!ok)
        why = from->name() + " belongs to this daemon's own cluster";
    // `sending` and `receiving` point into these stanzas, so the release comes after their last
    // use. A return from inside the loop would skip it.
    for (GnConfig* s : clusters) s->rel_ref(__PRETTY_FUNCTION__);
    return ok;
}

void TransferJobInboundTransaction::do_command() {
    Schedd* daemon = Schedd::theSchedd;
    if (!daemon) {
        status = 0;
        return;
    }
    const char* from = machine ? machine->name().c_str() : "?";
    string why;
    if (!senderMayTransfer(machine, stream->userName(), daemon->machineName(), why)) {
        dprintfx(D_ALWAYS, "TransferJob from %s (%s) refused: %s.\n", from, stream->getIdentity().c_str(), why.c_str());
        // Nothing of the body is taken; the sender is told why once it has written it.
        if (!SubmitJobRequest::drainRecord(*stream, NetStream::kDefaultMaxRecord)) {
            status = 0;
            return;
        }
        status = SubmitJobRequest::writeReply(*stream, SubmitJobRequest::NOT_SERVED, 0, string(),
                                              "jobs are not taken from " + string(from) + ": " + why);
        return;
    }
    // The daemon's own record limit applies only once the sender has been accepted; a refused body
    // is drained under the default limit.
    stream->setMaxRecord(daemon->maxRecord());
    Element* e = nullptr;
    Job* job = nullptr;
    if (SubmitJobRequest::readJob(*stream, e, why)) {
        job = dynamic_cast<Job*>(e);
        if (!job) {
            why = "the request holds no job";
            auto* c = static_cast<Context*>(e);
            // Taking a reference and dropping it again disposes of an element nobody else holds.
            c->get_ref(__PRETTY_FUNCTION__);
            c->rel_ref(__PRETTY_FUNCTION__);
        }
    }
    if (!job) {
        dprintfx(D_ALWAYS, "TransferJob from %s refused: %s.\n", from, why.c_str());
        if (!SubmitJobRequest::drainRecord(*stream, NetStream::kDefaultMaxRecord)) {
            status = 0;
            return;
        }
        status = SubmitJobRequest::writeReply(*stream, SubmitJobRequest::BAD_JOB, 0, string(), why);
        return;
    }
    job->get_ref(__PRETTY_FUNCTION__);
    // Copied before submit, after which job->id() gives the id the job has here; the log line
    // needs both.
    const string old_id = job->id();
    const string owner = job->uname;
    // A job that names no submitting host is submitted as coming from the sending machine.
    const string submit_host = job->submitHost.empty() ? string(from) : job->submitHost;
    int number = 0;
    string message;
    const int code = daemon->submit(*job, owner, submit_host, number, message);
    if (code == SubmitJobRequest::OK)
        dprintfx(D_ALWAYS, "Job %s of %s moved here from %s as %s.\n", old_id.c_str(), owner.c_str(), from,
                 job->id().c_str());
    else
        dprintfx(D_ALWAYS, "Job %s moved from %s not queued: %s.\n", old_id.c_str(), from, message.c_str());
    status = SubmitJobRequest::writeReply(*stream, code, number, daemon->machineName(), message);
    // Comes last, since the log line above still reads the job.
    job->rel_ref(__PRETTY_FUNCTION__);
}

// ---------------------------------------------------------------------------------------------

TransferJobOutboundTransaction::TransferJobOutboundTransaction(Job* copy, const string& job_id, GnMoveJobParms* record)
    : OutboundTransAction(PRIVATE_TRANSFER_JOB, GN_STREAM_SOCKET), copy_(copy), job_id_(job_id), record_(record) {
    // Only the record gets a new reference. The copy is taken over with the caller's, which the
    // destructor releases, so the caller must not release it as well.
    if (record_) record_->get_ref(__PRETTY_FUNCTION__);
}

TransferJobOutboundTransaction::~TransferJobOutboundTransaction() {
    if (copy_) copy_->rel_ref(__PRETTY_FUNCTION__);
    if (record_) record_->rel_ref(__PRETTY_FUNCTION__);
}

void TransferJobOutboundTransaction::do_command() {
    const char* to = machine() ? machine()->name().c_str() : "?";
    stream->encode();
    // The whole job is written before any reply is read, which is why the receiver drains a
    // refused body before it answers.
    status = SubmitJobRequest::writeJob(*stream, *copy_);
    if (!status) {
        dprintfx(D_ALWAYS, "TransferJob of %s cannot be sent to %s.\n", job_id_.c_str(), to);
        return;
    }
    int code = 0, number = 0;
    string host, message;
    status = SubmitJobRequest::readReply(*stream, code, number, host, message);
    if (!status) {
        dprintfx(D_ALWAYS, "TransferJob of %s: no answer from %s.\n", job_id_.c_str(), to);
        return;
    }
    // Set for a refusal as well as for an acceptance: any answer that could be read settles the
    // transfer, and reInit then reports nothing more.
    answered_ = true;
    // Host "nodeb" and number 17 give the id "nodeb.17". The refusals in the inbound do_command
    // send an empty host and number 0, so the id means something only after the code has been
    // looked at.
    if (Schedd::theSchedd)
        Schedd::theSchedd->transferAnswered(job_id_, record_, code, host + "." + string(number), message, to);
}

// Failure counts 1 and 2 return 1 without a report. From 3 on the result is 0, and a transfer
// still unanswered is reported as NOT_DELIVERED with an empty id.
int TransferJobOutboundTransaction::reInit(int failures) {
    if (failures < 3) return 1;
    if (!answered_ && Schedd::theSchedd)
        Schedd::theSchedd->transferAnswered(job_id_, record_, SubmitJobRequest::NOT_DELIVERED, string(),
                                            "the job-queue daemon of the target cluster cannot be reached",
                                            machine() ? machine()->name().c_str() : "?");
    return 0;
}

// ---------------------------------------------------------------------------------------------

ReleaseMoveOutboundTransaction::ReleaseMoveOutboundTransaction(const string& job_id)
    : OutboundTransAction(40, GN_STREAM_SOCKET), job_id_(job_id) {}

void ReleaseMoveOutboundTransaction::do_command() {
    // On the heap: the release of its last reference deletes the record.
    auto* p = new GnHoldParms(0);
    p->get_ref(__PRETTY_FUNCTION__);
    p->hold_type = GN_HOLD_RELEASE_MOVE;
    p->origin = 2;
    p->jobList.insert(job_id_);
    stream->encode();
    status = p->route(*stream) && stream->endofrecord(TRUE);
    p->rel_ref(__PRETTY_FUNCTION__);
    if (!status) {
        dprintfx(D_ALWAYS, "The release of the move of job %s cannot be sent.\n", job_id_.c_str());
        return;
    }
    int code = 0;
    Vector<string> messages(0, 5);
    stream->decode();
    // The reply's code is only logged: status tells whether an answer was read, not whether the
    // release was granted.
    status = stream->skiprecord() && RequestReply::read(*stream, code, messages);
    if (status) dprintfx(D_ALWAYS, "The release of the move of job %s was answered %d.\n", job_id_.c_str(), code);
}
