// Schedd: the takeover of another job-queue daemon's spool (peers/schedd/SpoolTakeover.h).

#include <filesystem>
#include <memory>
#include <system_error>
#include <vector>

#include "job/Job.h"
#include "log/dprintf.h"
#include "peers/schedd/JobNewOutboundTransaction.h"
#include "peers/schedd/JobSpool.h"
#include "peers/schedd/Schedd.h"
#include "peers/schedd/SpoolTakeover.h"
#include "stream/GnSocket.h"
#include "trans/TransSettings.h"

namespace {

// The central manager's answers that leave the job where it is.
const char* refusal(int answer) {
    // Answers 1 and 2 do not come here: takenJobAnswered treats them as acceptance and asks for a
    // text only for the others.
    switch (answer) {
    case 3: return "this daemon's machine has no record there";
    case 4: return "the old daemon's machine has a record and is not fenced, or the job is not the old daemon's";
    case 5: return "this daemon's machine is fenced";
    default: return "the answer is none of MoveSpoolJobs";
    }
}

// Whether two paths name one directory, however they are written.
bool sameDirectory(const string& a, const string& b) {
    // The comparison of text settles equal spellings without touching the disk. With ec passed, a
    // path that cannot be examined gives false instead of an exception, so a missing directory is
    // left for SpoolTakeover::load to report.
    std::error_code ec;
    return a == b || std::filesystem::equivalent(a.c_str(), b.c_str(), ec);
}

}  // namespace

void Schedd::takeSpool(const string& machine, const string& directory) {
    // Nothing is opened yet; openTakenSpool does that. The path is made absolute here, so a later
    // change of working directory cannot redirect it.
    taken_ = std::make_unique<SpoolTakeover>(machine, absolutePath(directory));
}

bool Schedd::openTakenSpool() {
    const string& old = taken_->machine();
    const string& dir = taken_->directory();
    string why;
    // The tests run in order and the first that applies fills why; the spool is read only in the
    // last branch, after the cheaper refusals and the connection attempt have been passed.
    if (old.empty() || old == machineName()) {
        why = "a daemon takes over the spool of another machine's job-queue daemon, not " +
              (old.empty() ? string("an empty name") : old);
    } else if (spool_ && sameDirectory(dir, spool_->directory())) {
        why = dir + " is this daemon's own spool";
    } else if (GnSocket* live = GnSocket::connectTcp(old.c_str(), streamPort(),
                                                     TransSettings::current().connect_timeout_ms, nullptr)) {
        // Two daemons must never write one spool: the old one is taken over only once it is gone.
        delete live;
        why = "the job-queue daemon of " + old + " still answers on port " + string(streamPort());
    } else if (taken_->load(why)) {
        dprintfx(D_ALWAYS, "%s: the spool %s of %s is taken over; its jobs are reported to the central manager "
                           "once it enables the queue.\n",
                 myName(), dir.c_str(), old.c_str());
        return true;
    }
    dprintfx(D_ALWAYS, "%s: the spool %s of %s is not taken over: %s.\n", myName(), dir.c_str(), old.c_str(),
             why.c_str());
    return false;
}

void Schedd::moveTakenJobs() {
    // handOut empties the takeover's list, so a second call finds no jobs and sends nothing twice.
    for (auto& [number, job] : taken_->handOut()) {
        string why;
        if (!taken_->takeable(*job, why)) {
            dprintfx(D_ALWAYS, "Job %s stays in the spool of %s: %s.\n", job->id().c_str(), taken_->machine().c_str(),
                     why.c_str());
        } else {
            // The number in the old spool is kept by value, because adoptJob overwrites
            // job.number. A job stored there as 12 and adopted here as 40 must still be removed
            // there as 12.
            const int there = number;
            send(new MoveSpoolJobsOutboundTransaction(job, taken_->machine(), machineName(),
                                                      [this, there](Job& j, int answer) {
                                                          takenJobAnswered(there, j, answer);
                                                      }));
        }
        // This drops the reference that came from handOut. A job being moved lives on through the
        // transaction's own reference; one that stays is only released from memory, and its file
        // is untouched.
        job->rel_ref(__PRETTY_FUNCTION__);
    }
}

void Schedd::takenJobAnswered(int number, Job& job, int answer) {
    const char* id = job.id().c_str();
    const char* old = taken_->machine().c_str();
    // Runs when the central manager's answer has been read. Any answer but 1 or 2 leaves both
    // spools unchanged.
    if (answer != 1 && answer != 2) {
        dprintfx(D_ALWAYS, "Job %s stays in the spool of %s: the central manager refused it (%d: %s).\n", id, old,
                 answer, refusal(answer));
        return;
    }
    string why;
    // Only answer 2 asks for a JobNew, since with answer 1 the central manager already holds the
    // job.
    if (!adoptJob(job, answer == 2, why)) {
        dprintfx(D_ALWAYS, "Job %s of %s cannot be kept here: %s; it stays in the spool of %s.\n", id, old, why.c_str(),
                 old);
        return;
    }
    dprintfx(D_ALWAYS, "Job %s is taken over from %s as job number %d%s.\n", id, old, job.number,
             answer == 2 ? " (the central manager did not hold it: it is sent as a new job)" : "");
    // The removal comes last, after the job is on disk here: a stop between the two steps leaves
    // the job in both spools rather than in neither.
    if (!taken_->remove(number, why))
        dprintfx(D_ALWAYS, "Job %s taken over cannot leave the spool of %s: %s.\n", id, old, why.c_str());
}

bool Schedd::adoptJob(Job& job, bool tell, string& why) {
    JobSpool::Commit c;
    // Queued once it is on disk, as a submission is (submit).
    c.then = [this, &job, tell](JobSpool::Commit& done) {
        // A failed write of either change keeps the job out of the queue; adoptJob then returns
        // false with the reason.
        if (!done.errors[0].empty() || !done.errors[1].empty()) return;
        OutboundTransAction* job_new = nullptr;
        {
            std::lock_guard<std::mutex> g(queue_lock_);
            // This reference belongs to the entry in jobs_, as the caller's may be gone once the
            // answer is handled.
            job.get_ref(__PRETTY_FUNCTION__);
            jobs_[job.number] = &job;
            // stopping_ is looked at again, since the hold taken below has ended by the time the
            // files are written. Without an enabled queue the number goes to waiting_ instead of
            // being sent now.
            if (tell && enabled_ && !stopping_)
                job_new = new JobNewOutboundTransaction(&job);
            else if (tell && !stopping_)
                waiting_.insert(job.number);
        }
        // Sent after the queue's lock is released.
        if (job_new) send(job_new);
    };
    {
        QueueHold hold(*this);
        if (stopping_ || !spool_) {
            why = string(myName()) + " is stopping";
            return false;
        }
        const int n = spool_->reserveNumber(why);
        if (n == 0) return false;
        job.number = n;
        job.scheddHost = machineName();
        // The number is the first change and the job the second, matching the two errors checked
        // afterwards.
        c.changes.push_back(JobSpool::prepareNumber(n));
        c.changes.emplace_back();
        if (!spool_->prepareStore(job, c.changes.back(), why)) return false;
        spool_->enter(c);
    }
    // The writing is finished outside the QueueHold block, so the queue is not held during it.
    spool_->finish(c);
    if (!c.errors[0].empty() || !c.errors[1].empty()) {
        why = "it could not be written to the spool: " + (c.errors[0].empty() ? c.errors[1] : c.errors[0]);
        return false;
    }
    return true;
}
