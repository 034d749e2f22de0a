/*
 * Retires jobs whose due second has come. Queuing a job stamps that second and may bring the timer
 * forward; a timer run then takes due jobs from the front of the ordered tree and hands each to
 * terminate_job, which moves the steps to Terminated and unlinks them from the job. Arming and
 * running share the started flag and the next run time, and a run enters and leaves with the timer
 * lock held.
 */
#include "cm/core/InactiveQueue.h"

#include <vector>

#include "cm/model/Queues.h"
#include "cm/core/cm.h"
#include "cm/model/cmJob.h"
#include "cm/model/cmStep.h"
#include "log/dprintf.h"
#include "log/gnexcept.h"
#include "thread/Clock.h"
#include "thread/Thread.h"
#include "util/cstr.h"

namespace {

constexpr int64_t kDayMs = 86400000;

}  // namespace

int job_compare(void* a, void* b) {
    return compare_sign(strcmpx(static_cast<cmJob*>(a)->id().c_str(), static_cast<cmJob*>(b)->id().c_str()));
}

int job_date_compare(void* a, void* b) {
    cmJob* x = static_cast<cmJob*>(a);
    cmJob* y = static_cast<cmJob*>(b);
    // Microseconds play no part in the order, so jobs due in the same second sort by identifier.
    if (x->inactive_due_sec != y->inactive_due_sec) return x->inactive_due_sec < y->inactive_due_sec ? -1 : 1;
    return job_compare(a, b);
}

struct timeval due_after_delay(int32_t delay) {
    struct timeval now;
    Clock::get()->gettimeofday(&now);
    now.tv_sec += delay;
    return now;
}

InactiveQueue::InactiveQueue() : TimeDelayQueue(job_date_compare) {}

InactiveQueue::~InactiveQueue() { stop(); }

int InactiveQueue::set_timestamp(Context* c) {
    cmJob* job = static_cast<cmJob*>(c);
    struct timeval due = due_after_delay(delay);
    job->inactive_due_sec = static_cast<int32_t>(due.tv_sec);
    job->inactive_due_usec = static_cast<int32_t>(due.tv_usec);
    // Due times count in whole seconds: a job queued at 1000.7 with a delay of 60 gets 1060 and is
    // due from 1060.0, after 59.3 seconds.
    runBy(job->inactive_due_sec);
    return 0;
}

int InactiveQueue::get_timestamp(Context* c) { return static_cast<cmJob*>(c)->inactive_due_sec; }

int InactiveQueue::process(Context* c) {
    static const char* const fn = "virtual int InactiveQueue::process(Context*)";
    cmJob* job = static_cast<cmJob*>(c);
    // The queue's reference goes with the dequeue: this one keeps the job for the work.
    job->get_ref(fn);
    if (dequeue(job)) terminate_job(job, fn);
    job->rel_ref(fn);
    return 0;
}

void InactiveQueue::IntervalAction() {
    static const char* const fn = "virtual void InactiveQueue::IntervalAction()";
    static const char* const label = "InactiveQueue::IntervalAction";
    Thread::loseControl();
    const int64_t now_ms = Clock::now_ms();
    const int64_t now = now_ms / 1000;
    cm* c = cm::thecm;
    SimpleVector<BT_Path::PList> walk(0, 5);
    auto first_due = [&]() -> cmJob* {
        Context* first = static_cast<Context*>(path.locate_first(walk));
        return first && get_timestamp(first) <= now ? static_cast<cmJob*>(first) : nullptr;
    };
    cmJob* job = c ? first_due() : nullptr;
    if (job) {
        bool queues = false;
        while (job) {
            // The job is held across the release of the timer lock, which lets others dequeue it.
            job->get_ref(fn);
            // The timer lock is taken back below with "Update Queues" held, so waiting for "Update
            // Queues" under the timer lock would reverse that order and could deadlock.
            gn_log_lock_release(timer_lock, fn, "interval timer");
            timer_lock.v();
            if (!queues) {
                lockUpdateQueues(label);
                queues = true;
            }
            process(job);
            job->rel_ref(fn);
            timer_lock.p();
            job = first_due();
        }
        c->update_queues_lock.v();
        dprintfx(D_LOCK, " LOCK: Queues lock was released for %s\n", label);
    }
    // The time read on entry is used again: at 5400 ms a job due at second 6 was left, and it lies
    // 600 ms ahead. A fresh reading of 6100 would give -100 and raise the exception in setNextRun.
    setNextRun(now_ms);
}

void InactiveQueue::setNextRun(int64_t now_ms) {
    if (!started_) return;
    int64_t ms = kDayMs;
    SimpleVector<BT_Path::PList> walk(0, 5);
    if (Context* first = static_cast<Context*>(path.locate_first(walk))) {
        // To the start of the due second: the first moment at which the job is due.
        int64_t ahead = static_cast<int64_t>(get_timestamp(first)) * 1000 - now_ms;
        if (ahead <= kDayMs) {
            ms = ahead;
            // Every job due by now was processed: one left due is an inconsistent queue.
            if (ms <= 0 && cm::thecm) GN_EXCEPT("Invalid interval value<=0, interval=%d.", static_cast<int>(ms));
            // Without a process object the run processed nothing, so an overdue job may still be
            // first; the timer tries again in a day.
            if (ms <= 0) ms = kDayMs;
        }
    }
    next_run_ms_ = now_ms + ms;
    update_interval(static_cast<int>(ms));
}

void InactiveQueue::runBy(int32_t due_sec) {
    if (!started_) return;
    int64_t at = static_cast<int64_t>(due_sec) * 1000;
    if (next_run_ms_ != 0 && at >= next_run_ms_) return;
    int64_t now = Clock::now_ms();
    if (at <= now) {
        // Recording the present as the next run keeps jobs due later from rearming the timer
        // before the woken run has set its own.
        next_run_ms_ = now;
        wakeup();
        return;
    }
    if (at - now > kDayMs) at = now + kDayMs;
    next_run_ms_ = at;
    update_interval(static_cast<int>(at - now));
}

void InactiveQueue::start() {
    timer_lock.p();
    if (!started_) {
        started_ = true;
        next_run_ms_ = 0;
        SimpleVector<BT_Path::PList> walk(0, 5);
        Context* first = static_cast<Context*>(path.locate_first(walk));
        runBy(first ? get_timestamp(first) : static_cast<int32_t>(Clock::now_ms() / 1000 + kDayMs / 1000));
    }
    timer_lock.v();
}

void InactiveQueue::stop() {
    timer_lock.p();
    // Cleared first, so that a run under way does not arm the timer again in setNextRun. The lock
    // is given up before the wait, because that run may need it to finish.
    started_ = false;
    next_run_ms_ = 0;
    timer_lock.v();
    update_interval(0);
    wait_till_inactive();
}

void terminate_job(cmJob* job, const char* label) {
    cm& c = *cm::thecm;
    dprintfx(D_FULLDEBUG, "Terminating job %s\n", job->name().c_str());
    // The identifiers first: the steps are found again in "global_steppath", each with a
    // reference of this call.
    std::vector<string> ids;
    job->jobLock().p();
    UiLink<JobStep>* cursor = nullptr;
    for (JobStep* s = job->steps().getFirstJobStep(cursor); s; s = job->steps().getNextJobStep(cursor))
        ids.push_back(static_cast<Step*>(s)->id());
    job->jobLock().v();

    bool terminated = false;
    for (string& id : ids) {
        dprintfx(D_LOCK, "%s: Attempting to acquire read lock for global_steppath\n", label);
        cmStep* s = c.global_steppath.find_r(&id);
        dprintfx(D_LOCK, "%s: Acquired, and released read lock for global_steppath\n", label);
        if (!s) {
            dprintfx(D_ALWAYS, "Step %s was not terminated because it was not found in steppath queue.\n",
                     id.c_str());
            continue;
        }
        s->writeLock(label, __LINE__);
        // The step leaves its queues under the old state and enters them under the new one; the
        // write lock covers all three calls.
        c.dequeue_step(s);
        s->changeState(Step::TERMINATED);
        c.enqueue_step(s);
        s->unLock(label, __LINE__);
        s->rel_ref(label);
        terminated = true;
    }

    // Out of "jobpath" with its last step, the job lets its steps go: they and the job hold
    // each other otherwise, and neither would ever be freed.
    std::vector<Step*> held;
    job->jobLock().p();
    // A job none of whose steps was found keeps its links, even with a count of zero.
    if (terminated && job->step_count == 0) {
        cursor = nullptr;
        for (JobStep* s = job->steps().getFirstJobStep(cursor); s; s = job->steps().getNextJobStep(cursor))
            held.push_back(static_cast<Step*>(s));
        // Collected first because removeStep changes the list being walked. The extra reference
        // keeps each step alive until the job lock is free again.
        for (Step* s : held) {
            s->get_ref(label);
            job->removeStep(s);
        }
    }
    job->jobLock().v();
    for (Step* s : held) s->rel_ref(label);
}
