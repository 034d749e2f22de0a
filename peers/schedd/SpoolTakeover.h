#ifndef GANTREL_PEERS_SCHEDD_SPOOLTAKEOVER_H
#define GANTREL_PEERS_SCHEDD_SPOOLTAKEOVER_H

// The administrator's takeover of another job-queue daemon's spool:
//
//   Gantr_schedd ... --take-spool MACHINE DIRECTORY
//
// starts this daemon as the new owner of the jobs that the job-queue daemon of MACHINE (one the
// administrator fenced, schedd_fenced = TRUE in its machine stanza, or one the central manager
// has no machine record of) keeps in its spool DIRECTORY. At start the daemon reads that spool
// (SpoolTakeover); it does not start while the daemon of MACHINE answers on the job-queue
// stream port, while DIRECTORY is missing or is its own spool, or when MACHINE is its own
// machine. Once the central manager has enabled its queue, it reports each job it takes with
// MoveSpoolJobs (156, MoveSpoolJobsOutboundTransaction), and the central manager answers:
//   1  the job's steps are this daemon's now: the job goes into this daemon's queue and spool
//      under a number of its own (its identifiers stay) and leaves the spool taken from
//   2  the central manager holds no such job: the job is queued here the same way and sent to
//      the central manager as a new job (JobNew)
//   3, 4, 5  refused (this daemon's machine has no record or is fenced, or the old daemon's
//      machine has a record and is not fenced, or the job is not the old daemon's): the job
//      stays where it is, and the refusal is logged
// A job with a step that is neither waiting (Idle, Hold, Not Queued) nor ended, or whose
// dispatch the spool holds, stays where it is: its tasks report to the old daemon's machine.
// The spool's fair-share table, reservation copies and forwarding files are not taken.
//
// Lock rule: `lock_` guards the jobs read and the spool taken from, whose file changes it
// serialises (it is held across them: the answers of several MoveSpoolJobs may come on several
// threads); it is taken alone, never with the daemon's queue lock.

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "peers/schedd/StepProgress.h"
#include "trans/OutboundTransAction.h"
#include "util/string.h"

class Job;
class JobSpool;

class SpoolTakeover {
public:
    SpoolTakeover(const string& machine, const string& directory);
    ~SpoolTakeover();
    SpoolTakeover(const SpoolTakeover&) = delete;
    SpoolTakeover& operator=(const SpoolTakeover&) = delete;

    const string& machine() const { return machine_; }
    const string& directory() const { return dir_; }

    // Opens the spool (which must exist) and reads its jobs; false with the reason.
    bool load(string& why);
    // The jobs read, by their number in the spool taken from, each with a reference for the
    // caller: handed out once, on the first call.
    std::vector<std::pair<int, Job*>> handOut();
    // Whether the job can be taken: false with the reason for one that has a step neither
    // waiting nor ended or a dispatch in the spool.
    bool takeable(Job& job, string& why);
    // The job of that number leaves the spool taken from; false with the reason.
    bool remove(int number, string& why);

private:
    std::mutex lock_;
    string machine_;
    string dir_;
    std::unique_ptr<JobSpool> spool_;
    std::map<int, Job*> jobs_;  // one reference each, until handed out
    ProgressMap progress_;
};

// MoveSpoolJobs (156) to the central manager: the job's identifier, the old daemon's machine
// and this daemon's. The answer (one int) goes to `answered`; tried again until it goes through.
// Holds a reference on the job until it is destroyed.
class MoveSpoolJobsOutboundTransaction : public OutboundTransAction {
public:
    static constexpr int COMMAND = 156;

    MoveSpoolJobsOutboundTransaction(Job* job, const string& old_machine, const string& new_machine,
                                     std::function<void(Job&, int)> answered);
    ~MoveSpoolJobsOutboundTransaction() override;
    void do_command() override;

private:
    Job* job_;
    string job_id_;
    string old_machine_;
    string new_machine_;
    std::function<void(Job&, int)> answered_;
};

#endif
