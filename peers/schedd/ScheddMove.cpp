// Schedd: the move of a job to another cluster (peers/schedd/JobTransfer.h).

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "config/GnConfig.h"
#include "config/GnMCluster.h"
#include "job/Job.h"
#include "job/Step.h"
#include "log/dprintf.h"
#include "peers/schedd/JobTransfer.h"
#include "peers/schedd/Schedd.h"
#include "trans/GnMoveJobParms.h"
#include "trans/GnNetProcess.h"
#include "trans/Machine.h"
#include "trans/MachineQueue.h"
#include "trans/SubmitJobRequest.h"

namespace {

constexpr int kMoveJob = 143;
const char kProgram[] = "gnmovejob";

// Only a step in one of these states may move; a pending, starting or running step has a dispatch
// here that the move would leave behind.
bool waits(int state) { return state == Step::IDLE || state == Step::HOLD || state == Step::NOTQUEUED; }

// The first inbound job-queue daemon of the cluster's stanza; empty when it names none.
string inboundDaemon(const string& cluster) {
    // A missing stanza, one of another type and one with an empty list all give the empty string.
    // The host name is copied before the stanza's reference is given back, because `c` points into
    // the same object.
    GnConfig* s = GnConfig::find_stanza(cluster, GN_STANZA_CLUSTER);
    auto* c = dynamic_cast<GnMCluster*>(s);
    string host = c && c->inbound_schedds.size() > 0 ? c->inbound_schedds[0] : string();
    if (s) s->rel_ref(__PRETTY_FUNCTION__);
    return host;
}

}  // namespace

void Schedd::moveJob(GnMoveJobParms* record) {
    const string job_id = record->job_id;
    string refusal;
    // Stays set past the locked block only when this call has both marked the job as transferring
    // and taken a reference to it. The other branches reset it to null, so that the refusal path
    // below does not undo another order's mark.
    Job* job = nullptr;
    {
        QueueHold hold(*this);
        for (auto& [number, j] : jobs_)
            if (j->id() == job_id) job = j;
        if (!job) {
            refusal = "the job is not queued on " + machineName();
        } else if (transferring_.count(job_id.str())) {
            refusal = "the job is being moved already";
            job = nullptr;
        } else {
            // One step that does not wait refuses the whole job: with one step idle and one
            // running, nothing moves.
            for (Step* s : JobSpool::stepsOf(*job))
                if (!waits(s->state_code)) refusal = "step " + s->id() + " does not wait";
            if (refusal.empty()) {
                // The mark and the reference are taken under the same hold as the checks. The mark
                // turns away a second move order, and the reference keeps the job alive once the
                // lock is released, even if the job leaves the queue.
                transferring_.insert(job_id.str());
                job->get_ref(__PRETTY_FUNCTION__);
            } else {
                job = nullptr;
            }
        }
    }
    // The cluster is looked up after the job is marked and outside the hold, so a cluster without
    // a daemon has to undo the mark and the reference below.
    const string target = refusal.empty() ? inboundDaemon(record->cluster_name) : string();
    if (refusal.empty() && target.empty()) refusal = "the cluster " + record->cluster_name + " names no inbound job-queue daemon";
    if (!refusal.empty()) {
        if (job) {
            {
                QueueHold hold(*this);
                transferring_.erase(job_id.str());
            }
            job->rel_ref(__PRETTY_FUNCTION__);
        }
        refuseMove(job_id, record, refusal);
        return;
    }
    const std::vector<int> hold = controls().numbers("transfer");
    if (!hold.empty() && hold[0] > 0) {
        // On the order's own thread, which nothing else waits for.
        dprintfx(D_ALWAYS, "The move of job %s is held %d ms (test control).\n", job_id.c_str(), hold[0]);
        std::this_thread::sleep_for(std::chrono::milliseconds(hold[0]));
    }
    dprintfx(D_ALWAYS, "Job %s is handed to %s of cluster %s.\n", job_id.c_str(), target.c_str(),
             record->cluster_name.c_str());
    Machine* m = Machine::get_machine(target.c_str());
    // On this path the mark and the job's reference are still in place when the method returns;
    // transferAnswered erases the mark when the outcome is known.
    m->scheddQueue()->enqueue(new TransferJobOutboundTransaction(job, job_id, record), m);
    m->rel_ref(__PRETTY_FUNCTION__);
}

void Schedd::refuseMove(const string& job_id, GnMoveJobParms* record, const string& why) {
    dprintfx(D_ALWAYS, "Job %s is not moved: %s.\n", job_id.c_str(), why.c_str());
    // A refusal goes two ways: this transaction releases the move, and the text below goes to the
    // command that asked, with -1 where a completed move sends 0.
    send(new ReleaseMoveOutboundTransaction(job_id));
    const string text = string(kProgram) + ": Job " + job_id + " cannot be moved to cluster " + record->cluster_name +
                        ": " + why + ".\n";
    GnNetProcess::sendCmdReturnData(record->remoteCmdParms(), 2, 1, kMoveJob, -1, text);
}

void Schedd::transferAnswered(const string& job_id, GnMoveJobParms* record, int code, const string& new_id,
                              const string& message, const char* target) {
    if (code != SubmitJobRequest::OK) {
        {
            QueueHold hold(*this);
            // The mark goes first, so the job can be ordered to move again after the refusal.
            transferring_.erase(job_id.str());
        }
        refuseMove(job_id, record, string(target) + " refused it: " + message);
        return;
    }
    {
        QueueHold hold(*this);
        transferring_.erase(job_id.str());
        // The job is looked up again by its identifier under the new hold. If it has left the
        // queue meanwhile, nothing is changed here, but the command is still told of the move.
        Job* job = nullptr;
        for (auto& [number, j] : jobs_)
            if (j->id() == job_id) job = j;
        if (job) {
            // The steps are reported removed here; the job leaves the queue and the spool.
            for (Step* s : JobSpool::stepsOf(*job)) {
                setState(*s, Step::REMOVED);
                queueReport(8, s->id(), s->dispatch_time, 0, string());
            }
            // With every step now REMOVED, keep drops the job from the queue, prepares the removal
            // of its spool file and releases the queue's reference. The loop over the steps
            // therefore has to come first.
            keep(*job);
        }
    }
    dprintfx(D_ALWAYS, "Job %s was moved to cluster %s as job %s.\n", job_id.c_str(), record->cluster_name.c_str(),
             new_id.c_str());
    const string text = string(kProgram) + ": Job " + job_id + " has been moved to cluster " + record->cluster_name +
                        " as job " + new_id + ".\n";
    GnNetProcess::sendCmdReturnData(record->remoteCmdParms(), 2, 1, kMoveJob, 0, text);
}
