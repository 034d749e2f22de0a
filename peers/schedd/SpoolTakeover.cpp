/*
 * Reads the jobs of another daemon's spool, decides which may move, and asks the central manager
 * about each. load fills the job list and the dispatch records, handOut passes the jobs on, and
 * takeable checks them against those records. The transaction sends one job's request and gives
 * the answer to its callback; remove then deletes an accepted job by its old number.
 */
#include "peers/schedd/SpoolTakeover.h"

#include <sys/stat.h>

#include <utility>

#include "job/Job.h"
#include "job/Step.h"
#include "log/dprintf.h"
#include "peers/schedd/JobSpool.h"
#include "stream/GnStream.h"

namespace {

// A state not listed counts as active, so its job is left where it is.
bool waitsOrEnded(int state) {
    switch (state) {
    case Step::IDLE:
    case Step::HOLD:
    case Step::NOTQUEUED:
    case Step::COMPLETED:
    case Step::REMOVED:
    case Step::NOTRUN:
    case Step::CANCELED: return true;
    default: return false;
    }
}

}  // namespace

SpoolTakeover::SpoolTakeover(const string& machine, const string& directory) : machine_(machine), dir_(directory) {}

SpoolTakeover::~SpoolTakeover() {
    // Releases only jobs that were not handed out; handOut clears the map.
    for (auto& [number, job] : jobs_) job->rel_ref(__PRETTY_FUNCTION__);
}

bool SpoolTakeover::load(string& why) {
    struct stat st {};
    if (::stat(dir_.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        why = "the spool directory " + dir_ + " to take over does not exist";
        return false;
    }
    auto spool = std::make_unique<JobSpool>(dir_);
    if (!spool->open(why)) return false;
    ProgressMap progress;
    std::vector<Job*> loaded = spool->load(&progress);
    // Reading is done into locals, and the members are set together under the lock; a failure
    // above leaves them as they were.
    std::lock_guard<std::mutex> hold(lock_);
    for (Job* job : loaded) jobs_[job->number] = job;
    progress_ = std::move(progress);
    spool_ = std::move(spool);
    return true;
}

std::vector<std::pair<int, Job*>> SpoolTakeover::handOut() {
    std::lock_guard<std::mutex> hold(lock_);
    std::vector<std::pair<int, Job*>> out(jobs_.begin(), jobs_.end());
    jobs_.clear();
    return out;
}

bool SpoolTakeover::takeable(Job& job, string& why) {
    std::lock_guard<std::mutex> hold(lock_);
    for (Step* s : JobSpool::stepsOf(job)) {
        if (!waitsOrEnded(s->state_code)) {
            why = "its step " + s->id() + " is " + Step::stateName(s->state_code);
            return false;
        }
        // The state alone is not enough: an Idle step with a dispatch record still keeps the whole
        // job back.
        if (progress_.count(s->id().str())) {
            why = "the spool holds a dispatch of its step " + s->id();
            return false;
        }
    }
    return true;
}

bool SpoolTakeover::remove(int number, string& why) {
    std::lock_guard<std::mutex> hold(lock_);
    return spool_ && spool_->removeJob(number, why);
}

// ---------------------------------------------------------------------------------------------

MoveSpoolJobsOutboundTransaction::MoveSpoolJobsOutboundTransaction(Job* job, const string& old_machine,
                                                                   const string& new_machine,
                                                                   std::function<void(Job&, int)> answered)
    : OutboundTransAction(COMMAND, GN_STREAM_SOCKET),
      job_(job),
      job_id_(job->id()),
      old_machine_(old_machine),
      new_machine_(new_machine),
      answered_(std::move(answered)) {
    // The caller may drop its own reference right after constructing this.
    job_->get_ref(__PRETTY_FUNCTION__);
}

MoveSpoolJobsOutboundTransaction::~MoveSpoolJobsOutboundTransaction() { job_->rel_ref(__PRETTY_FUNCTION__); }

void MoveSpoolJobsOutboundTransaction::do_command() {
    stream->encode();
    status = stream->route(job_id_) && stream->route(old_machine_) && stream->route(new_machine_) &&
             stream->endofrecord(TRUE);
    int answer = 0;
    if (status) {
        stream->decode();
        status = stream->skiprecord() && stream->route(answer);
    }
    // A missing answer counts as a failure too, so the central manager may receive the same
    // request twice. The callback runs only after an answer was read.
    if (!status) {
        dprintfx(D_ALWAYS, "MoveSpoolJobs of job %s cannot be sent; it is sent again.\n", job_id_.c_str());
        return;
    }
    dprintfx(D_ALWAYS, "MoveSpoolJobs of job %s from %s to %s was answered %d.\n", job_id_.c_str(),
             old_machine_.c_str(), new_machine_.c_str(), answer);
    if (answered_) answered_(*job_, answer);
}
