#include "thread/IntervalTimer.h"

#include "log/dprintf.h"
#include "log/gnexcept.h"
#include "thread/Thread.h"

IntervalTimer::IntervalTimer() : timer_lock(1, 0, Semaphore::DEFAULT), synch(0, 0, Semaphore::DEFAULT) {}

IntervalTimer::~IntervalTimer() {
    GN_ASSERT(std::this_thread::get_id() != thread_.get_id());
    IntervalTimer::update_interval(0);
    {
        std::lock_guard<std::mutex> g(m_);
        if (thread_state == 0) thread_state = 1;  // no action starts from here on
    }
    wait_till_inactive();
    delete action_object;
    action_object = nullptr;
    gn_log_lock_release(synch, "virtual IntervalTimer::~IntervalTimer()", "interval timer synch");
    synch.v();
    // The timer thread, released above, leaves before the synch object and the timer go.
    if (thread_.joinable()) thread_.join();
    timer.cancel();
}

void IntervalTimer::post_ready() {
    // Counted before the release: from here a wait for the timer to be inactive also waits for
    // a run that starts after this post.
    posts_.fetch_add(1);
    gn_log_lock_release(synch, "virtual void IntervalTimer::post_ready()", "interval timer synch");
    synch.v();
}

bool IntervalTimer::ensure_thread() {
    if (thread_state == 1) return false;
    if (thread_state == 0) return true;
    thread_ = Thread::start_library_thread("IntervalTimer", thread_body, this);
    if (!thread_.joinable()) {
        dprintfx(D_ALWAYS, "%s: Unable to start the timer thread.\n", __PRETTY_FUNCTION__);
        return false;
    }
    thread_state = 0;
    return true;
}

void IntervalTimer::update_interval(int ms) {
    std::lock_guard<std::mutex> g(m_);
    interval = ms > 0 ? ms : 0;
    if (interval == 0) {
        timer.cancel();
        return;
    }
    if (!ensure_thread()) return;
    // While the action runs, its thread arms the next period when it ends.
    if (!running) timer.enable(interval, this);
}

void IntervalTimer::wakeup() {
    {
        std::lock_guard<std::mutex> g(m_);
        if (!ensure_thread()) return;
        flag = 1;
        posts_.fetch_add(1);
    }
    synch.v();
}

void IntervalTimer::wait_till_inactive() {
    std::unique_lock<std::mutex> g(m_);
    if (std::this_thread::get_id() == thread_.get_id()) return;
    // A post not yet taken by the timer thread counts as a run under way: returning before it
    // would let its run start after the caller moved on (a test moving the clock, an owner
    // taking members away). Once the thread is told to end, posts start nothing.
    cv_.wait(g, [this] { return running == 0 && (taken_ == posts_.load() || thread_state != 0); });
}

void IntervalTimer::thread_body(void* self) { static_cast<IntervalTimer*>(self)->loop(); }

void IntervalTimer::loop() {
    for (;;) {
        synch.p();
        std::unique_lock<std::mutex> g(m_);
        // The synch object merges posts made before the thread takes it: one take answers every
        // post counted so far, since the run (or the skip) that follows starts after them.
        taken_ = posts_.load();
        if (thread_state == 1) {
            cv_.notify_all();
            return;
        }
        bool woken = flag != 0;
        flag = 0;
        // A post that was under way when the period was stopped runs nothing.
        if (!woken && interval == 0) {
            cv_.notify_all();
            continue;
        }
        timer.cancel();
        running = 1;
        g.unlock();
        // The control, when needed, is taken before the timer lock: threads that hold the
        // control take the timer lock to change a time-delay queue.
        bool control = lock_needed() != 0;
        if (control) Thread::gainControl();
        timer_lock.p();
        IntervalAction();
        timer_lock.v();
        // Also gives up a control the action took itself and did not give back.
        Thread::loseControl();
        g.lock();
        running = 0;
        if (interval > 0 && thread_state == 0) timer.enable(interval, this);
        cv_.notify_all();
    }
}
