/*
 * Removes this daemon's copy of a job named by the central manager. readBody stores the
 * identifier, change performs the removal and keeps its outcome in removed, and answer reports
 * that outcome, so the three depend on running in this order.
 */
#include "peers/schedd/RemoveDuplicateRemoteJobInboundTransaction.h"

#include "job/Job.h"
#include "job/Step.h"
#include "log/dprintf.h"
#include "peers/schedd/Schedd.h"
#include "stream/GnStream.h"

bool RemoveDuplicateRemoteJobInboundTransaction::readBody(string& fields) {
    stream->decode();
    if (!stream->route(job_id)) return false;
    fields = "job " + job_id;
    return true;
}

void RemoveDuplicateRemoteJobInboundTransaction::change() {
    removed = Schedd::theSchedd && Schedd::theSchedd->removeDuplicateJob(job_id);
}

bool Schedd::removeDuplicateJob(const string& job_id) {
    QueueHold hold(*this);
    Job* job = nullptr;
    // jobs_ is keyed by number while the order carries an identifier, hence the walk through all
    // entries.
    for (auto& [number, j] : jobs_)
        if (j->id() == job_id) job = j;
    if (!job || !spool_) {
        dprintfx(D_ALWAYS, "RemoveDuplicateRemoteJob for job %s: no such job is queued here.\n", job_id.c_str());
        return false;
    }
    const int number = job->number;
    Due due;
    due.job_id = job_id;
    due.change = JobSpool::prepareRemove(number);
    // The spool's part of the removal is queued in due_ with the job id, while the tables in
    // memory are changed at once.
    due_.push_back(std::move(due));
    // progress_ is keyed by step identifier, so its entries must go while the job and its steps
    // can still be read.
    for (Step* s : JobSpool::stepsOf(*job)) progress_.erase(s->id().str());
    waiting_.erase(number);
    jobs_.erase(number);
    dprintfx(D_ALWAYS, "Job %s: the central manager holds another copy; it leaves the queue.\n", job_id.c_str());
    // Gives up the queue's reference last; job must not be used after this.
    job->rel_ref(__PRETTY_FUNCTION__);
    return true;
}
