/*
 * Turns a step's start or end into a message file, a notifier run and a mail, one notice after
 * another on a single thread. The caller builds a self-contained Notice with of and queues it with
 * tell; run takes it off the queue and deliver carries it out, so the job and step are not touched
 * after of returns. The file is written by a forked child, the nested Writer, which reports back
 * through its exit status. The queue, busy_ and stop_ are shared under lock_, and changed_ serves
 * the worker, waitIdle and the destructor alike.
 */
#include "peers/schedd/OwnerNotice.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

#include "job/Job.h"
#include "job/Step.h"
#include "job/StepVars.h"
#include "log/LocalMailer.h"
#include "log/dprintf.h"
#include "peers/schedd/StepNotifier.h"
#include "thread/Credential.h"
#include "thread/Process.h"
#include "thread/Semaphore.h"

namespace {

// The most of the messages a file or a mail takes: the central manager's reasons are a few
// lines.
constexpr size_t kMaxMessages = 16 * 1024;

const char* eventText(OwnerNotice::Event e) {
    switch (e) {
    case OwnerNotice::STARTED: return "has started";
    case OwnerNotice::REMOVED: return "was removed";
    case OwnerNotice::NOT_RUN: return "has not run";
    default: return "has completed";
    }
}

}  // namespace

// The child that appends a step's messages to its file as the job's owner: its own copies of
// everything it needs, made before the fork; it writes with system calls only and never execs.
class OwnerNotice::Writer : public Process, public SynchronizationEvent {
public:
    Writer(const string& owner, const string& file, const string& text)
        : file_(file.str()),
          text_(text.str()),
          cred_(new Credential(owner)) {
        cred_->get_ref(__PRETTY_FUNCTION__);
    }
    ~Writer() override { cred_->rel_ref(__PRETTY_FUNCTION__); }

    // On false no child exists, and the caller may delete the object at once.
    bool start(string& why) {
        if (!cred_->valid()) {
            why = "the owner " + cred_->userName() + " is not known here";
            return false;
        }
        // Set before the fork, so that the child's copy tells initialize whether it has to change
        // its identity.
        as_root_ = geteuid() == 0;
        // A path the job names is opened with the owner's rights only, never with the daemon's.
        if (!as_root_ && cred_->uid() != geteuid()) {
            why = "the daemon does not run as root and writes files of its own user only";
            return false;
        }
        static char name[] = "gantrel-notice";
        char* argv[] = {name, nullptr};
        if (spawnv(this, -1, nullptr, "/", argv) < 0) {
            why = string("no child could be made: ") + std::strerror(errno);
            return false;
        }
        return true;
    }
    // Waits up to ms for the child's end; its exit status, or -1 when it did not end in time
    // (it is then forgotten: the process manager reaps it and touches nothing of this object).
    int wait(int ms) {
        // post_ready sets done_ under the same lock, so wait_status is read only after the child
        // has ended. A child killed by a signal gives 128, which cannot be mistaken for the codes
        // 0, 2 and 3 of execIt.
        std::unique_lock<std::mutex> g(lock_);
        if (!ended_.wait_for(g, std::chrono::milliseconds(ms), [this] { return done_; })) return -1;
        return WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : 128;
    }
    // Runs in the child, before execIt. The standard descriptors are pointed at /dev/null first,
    // and then everything from 3 up is closed, which also drops the daemon's inherited sockets and
    // files. The groups are set before the process credentials, because changing groups needs the
    // root rights that the second step gives up.
    int initialize() override {
        const int null = ::open("/dev/null", O_RDWR);
        if (null < 0) return -1;
        for (int fd = 0; fd < 3; ++fd)
            if (::dup2(null, fd) < 0) return -1;
        if (::close_range(3, ~0U, 0) != 0) return -1;
        if (as_root_ &&
            (cred_->setGroups() != Credential::CRED_OK || cred_->setProcessCredentials(0) != Credential::CRED_OK))
            return -1;
        return 0;
    }
    // No exec: the owner opens the file (made 0644 when new) and the text goes to its end.
    int execIt() override {
        // O_APPEND puts each write at the current end, even when the job's other output goes to
        // the same file. Exit status 2 means the open failed and 3 that a write or the close
        // failed; writeFile turns them into the logged reason. _exit skips the exit handlers and
        // buffered output copied from the daemon.
        const int fd = ::open(file_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOCTTY | O_CLOEXEC, 0644);
        if (fd < 0) ::_exit(2);
        const char* p = text_.data();
        size_t left = text_.size();
        while (left > 0) {
            // write may take only part of the text, so the loop goes on from the first byte not
            // yet written.
            const ssize_t n = ::write(fd, p, left);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) ::_exit(3);
            p += n;
            left -= static_cast<size_t>(n);
        }
        ::_exit(::close(fd) == 0 ? 0 : 3);
    }
    void post_ready() override {
        std::lock_guard<std::mutex> g(lock_);
        done_ = true;
        ended_.notify_all();
    }

private:
    std::string file_;
    std::string text_;
    // One reference, taken in the constructor and given back in the destructor.
    Credential* cred_;
    bool as_root_ = false;
    std::mutex lock_;
    std::condition_variable ended_;
    bool done_ = false;
};

OwnerNotice::OwnerNotice(StepNotifier& notifier) : notifier_(notifier) {}

// Setting stop_ does not empty the queue: run returns only when it finds nothing left, so the join
// lasts until the queued notices are told. The notifier passed to the constructor must live until
// then.
OwnerNotice::~OwnerNotice() {
    {
        std::lock_guard<std::mutex> g(lock_);
        stop_ = true;
        changed_.notify_all();
    }
    if (thread_.joinable()) thread_.join();
}

OwnerNotice::Notice OwnerNotice::of(Event event, const Job& job, Step& step) {
    Notice n;
    n.event = event;
    n.step_id = step.id();
    n.job_id = job.id();
    n.job_name = job.job_name;
    n.owner = job.uname;
    // A start carries no address, so the step notifier runs for ends only.
    n.address = event == STARTED ? string() : job.notify_address;
    n.code = step.completion_code;
    for (int i = 0; i < step.host_list.size(); ++i) n.machines += (i ? " " : "") + step.host_list[i];
    // Without step variables the notification keeps its default 3 (never) and no file is set; the
    // notice can then lead only to a notifier run.
    if (const StepVars* v = step.stepVars()) {
        n.notification = v->notification;
        n.recipient = v->notify_user;
        if (event == NOT_RUN) n.file = messageFile(v->error, v->output, v->iwd);
    }
    if (n.recipient.empty()) n.recipient = n.owner;
    if (event == NOT_RUN) {
        string text;
        n.messages = step.getMessages(text);
        // Cut to 16384 bytes; the newline added below can make it one byte longer.
        if (n.messages.length() > static_cast<int>(kMaxMessages)) n.messages = n.messages.substr(0, kMaxMessages);
        // Also keeps the text non-empty, which the index of the last character below relies on.
        if (n.messages.empty()) n.messages = "The central manager gave no reason.\n";
        if (n.messages[n.messages.length() - 1] != '\n') n.messages += "\n";
    }
    return n;
}

// With setting 1, a completion with code 0 gives no mail, while one with code 3, a removal or a
// step that did not run does. An unknown value counts as never.
bool OwnerNotice::mailWanted(const Notice& n) {
    switch (n.notification) {
    case 0: return true;
    case 2: return n.event == STARTED;
    case 4: return n.event != STARTED;
    case 1: return n.event == REMOVED || n.event == NOT_RUN || (n.event == COMPLETED && n.code != 0);
    default: return false;
    }
}

// With error "/dev/null", output "out.txt" and iwd "/home/u" the result is "/home/u/out.txt"; an
// iwd of "/" gives "/out.txt" without a doubled slash. A relative name without an iwd is returned
// as it is.
string OwnerNotice::messageFile(const string& error, const string& output, const string& iwd) {
    for (const string* f : {&error, &output}) {
        if (f->empty() || *f == "/dev/null") continue;
        if ((*f)[0] == '/' || iwd.empty()) return *f;
        return iwd + (iwd[iwd.length() - 1] == '/' ? "" : "/") + *f;
    }
    return string();
}

void OwnerNotice::tell(Notice n) {
    if (n.file.empty() && n.address.empty() && !mailWanted(n)) return;
    std::lock_guard<std::mutex> g(lock_);
    if (stop_) return;
    // Only mail-only notices are dropped, so the queue can grow past kMaxQueued with notices that
    // have a file or an address.
    if (queue_.size() >= kMaxQueued && n.file.empty() && n.address.empty()) {
        dprintfx(D_ALWAYS, "The mail about step %s is dropped: %zu notices wait to be told.\n", n.step_id.c_str(),
                 queue_.size());
        return;
    }
    queue_.push_back(std::move(n));
    // The thread is made with the first notice that is queued. It blocks on lock_ until this call
    // returns. The stop_ test above keeps a new thread from starting once the destructor has
    // begun.
    if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
    changed_.notify_all();
}

bool OwnerNotice::waitIdle(int ms) {
    std::unique_lock<std::mutex> g(lock_);
    // An empty queue is not enough: the last notice has left it while it is still being told, and
    // busy_ covers that time.
    return changed_.wait_for(g, std::chrono::milliseconds(ms), [this] { return queue_.empty() && !busy_; });
}

void OwnerNotice::run() {
    std::unique_lock<std::mutex> g(lock_);
    while (true) {
        changed_.wait(g, [this] { return stop_ || !queue_.empty(); });
        // The wait ends with an empty queue only when stop_ is set, so this is the thread's one
        // way out.
        if (queue_.empty()) return;
        Notice n = std::move(queue_.front());
        queue_.pop_front();
        // Set before the lock is released, so waitIdle never sees an empty queue with the notice
        // still untold. The lock is then free during deliver, which can wait seconds for a child,
        // and tell does not block meanwhile.
        busy_ = true;
        g.unlock();
        deliver(n);
        g.lock();
        busy_ = false;
        changed_.notify_all();
    }
}

// The three parts do not depend on each other's success: a file that cannot be written is logged,
// and the notifier and the mail still follow.
void OwnerNotice::deliver(const Notice& n) {
    const char* id = n.step_id.c_str();
    string why;
    // The file first: once gnsubmit -s has heard of the end, the file holds the reason.
    if (!n.file.empty() && !writeFile(n, why))
        dprintfx(D_ALWAYS, "The messages of step %s could not be written to %s: %s.\n", id, n.file.c_str(),
                 why.c_str());
    else if (!n.file.empty())
        dprintfx(D_ALWAYS, "The messages of step %s were written to %s as %s.\n", id, n.file.c_str(), n.owner.c_str());
    if (!n.address.empty() && !notifier_.stepEnded(n.owner, n.address, n.step_id, why))
        dprintfx(D_ALWAYS, "The step notifier for step %s could not be run: %s.\n", id, why.c_str());
    if (mailWanted(n)) sendMail(n);
}

bool OwnerNotice::writeFile(const Notice& n, string& why) {
    // On the heap because the object may have to outlive this call: when the wait runs out it is
    // left undeleted for the process manager.
    auto* w = new Writer(n.owner, n.file, n.messages);
    if (!w->start(why)) {
        delete w;
        return false;
    }
    const int status = w->wait(kChildWaitMs);
    if (status < 0) {
        // Still in the process manager's hands: it must not go.
        why = "the writer did not end in time";
        return false;
    }
    delete w;
    if (status == 2) why = "the owner cannot open it";
    if (status != 0 && status != 2) why = "the owner cannot write it (status " + string(status) + ")";
    return status == 0;
}

void OwnerNotice::sendMail(const Notice& n) {
    LocalMailer mail;
    mail.initialize(n.recipient, string(), "Gantrel step " + n.step_id + " " + eventText(n.event));
    mail.append_line("Step %s of job %s (%s), owner %s, %s.", n.step_id.c_str(), n.job_id.c_str(), n.job_name.c_str(),
                     n.owner.c_str(), eventText(n.event));
    if (n.event == STARTED && !n.machines.empty()) mail.append_line("It runs on %s.", n.machines.c_str());
    if (n.event == COMPLETED) mail.append_line("Its completion code is %d.", n.code);
    if (!n.messages.empty()) {
        mail.append_line("%s", "\n");
        std::string text = n.messages.str();
        // Splits the messages into one call per line. "a\nb\n" gives "a" and "b", and the loop
        // ends with no empty line after the last newline. The text goes through "%s", so a percent
        // sign in a message is not read as a format.
        for (size_t from = 0; from < text.size();) {
            const size_t end = text.find('\n', from);
            mail.append_line("%s",
                             text.substr(from, end == std::string::npos ? std::string::npos : end - from).c_str());
            if (end == std::string::npos) break;
            from = end + 1;
        }
    }
    // A mail program that is missing fails every mail: that is logged once, until a mail goes.
    if (mail.send() != 0) {
        if (!mail_failing_)
            dprintfx(D_ALWAYS, "The mail about step %s to %s could not be sent; further failures are not logged.\n",
                     n.step_id.c_str(), n.recipient.c_str());
        mail_failing_ = true;
        return;
    }
    // Cleared by a mail that goes out, so the next failure is logged again. Only the notice thread
    // uses the flag, hence no lock.
    mail_failing_ = false;
    dprintfx(D_ALWAYS, "Step %s: mail %s sent to %s.\n", n.step_id.c_str(), eventText(n.event), n.recipient.c_str());
}
