#ifndef GANTREL_PEERS_SCHEDD_OWNERNOTICE_H
#define GANTREL_PEERS_SCHEDD_OWNERNOTICE_H

// OwnerNotice: tells a step's owner that the step started or ended, on a thread of its own, so
// that no order of the central manager and no lock of the daemon waits for a mail program or
// a child:
//   - a step that did not run (the central manager set it Not Run) gets the central manager's
//     messages appended to its error file, else to its output file (neither "/dev/null"),
//     written by a child that is the job's owner (its user and group ids and groups, when the
//     daemon runs as root), so that the owner's own rights decide what may be written;
//   - a step that ended (Completed, Removed, Not Run) of a job submitted with gnsubmit -s has the
//     installed step notifier run (StepNotifier), after the file above is written;
//   - the owner, or the step's notify_user, is mailed through the configured mail program
//     (LocalMailer) as the step's notification keyword asks: "always" at the start and at every
//     end, "start" at the start, "complete" at every end, "error" at an end that is not a
//     completion with code 0, "never" not at all. The mail names the step and the job, says how
//     it ended, and carries the messages.
// Notices are told in the order they were given; while kMaxQueued wait (a mail program that is
// slow), a notice that asks for a mail only is dropped (logged). The destructor tells those
// still queued (each child waited for at most kChildWaitMs) and then ends the thread.
//
// Lock rule: `lock_` guards the queue, the busy mark and the stop flag; a leaf lock (the
// daemon's queue lock may be held when a notice is given), never held while a notice is told.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>

#include "util/string.h"

class Job;
class Step;
class StepNotifier;

class OwnerNotice {
public:
    enum Event { STARTED, COMPLETED, REMOVED, NOT_RUN };
    struct Notice {
        Event event = COMPLETED;
        string step_id;
        string job_id;
        string job_name;
        string owner;
        string recipient;          // notify_user, else the owner
        int32_t notification = 3;  // 0 always, 1 error, 2 start, 3 never, 4 complete
        int32_t code = 0;          // the completion code of a completed step
        string machines;           // where it started
        string messages;           // the central manager's messages of a step that did not run
        string file;               // where they are written; empty for none
        string address;            // the gnsubmit -s notification address; empty for none
    };

    explicit OwnerNotice(StepNotifier& notifier);
    ~OwnerNotice();
    OwnerNotice(const OwnerNotice&) = delete;
    OwnerNotice& operator=(const OwnerNotice&) = delete;

    // The notice of `event` for the step of the job, read from them now (the caller holds
    // what guards them): its owner, recipient, notification, messages and files.
    static Notice of(Event event, const Job& job, Step& step);
    // Whether the notification setting asks for a mail of the notice.
    static bool mailWanted(const Notice& n);
    // The file of a step that did not run: its error file, else its output file, taken from
    // its initial directory when relative; empty when both are unset or "/dev/null".
    static string messageFile(const string& error, const string& output, const string& iwd);

    // Queues the notice; a notice that asks for nothing is dropped.
    void tell(Notice n);
    // Waits up to ms until every notice given has been told; true when none is left.
    bool waitIdle(int ms);

    static constexpr int kChildWaitMs = 10000;
    static constexpr size_t kMaxQueued = 4096;

private:
    class Writer;
    void run();
    void deliver(const Notice& n);
    // Appends the messages to the file as the owner; false with the reason.
    static bool writeFile(const Notice& n, string& why);
    void sendMail(const Notice& n);

    StepNotifier& notifier_;
    std::mutex lock_;
    std::condition_variable changed_;
    std::deque<Notice> queue_;
    bool busy_ = false;
    bool stop_ = false;
    std::thread thread_;
    bool mail_failing_ = false;  // the last mail could not be sent (the thread's own)
};

#endif
