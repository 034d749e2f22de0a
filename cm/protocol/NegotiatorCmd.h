#ifndef GANTREL_CM_NEGOTIATORCMD_H
#define GANTREL_CM_NEGOTIATORCMD_H

// The transactions of the daemons around the central manager's inbound command table
// (cm/core/NegotiatorCommands.h): the base of every request from a job-queue daemon, the master
// daemon's notice of the daemons that run on its machine, and the up-notice to that master.
//
// Every connection reaches these classes through CommandDriver<CMD>::run, the driver the
// command table holds for its id (lib/trans/CommandDriver.h): one transaction per request,
// counted on the peer machine, run until it wants no more executions and released.

#include "cm/model/cmJob.h"
#include "trans/InboundTransAction.h"
#include "trans/OutboundTransAction.h"
#include "util/Vector.h"

// A request relayed from the main cluster of a scale-across set (a job-state report 174 to 179,
// or the job-queue daemon reset 180): the relaying central manager is up, so the thread that
// marks the main cluster up is started when its up bit is clear. The handlers call it once the
// request has passed its sender check (fromMainClusterCm). Nothing without a main cluster. The sending machine itself is not marked. `label` names the caller for the cluster
// record's reference.
void noteRelayFromMainCluster(const char* label);

// Whether a connection from `peer` authenticated as `user` is a daemon (root or the daemon
// account) of a central-manager host of the main cluster of the scale-across set this cluster
// belongs to: the only sender of the relayed requests (174 to 180). False with the reason
// otherwise, also when this cluster has no main cluster.
bool fromMainClusterCm(Machine* peer, const string& user, string& why);

// InboundScheddTransAction: the base of the requests from job-queue daemons. Before the
// request runs, its start log marks the sending job-queue daemon heard from and connected
// (cmMachine::schedd_up, which resets a daemon whose state is 0), unless the daemon is fenced;
// a relayed id (174 to 179) marks nothing on its sender (its handler notes the main cluster).
// Whatever the request did, its end asks for a dispatch cycle when there is work
// (cm::tapNegotiatorThread).
class InboundScheddTransAction : public InboundTransAction {
public:
    InboundScheddTransAction(GnStream& s, Machine* m);
    // Taps the dispatch thread, then frees the received-jobs vector's storage; the jobs
    // themselves are on the new-jobs list or given up by then.
    ~InboundScheddTransAction() override;

    // The library's start log, then the marks above. A request without its peer machine
    // cannot happen (the listener refuses unknown hosts first) and stops the process.
    void log_trans_start() override;

    // The jobs of a JobNew, or with `recurring` of a RecurringJobArrived: decoded into
    // received_jobs (cm::receive_steps with the peer machine; the result is the status). A
    // failed decoding gives every job up and answers nothing. Otherwise, with the daemon up
    // (read once under the machine's lock): a recurring job's steps are bound to the current
    // occurrence of their reservation, whose occurrence id is answered first (-1 for none),
    // and the jobs go onto the new-jobs list, which owns their references from then on; with
    // the external scheduler the new-jobs list is taken into the queues at once. Then the
    // answer 1 ends the record. With the daemon not up the jobs are deleted after the answer.
    virtual void receive_steps(bool recurring);

    Vector<cmJob*> received_jobs;  // the jobs one request carries

protected:
    // Called with the decoded jobs before they are handed over: the last moment at which the
    // request may read them, since the dispatch thread may free them from then on.
    virtual void jobs_received() {}
};

// SendCMDaemonsRunsHereInboundTransaction (169): the master daemon tells whether an execution
// daemon and a job-queue daemon run on its machine, as two integers. A value that cannot be
// read is taken as -1 (logged); the status is the second read's result. Each value that
// differs from the sending machine's is stored there with its change bit (25087
// startd_runs_here, 25074 schedd_runs_here), under the machine's lock. No answer. Runs under
// the process-wide control.
class SendCMDaemonsRunsHereInboundTransaction : public InboundTransAction {
public:
    SendCMDaemonsRunsHereInboundTransaction(GnStream& s, Machine* m) : InboundTransAction(s, m) {}
    void do_command() override;
};

// DumplogsInboundTransaction (170): a master relays the administrator's gnctl dumplogs (or an
// administrator sends it): the central manager writes the log lines it keeps in memory
// (NEGOTIATOR_LOG_BUFFER bytes of them) to its log file. Empty body, no answer. Runs without
// the process-wide control: the dump takes the log's own lock only.
class DumplogsInboundTransaction : public InboundTransAction {
public:
    DumplogsInboundTransaction(GnStream& s, Machine* m) : InboundTransAction(s, m) {}
    void set_thread_control() override;
    void do_command() override;
};

// CMnotifyTxOut (67): the up-notice to the master daemon of this machine, an empty record. It
// runs on its queue's thread without the process-wide control; a failed attempt is tried
// again after the queue's retry delay (the base's reInit).
class CMnotifyTxOut : public OutboundTransAction {
public:
    enum { COMMAND = 67 };
    CMnotifyTxOut() : OutboundTransAction(COMMAND, GN_STREAM_SOCKET) {}
    void set_thread_control() override;
    void do_command() override;
};

#endif
