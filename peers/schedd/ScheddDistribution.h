#ifndef GANTREL_PEERS_SCHEDD_SCHEDDDISTRIBUTION_H
#define GANTREL_PEERS_SCHEDD_SCHEDDDISTRIBUTION_H

// The stand-in job-queue daemon as the forwarder of the main cluster's scale-across jobs.
//
// DistributeJob (173), from its central manager: the job id (string) and the cluster names (a
// string array element). Answered 0 once read; then the job goes, as a new job (JobNew, 7)
// whose first step is marked as that cluster's copy (step flag 0x2000), to the central manager
// of each listed peer cluster. A delivery that fails three more times is given up and reported
// to this daemon's central manager with DistributeFail (183): reason 1 (send again), or reason
// 2 (failure) once that job's forwarding to that cluster has been given up as often as the
// test control "forward_failures=N" says (N = 0, the default: never).
//
// Before its first copy to a cluster the daemon sends that cluster's central manager the
// relayed reset (RemoteScheddReset, 180), by which it takes this daemon for a job-queue daemon
// that is up; the central manager then asks for the daemon's jobs (SendAllJobs, 181) and
// enables its queue (182). The copies wait for the enable: a central manager deletes a new job
// that comes while it does not yet hold its daemon up, and the answer to 181 does not carry a
// job still on its way. When the reset cannot be sent the copies go at once (and fail, and are
// reported as above).
//
// SendJobMap (108), from the central manager of a cluster the daemon forwarded the job to:
// the cluster's name, the job id, then for the job map and the credential map a flag and, when
// set, the buffer. Answered 1; the two buffers are kept in memory per job and cluster.
//
// SendAllJobs (181) and the queue's enable (182) from a peer cluster's central manager: 181 is
// answered with the copy of each job forwarded to that cluster whose maps the cluster sent
// back (a job whose maps have not come is still on its way as a JobNew), each followed by its
// two buffers (an integer, non-zero when the buffer follows, then the buffer), then the end
// element; 182 is answered 1. Any other host is refused.
//
// A peer cluster's central manager that a copy came from takes this daemon for one of its own
// job-queue daemons and orders it as such (SendAllReservations 131, SendAllJobs 25,
// EnableNegotiatorQueue 118), with the exchanges it has with those. From the central manager of
// a cluster this daemon forwarded to, they are answered for that cluster: 25 as 181 without the
// map buffers, 118 as 182, 131 with no reservation (the peer's reservations read and dropped).
// Until they are answered the peer holds its later requests to this daemon (108) behind them.
//
// The clusters each job was forwarded to and the maps each sent back are kept in the spool, in
// the file "forwarded.<job number>" (replaced whole at each change; a file whose job has left
// the queue is removed at start), so that a daemon started again still answers 108 and 181 for
// its jobs. Once its central manager has enabled its queue after its start, and on RefetchJobs
// (116), it sends the relayed reset (180) to
// the central managers of those clusters, which fetch the copies again (181) and enable its
// queue (182); new copies for a cluster still wait for that enable. When its own central manager
// fetches its jobs (SendAllJobs, 25) the first step of such a job carries, as its arrived-cluster
// list (field 40120), the clusters whose maps the daemon holds.

#include <vector>

#include "peers/common/CmNoticeOutboundTransaction.h"
#include "peers/common/CmOrderInboundTransaction.h"
#include "trans/InboundTransAction.h"
#include "trans/OutboundTransAction.h"
#include "util/string.h"

class CommandTable;
class Job;
class Step;

class DistributeJobInboundTransaction : public CmOrderInboundTransaction {
public:
    DistributeJobInboundTransaction(GnStream& s, Machine* m) : CmOrderInboundTransaction(s, m) {}

protected:
    bool readBody(string& fields) override;
    bool answer() override { return answerInteger(0); }
    void taken() override;

private:
    string job_id_;
    std::vector<string> clusters_;
};

// The copy of a job for one peer cluster's central manager (JobNew, 7). Owns the copy.
class ForwardJobOutboundTransaction : public OutboundTransAction {
public:
    ForwardJobOutboundTransaction(Job* copy, const string& cluster);
    ~ForwardJobOutboundTransaction() override;

    void do_command() override;
    int reInit(int failures) override;

private:
    Job* copy_;
    string cluster_;
    int retries_ = 0;
};

// The relayed reset (180) to a peer cluster's central manager: sent once, and when it cannot
// be, the copies held for that cluster go.
class PeerResetOutboundTransaction : public CmNoticeOutboundTransaction {
public:
    explicit PeerResetOutboundTransaction(const string& cluster)
        : CmNoticeOutboundTransaction(180, false),
          cluster_(cluster) {}

    int reInit(int failures) override;

private:
    string cluster_;
};

// DistributeFail (183) to this daemon's central manager.
class DistributeFailOutboundTransaction : public OutboundTransAction {
public:
    DistributeFailOutboundTransaction(const string& step_id, int reason, const string& cluster)
        : OutboundTransAction(183, GN_STREAM_SOCKET),
          step_id_(step_id),
          reason_(reason),
          cluster_(cluster) {}

    void do_command() override;
    int reInit(int) override { return 0; }

private:
    string step_id_;
    int reason_;
    string cluster_;
};

class SendJobMapInboundTransaction : public InboundTransAction {
public:
    SendJobMapInboundTransaction(GnStream& s, Machine* m) : InboundTransAction(s, m) {}
    void set_thread_control() override {}
    void do_command() override;
};

// The requests of a peer cluster's central manager (181, 182, and 25, 118, 131 when they come
// from one): taken only from a central manager of a peer cluster this daemon forwarded a job to.
class PeerCmInboundTransaction : public InboundTransAction {
public:
    PeerCmInboundTransaction(GnStream& s, Machine* m) : InboundTransAction(s, m) {}
    void set_thread_control() override {}
    int commandFilter() override;
    void do_command() override;

private:
    // The answer to 131.
    bool answerReservations();

    string cluster_;
};

void registerDistributionCommands(CommandTable& table);

// Makes the daemon's steps: a step that holds an arrived-cluster list writes it after its own
// fields (field 40120), as the central manager reads it.
Step* allocScheddStep();

#endif
