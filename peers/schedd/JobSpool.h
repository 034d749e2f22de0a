#ifndef GANTREL_PEERS_SCHEDD_JOBSPOOL_H
#define GANTREL_PEERS_SCHEDD_JOBSPOOL_H

// JobSpool: the job-queue daemon's queue on disk, in its spool directory.
//
//   job.<number>       one file per job: one record holding a format word and version, the
//                      job's record form with its steps, then for each step in job order the
//                      fields this daemon keeps of it (kStepFields, each as field id and value),
//                      then for each step in job order 0, or 1 and its dispatch progress
//                      (StepProgress; from version 2 on)
//   next_job_number    the number the next job gets, in decimal
//   highest_job_number the highest number of a job that has left the queue, in decimal:
//                      written before such a job's file goes
//
// Every change is written to "<file>.tmp", created afresh with mode 0600 and never through a
// symbolic link, flushed to disk, renamed over the file and the directory flushed: a file is
// the old one or the new one, whenever the daemon stops. A number is marked used before the
// job that gets it is written, so no number is given twice, also across restarts.
//
// At start `load` reads the files back. A file that cannot be read is renamed "<file>.bad" and
// logged; the others load. A ".tmp" file is a change that never completed (and so was never
// acknowledged) and is removed. The next number is one past the highest of: what
// next_job_number records (less one), the number of every job file, set-aside and unfinished
// ones included, and highest_job_number. A damaged or missing file therefore never makes a
// number be given twice: the others still hold every number given.
//
// Lock rule: the spool has no lock of its own. Its owner calls it under the owner's queue
// lock, one caller at a time; nothing else is taken meanwhile. The exception is `write` of a
// change made under that lock (prepareStore, prepareRemove): the owner calls it after the lock
// is released, for its changes one at a time and in the order they were made. It touches only
// the change's own file (and flushes the directory), so it may run beside a call made under the
// lock.

#include <string>
#include <vector>

#include "job/JobQueue.h"
#include "model/FieldIds.h"
#include "peers/schedd/StepProgress.h"
#include "util/string.h"

class Job;
class Step;

class JobSpool : public JobQueue {
public:
    static constexpr const char* NEXT_NUMBER_FILE = "next_job_number";
    static constexpr const char* HIGHEST_NUMBER_FILE = "highest_job_number";
    // The fields of a step this daemon keeps besides the job's record form.
    static const GN_Specification kStepFields[];
    static const int kStepFieldCount;

    explicit JobSpool(const string& directory);
    ~JobSpool() override;
    JobSpool(const JobSpool&) = delete;
    JobSpool& operator=(const JobSpool&) = delete;

    // Opens the spool directory, made (mode 0700) when missing. False with the reason.
    bool open(string& error);
    const string& directory() const { return dir_; }

    // Reads the spool back: the jobs that read, in number order, each with one reference for
    // the caller. The next number becomes one past the highest number any file of the spool
    // holds or names (see above).
    // The dispatch progress the files hold goes to `progress`, by step identifier.
    std::vector<Job*> load(ProgressMap* progress = nullptr);

    // The number for a new job, recorded as used before it is returned; 0 with the reason when
    // the record cannot be written (the number is then not used).
    int takeNumber(string& error);
    int nextNumber() const { return next_; }

    // Writes the job's file with the progress `progress` holds for its steps; false with the
    // reason (the old file, if any, stays).
    bool storeJob(Job& job, string& error, const ProgressMap* progress = nullptr);
    // Removes the job's file (a job that left the queue); false with the reason.
    bool removeJob(int number, string& error);

    // A change of one job's file, made while the job is as it is to be kept and written later.
    struct Change {
        int number = 0;
        bool remove = false;
        std::vector<char> bytes;  // the file, for a store
    };
    // The store of the job as it is now (false with the reason when it does not encode), and
    // the removal of a job's file; `write` carries either out, with storeJob's and removeJob's
    // results.
    bool prepareStore(Job& job, Change& change, string& error, const ProgressMap* progress = nullptr);
    static Change prepareRemove(int number);
    // A removal records the job's number in highest_job_number first when it is the highest
    // yet.
    bool write(const Change& change, string& error);

    // JobQueue: store writes the file of the step's job; fetch fills the step's kept fields
    // from its job's file, the job and the step found by the step's identifier
    // ("<host>.<number>.<index>").
    int store(Step& s) override;
    int fetch(Step& s) override;

    // "job.<number>".
    static std::string jobFileName(int number);
    // The steps of a job in job order.
    static std::vector<Step*> stepsOf(Job& job);
    // The file form of a job, and back: a new job with one reference for the caller, or null
    // with the reason.
    // The progress of its steps travels along when given.
    static std::vector<char> encodeJob(Job& job, const ProgressMap* progress = nullptr);
    static Job* decodeJob(const std::vector<char>& bytes, string& error, ProgressMap* progress = nullptr);

private:
    bool writeFile(const std::string& name, const std::vector<char>& bytes, string& error);
    bool readFile(const std::string& name, std::vector<char>& bytes, string& error);
    void setAside(const std::string& name, const string& why);

    string dir_;
    int dirfd_ = -1;
    int next_ = 1;
    int highest_removed_ = 0;  // what highest_job_number holds; changed by write() alone
};

#endif
