// The dispatch thread: its loop and pacing, the requests for a cycle, and the pending work
// that carries job-state reports and new jobs from the listener threads into the queues.

#include <pthread.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>

#include "cm/preempt/JobStartPreemptCollection.h"
#include "cm/protocol/JobStateReports.h"
#include "cm/sched/Scheduler.h"
#include "cm/core/cm.h"
#include "cm/model/cmStep.h"
#include "log/dprintf.h"
#include "thread/Clock.h"
#include "thread/SemaphoreConfig.h"
#include "thread/Thread.h"
#include "util/cstr.h"

namespace {

// How a wait of the dispatch loop ended.
enum WaitEnd {
    NOT_ARMED,    // the timer refused the wait: the next cycle starts at once
    TIMED_OUT,    // the timer ran out
    INTERRUPTED,  // a request posted the event
};

}  // namespace

void cm::negotiateThread(void* arg) { static_cast<cm*>(arg)->startNegotiations(); }

// One wait of the loop on the dispatch event. A wait holds neither the configuration lock (a
// reconfiguration in another thread may need it meanwhile) nor the process-wide control; both
// are taken back afterwards, the configuration lock first. With seconds < 0 there is no timer.
static WaitEnd dispatch_wait(cm& c, Timer& timer, int seconds) {
    static const char fn[] = "void cm::startNegotiations()";
    bool timed = seconds >= 0;
    if (timed) {
        dprintfx(D_FULLDEBUG, "Enabling dispatching timer for %d seconds.\n", seconds);
        int armed = timer.enable(i64toi32(static_cast<int64_t>(seconds) * 1000), &c.dispatch_event);
        if (armed == 0 || armed == -1) return NOT_ARMED;
    }
    int code;
    {
        ControlReleased no_control;
        c.config_lock.unlock(fn);
        code = c.dispatch_event.wait();
        c.config_lock.read_lock(fn);
    }
    if (timed) timer.cancel();
    c.dispatch_event.lock.p();
    c.dispatch_event.reset();
    c.dispatch_event.lock.v();
    if (!timed) return INTERRUPTED;
    dprintfx(D_FULLDEBUG, "Dispatching event wait %s.\n", code ? "was interrupted" : "timed out");
    return code ? INTERRUPTED : TIMED_OUT;
}

void cm::startNegotiations() {
    time_t last_orphan_check = 0;
    // The timer's destructor cancels it when an exception leaves the loop.
    Timer timer;
    dispatch_thread_id = pthread_self();
    dispatch_running = true;
    for (;;) {
        parkDispatchIfStopping();
        if (Max_CM_cycle_delay != 0)
            performPendingReconfig();
        else
            dispatch_wait(*this, timer, -1);

        dprintfx(D_FULLDEBUG, "Dispatching.\n");
        time_t cycle_start = Clock::time();
        if (cycle_start - last_orphan_check >= Max_CM_cycle_delay) {
            check_orphan();
            last_orphan_check = cycle_start;
        }
        parkDispatchIfStopping();
        const auto cycle_begun = std::chrono::steady_clock::now();
        processPendingWork();
        parkDispatchIfStopping();
        scheduler->do_dispatching();
        // The cycle's duration, for whoever measures the central manager from outside (the
        // statistics category).
        if (dprintf_flag_is_set(D_NEGOTIATE))
            dprintfx(D_NEGOTIATE, "Dispatch cycle: %lld us.\n",
                     static_cast<long long>(std::chrono::duration_cast<std::chrono::microseconds>(
                                                std::chrono::steady_clock::now() - cycle_begun)
                                                .count()));
        if (Max_CM_cycle_delay < 1) continue;

        time_t cycle_end = Clock::time();
        int64_t remaining = Max_CM_cycle_delay - (cycle_end - cycle_start);
        if (remaining > Min_CM_cycle_delay && dispatch_wait(*this, timer, i64toi32(remaining)) != INTERRUPTED) continue;

        // Woken early (or the cycle took most of the interval): the pending work now, the next
        // cycle not before the minimum delay after the end of this one.
        for (;;) {
            parkDispatchIfStopping();
            processPendingWork();
            performPendingReconfig();
            // The loop holds the control here, and a synchronised pass elsewhere may hold the
            // lock while it waits for the control back.
            gn_log_lock_request(update_queues_lock, "void cm::startNegotiations()", "Update Queues", false);
            gn_take_beside_control(update_queues_lock, false);
            gn_log_lock_grant(update_queues_lock, "void cm::startNegotiations()", "Update Queues", false);
            int immediate = immediate_steps_list.size();
            gn_lock_release(update_queues_lock, "void cm::startNegotiations()", "Update Queues");
            if (immediate > 0) break;
            if (fastpath_step_arrived.exchange(false)) break;
            int64_t wait = Min_CM_cycle_delay - (Clock::time() - cycle_end);
            if (dispatch_wait(*this, timer, i64toi32(wait < 0 ? 0 : wait)) != INTERRUPTED) break;
        }
    }
}

void cm::parkDispatchIfStopping() {
    if (!shutdown_started) return;
    static const char fn[] = "void cm::startNegotiations()";
    dprintfx(D_FULLDEBUG, "Dispatching stops for the shutdown.\n");
    ControlReleased no_control;
    ConfigReadReleased no_config(&config_lock, fn);
    {
        std::lock_guard<std::mutex> hold(dispatch_park_lock);
        dispatch_parked = true;
    }
    dispatch_parked_cv.notify_all();
    // The process ends from the stop's thread; this one only waits for that.
    for (;;) pause();
}

bool cm::awaitDispatchParked() {
    if (dispatch_parked) return true;
    // A stop from the dispatch thread itself (a failure in its cycle) does not wait for itself.
    if (!dispatch_running || pthread_equal(pthread_self(), dispatch_thread_id)) return false;
    postDispatchEvent();
    // The loop may need the process-wide control to reach its next step.
    ControlReleased no_control;
    std::unique_lock<std::mutex> hold(dispatch_park_lock);
    if (dispatch_parked_cv.wait_for(hold, std::chrono::milliseconds(kDispatchParkWaitMs),
                                    [this] { return dispatch_parked.load(); }))
        return true;
    dprintfx(D_ALWAYS, "The dispatch cycle did not stop within %d seconds of the shutdown.\n",
             kDispatchParkWaitMs / 1000);
    return false;
}

void cm::postDispatchEvent() {
    dispatch_event.lock.p();
    if (!dispatch_event.isPosted()) dispatch_event.do_post(1);
    dispatch_event.lock.v();
}

void cm::tapNegotiatorThread() {
    if (!work_flag.exchange(0)) return;
    dprintfx(D_SCHED, "cm::tapNegotiatorThread requests NEGOTIATOR CYCLE\n");
    if (Max_CM_cycle_delay > 0)
        postDispatchEvent();
    else
        processPendingWork();
}

// ---------------------------------------------------------------------------------------------
// Pending work

void cm::pendingStatusUpdate(cmStep* step, AllCommands cmd) {
    static const char fn[] = "void cm::pendingStatusUpdate(cmStep*, AllCommands)";
    bool fast = step && step->fastpath;
    gn_lock_write(pending_status_update_lock, fn, "pending_status_update_lock");
    if (fast) {
        pending_status_commands_fastpath.insert(cmd);
        pending_status_steps_fastpath.insert(step);
    } else {
        pending_status_commands.insert(cmd);
        pending_status_steps.insert(step);
    }
    gn_lock_release(pending_status_update_lock, fn, "pending_status_update_lock");
    work_flag = 1;
}

int cm::pendingStatusUpdates(SimpleVector<cmStep*>& steps, SimpleVector<AllCommands>& cmds) {
    static const char fn[] = "int cm::pendingStatusUpdates(SimpleVector<cmStep*>&, SimpleVector<AllCommands>&)";
    steps.clear();
    cmds.clear();
    gn_lock_write(pending_status_update_lock, fn, "pending_status_update_lock");
    for (int i = 0; i < pending_status_steps_fastpath.size(); i++) {
        steps.insert(pending_status_steps_fastpath[i]);
        cmds.insert(pending_status_commands_fastpath[i]);
    }
    for (int i = 0; i < pending_status_steps.size(); i++) {
        steps.insert(pending_status_steps[i]);
        cmds.insert(pending_status_commands[i]);
    }
    pending_status_steps_fastpath.clear();
    pending_status_commands_fastpath.clear();
    pending_status_steps.clear();
    pending_status_commands.clear();
    gn_lock_release(pending_status_update_lock, fn, "pending_status_update_lock");
    return steps.size();
}

int cm::processPendingStatusUpdates() {
    SimpleVector<cmStep*> steps(0, 5);
    SimpleVector<AllCommands> cmds(0, 5);
    int n = pendingStatusUpdates(steps, cmds);
    for (int i = 0; i < n; i++) processPendingStatusUpdate(steps[i], cmds[i]);
    return n;
}

void cm::processPendingStatusUpdate(cmStep* step, AllCommands cmd) {
    static const char fn[] = "void cm::processPendingStatusUpdate(cmStep*, AllCommands)";
    switch (static_cast<int>(cmd)) {
    case 8: JobRemovedCommand::do_work(step); break;
    case 9: JobStartedCommand::do_work(step); break;
    case 10: JobCompletedCommand::do_work(step); break;
    case 12: JobVacatedCommand::do_work(step); break;
    case 99: JobResumedInboundTransaction::do_work(step); break;
    case 114: JobStartingInboundTransaction::do_work(step); break;
    case 11: JobRejectedCommand::do_work(step); break;
    case 98: JobPreemptedInboundTransaction::do_work(step); break;
    default:
        dprintfx(D_ALWAYS, "ERROR: This function does not process command %d for step %s\n", static_cast<int>(cmd),
                 step ? step->id().c_str() : "");
        break;
    }
    if (step) step->rel_ref(fn);
}

void cm::processPendingWork() {
    static const char fn[] = "void cm::processPendingWork()";
    gn_lock_read(new_jobs_list_lock, fn, "new_jobs_list");
    int jobs = new_jobs_list.size();
    gn_lock_release(new_jobs_list_lock, fn, "new_jobs_list");
    gn_lock_read(pending_status_update_lock, fn, "pending_status_update_lock");
    int reports = pending_status_steps_fastpath.size() + pending_status_steps.size();
    gn_lock_release(pending_status_update_lock, fn, "pending_status_update_lock");
    if (jobs <= 0 && reports <= 0) return;

    lockUpdateQueues(fn);
    if (reports > 0) {
        if (scheduler && scheduler->kind == Scheduler::BACKFILL_SCHEDULER) {
            JobStartPreemptCollection* coordinator = JobStartPreemptCollection::theInstance();
            gn_lock_write(coordinator->lock, fn, "JobStartPreemptCollection");
            processPendingStatusUpdates();
            gn_lock_release(coordinator->lock, fn, "JobStartPreemptCollection");
        } else {
            processPendingStatusUpdates();
        }
    }
    if (jobs > 0 && scheduler) scheduler->processNewJobs(nullptr);
    update_queues_lock.v();
    dprintfx(D_LOCK, " LOCK: Queues lock was released for %s\n", fn);
}
