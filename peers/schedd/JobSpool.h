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
//   highest_job_number the highest number given (or of a job that has left the queue), in
//                      decimal: written with next_job_number, before the number is handed out,
//                      and before the file of a job above it goes
//
// A change is written to a spare file ("spare.<n>", mode 0600, never through a symbolic link nor
// into a file of more than one link), flushed to disk, put in the file's place and the directory
// flushed: a file is the old one or the new one, whenever the daemon stops. The spare and the
// file change places (the old contents become the spare), a new file is the spare renamed, and a
// job's file that goes becomes a spare (emptied once the directory is on disk): a change neither
// makes nor frees a file's inode, which on some file systems costs more the more were freed of
// late. A spare is made only when none is left; the spares stay with the spool (load takes
// them), and nothing the daemon reads is in them. Where files cannot change places the spare is
// renamed over the file. A number is on record as used
// (next_job_number and highest_job_number, each holding it) no later than the job that gets it
// is written, and a job taken with a number is kept only when both records of it are: no number
// is given twice, also across restarts, and either record alone still holds it.
//
// Group commit: the changes are carried out in commits (enter, then finish), each the changes
// one caller made. The commits entered while a group is being written make the next group: one
// of their callers writes every file the group changes, flushes each of them once, renames
// them and flushes the directory once, so that a burst of changes costs about what one does.
// The later change of a job's file in a group supersedes the earlier one; the counters are
// written once a group, with the highest number each must record, and renamed before the job
// files. A commit is finished (and its caller answers) only once the whole group is on disk.
//
// At start `load` reads the files back. A file that cannot be read is renamed "<file>.bad" and
// logged; the others load. A ".tmp" file is a change that never completed (and so was never
// acknowledged) and is removed (a daemon before the spares wrote its changes so). The next
// number is one past the highest of: what
// next_job_number records (less one), the number of every job file, set-aside and unfinished
// ones included, and highest_job_number. A damaged or missing file therefore never makes a
// number be given twice: the others still hold every number given. A counter missing beside
// the other or beside job files is logged once.
//
// Lock rule: the spool's owner calls it under the owner's queue lock, one caller at a time,
// but for `finish` and `drain`, which are called without that lock: the thread that finishes
// a commit may write a group and run the `then` of other callers' commits. (`write`, and
// storeJob, removeJob and takeNumber made of it, enter a commit and finish it: they are for a
// spool of one caller, such as a tool's or a test's.) `enter` is called under the lock, so that
// the commits are carried out in the order their changes were made. The group commit has
// a lock of its own (group_lock_), taken after the owner's and never held across a file write
// or a commit's `then`; the files are written only by the thread that writes the group under
// way, and only the changes' own files (and the directory) are touched then, so that this may
// run beside a call made under the owner's lock.

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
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

    // The number for a new job, taken in memory: no other caller is given it. It is on record
    // once the change prepareNumber makes of it is written, which goes in the commit of the
    // job's first store. 0 with the reason when the numbers are used up.
    int reserveNumber(string& error);
    // reserveNumber, and the number recorded at once; 0 with the reason when it cannot be (the
    // number is then not used).
    int takeNumber(string& error);
    int nextNumber() const { return next_; }

    // Writes the job's file with the progress `progress` holds for its steps; false with the
    // reason (the old file, if any, stays).
    bool storeJob(Job& job, string& error, const ProgressMap* progress = nullptr);
    // Removes the job's file (a job that left the queue); false with the reason.
    bool removeJob(int number, string& error);

    // A change of one job's file, made while the job is as it is to be kept and written later,
    // or the record of a number taken.
    struct Change {
        int number = 0;
        bool remove = false;
        bool taken = false;       // next_job_number is to record the number as used
        std::vector<char> bytes;  // the file, for a store
    };
    // The store of the job as it is now (false with the reason when it does not encode), the
    // removal of a job's file and the record of a number taken (reserveNumber). A store of a
    // job whose number is taken in the same group is kept only when both of the number's
    // records are written; a removal records the job's number in highest_job_number first when
    // it is the highest yet, and leaves the file when that cannot be written.
    bool prepareStore(Job& job, Change& change, string& error, const ProgressMap* progress = nullptr);
    static Change prepareRemove(int number);
    static Change prepareNumber(int number);
    // Carries the change out alone (a commit of it); false with the reason.
    bool write(const Change& change, string& error);

    // A caller's changes, made under its owner's lock in this order.
    struct Commit {
        std::vector<Change> changes;
        // Once written, one for each change: empty when the change is on disk, else the reason.
        std::vector<string> errors;
        // Run by the thread that wrote the group, after every change of it is on disk (or has
        // failed), for the group's commits in the order they were entered; may be empty.
        std::function<void(Commit&)> then;
        uint64_t ticket = 0;  // set by enter
    };
    // The commit joins the next group, behind every commit entered before. Under the owner's
    // lock; the commit must live until finish returns.
    void enter(Commit& commit);
    // Without the owner's lock: returns once the commit's group is on disk and its `then` (and
    // those of every commit entered before it) has run. The caller writes the group itself when
    // none is being written, else it waits for that one and may write the next.
    void finish(Commit& commit);
    // Returns once every commit entered before the call is finished.
    void drain();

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
    // A file a group writes: written into a spare that takes the place of `name`.
    struct FileWrite;
    // Finishes every commit up to `ticket`, writing groups while none is written by another.
    void finishUpTo(uint64_t ticket);
    // Carries out the changes of the group's commits and fills in their errors.
    void writeGroup(const std::vector<Commit*>& group);
    // Takes a spare (or makes one) and writes the file's bytes into it (not yet flushed); false
    // with the reason in the write (the spare is then gone).
    bool makeTemporary(FileWrite& file);
    // A spare opened for writing, emptied; -1 when it is no plain file of one link.
    int openSpare(const std::string& name);
    // Puts the written spare in the file's place; false with the reason in the write.
    bool putInPlace(FileWrite& file);
    // "<file> in <spool directory>", for the reasons a write fails.
    std::string fileInSpool(const FileWrite& file) const;
    // The name of a spare to be made, above every spare's name so far.
    std::string newSpareName();
    // Makes the job file that goes a spare (or removes it); false with the reason.
    bool retire(const std::string& name, std::vector<std::string>& retired, string& error);
    bool readFile(const std::string& name, std::vector<char>& bytes, string& error);
    void setAside(const std::string& name, const string& why);

    string dir_;
    int dirfd_ = -1;
    int next_ = 1;
    // What next_job_number and highest_job_number hold; changed by the group's writer alone.
    int recorded_next_ = 0;
    int recorded_highest_ = 0;
    // The spares not in use, and the highest number a spare's name has; by the group's writer
    // (and load) alone.
    std::vector<std::string> spares_;
    uint64_t spare_serial_ = 0;

    std::mutex group_lock_;
    std::condition_variable group_written_;
    std::vector<Commit*> pending_;  // the commits entered since the group under way was taken
    bool writing_ = false;          // a group is being written
    uint64_t entered_ = 0;          // the ticket of the last commit entered
    uint64_t finished_ = 0;         // every commit up to this ticket is finished
};

#endif
