#ifndef GANTREL_PEERS_SCHEDD_JOBTRANSFER_H
#define GANTREL_PEERS_SCHEDD_JOBTRANSFER_H

// The move of a job to another cluster, as the stand-in job-queue daemon carries it out.
//
// MoveJob (143), the central manager's move order: the move request's GnMoveJobParms. Answered
// 1 once read; the move follows (Schedd::moveJob).
//
// TransferJob (PRIVATE_TRANSFER_JOB), this daemon to the first inbound job-queue daemon of the
// target cluster's stanza: the job in the submission's form (SubmitJobRequest::writeJob), with
// its owner. The receiver takes it only from a daemon identity (root or the daemon account) on
// a machine of a cluster stanza's outbound_schedd_list, while its own machine is on the
// inbound_schedd_list of another cluster stanza (any other sender is answered NOT_SERVED with
// the reason, its body read and dropped); it queues the job as a submission of its own that
// keeps the owner and the submitting host, and answers as a submission is answered
// (SubmitJobRequest::writeReply). A job that cannot be delivered after three attempts is
// answered as refused, with the reason.
//
// The release of the move mark, this daemon to its central manager: the hold request (40) of
// type 3 with origin 2 for the job, after which the central manager queues the job's steps again.

#include "peers/common/CmOrderInboundTransaction.h"
#include "trans/InboundTransAction.h"
#include "trans/OutboundTransAction.h"
#include "util/string.h"

class GnMoveJobParms;
class Job;

class ScheddMoveJobInboundTransaction : public CmOrderInboundTransaction {
public:
    ScheddMoveJobInboundTransaction(GnStream& s, Machine* m) : CmOrderInboundTransaction(s, m) {}
    ~ScheddMoveJobInboundTransaction() override;

protected:
    bool readBody(string& fields) override;
    bool answer() override { return answerInteger(1); }
    void taken() override;

private:
    GnMoveJobParms* record_ = nullptr;  // one reference
};

class TransferJobInboundTransaction : public InboundTransAction {
public:
    TransferJobInboundTransaction(GnStream& s, Machine* m) : InboundTransAction(s, m) {}
    void set_thread_control() override {}
    void do_command() override;

    // Whether `sender` (a daemon identity of machine `from`) may hand this daemon's machine
    // `self` a job; false with the reason.
    static bool senderMayTransfer(Machine* from, const string& user, const string& self, string& why);
};

class TransferJobOutboundTransaction : public OutboundTransAction {
public:
    // Takes over the copy of the job and a reference on the record.
    TransferJobOutboundTransaction(Job* copy, const string& job_id, GnMoveJobParms* record);
    ~TransferJobOutboundTransaction() override;
    void do_command() override;
    int reInit(int failures) override;

private:
    Job* copy_;
    string job_id_;
    GnMoveJobParms* record_;
    bool answered_ = false;
};

class ReleaseMoveOutboundTransaction : public OutboundTransAction {
public:
    explicit ReleaseMoveOutboundTransaction(const string& job_id);
    void do_command() override;

private:
    string job_id_;
};

#endif
