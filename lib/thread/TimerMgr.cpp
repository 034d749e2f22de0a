/*
 * Keeps the armed timers in an unsorted vector and posts their events from one thread, started by
 * the first arming. Callers arm and disarm under m_; the thread holds it too, except while it
 * posts, and sleeps on cv_ until the earliest expiry or a notification. The same condition also
 * tells a disarming caller that a post has ended.
 */
#include "thread/TimerMgr.h"

#include <algorithm>
#include <chrono>

#include "log/dprintf.h"
#include "thread/Clock.h"
#include "thread/Semaphore.h"
#include "thread/Thread.h"
#include "thread/Timer.h"

namespace {

int64_t to_us(const struct timeval& tv) { return static_cast<int64_t>(tv.tv_sec) * 1000000 + tv.tv_usec; }

struct timeval from_us(int64_t us) {
    struct timeval tv;
    tv.tv_sec = static_cast<time_t>(us / 1000000);
    tv.tv_usec = static_cast<suseconds_t>(us % 1000000);
    return tv;
}

}  // namespace

TimerMgr* TimerMgr::instance() {
    static TimerMgr* mgr = new TimerMgr;
    return mgr;
}

void TimerMgr::ready() { Timer::select_timer = &Timer::window_time; }

void TimerMgr::refetchTod() { Clock::get()->gettimeofday(&Timer::tod); }

int TimerMgr::arm(Timer* t, int ms, SynchronizationEvent* event) {
    std::lock_guard<std::mutex> g(m_);
    auto it = std::find(armed_.begin(), armed_.end(), t);
    if (it != armed_.end()) armed_.erase(it);
    // Widened before multiplying: in 32 bits, anything above 2147483 ms would overflow.
    t->expires_ = from_us(Clock::now_us() + static_cast<int64_t>(ms) * 1000);
    t->event_ = event;
    // Ids run from 1 to INT32_MAX and start again at 1, so the result is positive and never the -1
    // of an unarmed timer.
    last_id_ = last_id_ == INT32_MAX ? 1 : last_id_ + 1;
    t->id_ = last_id_;
    armed_.push_back(t);
    if (!started_) {
        std::thread th = Thread::start_library_thread("timer thread", thread_body, this);
        if (!th.joinable()) {
            armed_.pop_back();
            t->id_ = -1;
            t->event_ = nullptr;
            t->expires_ = {0, 0};
            dprintfx(D_ALWAYS, "%s: Unable to start the timer thread.\n", __PRETTY_FUNCTION__);
            return -1;
        }
        // The new thread blocks on m_ in run until this call returns, so thread_id_ is set before
        // it can post.
        thread_id_ = th.get_id();
        th.detach();
        started_ = true;
    }
    // If the thread sleeps until 5000000, a timer due at 3000000 wakes it and one due at 9000000
    // does not.
    if (to_us(t->expires_) < thread_wakes_us_) cv_.notify_all();
    return t->id_;
}

void TimerMgr::disarm(Timer* t) {
    std::unique_lock<std::mutex> g(m_);
    auto it = std::find(armed_.begin(), armed_.end(), t);
    if (it != armed_.end()) {
        armed_.erase(it);
        SynchronizationEvent* ev = t->event_;
        t->id_ = -1;
        t->event_ = nullptr;
        t->expires_ = {0, 0};
        cancelPost(ev);
    }
    // A post of this timer that is under way ends before the caller may drop its event. The
    // timer thread itself (a post that cancels its own timer) does not wait for itself.
    if (std::this_thread::get_id() != thread_id_) cv_.wait(g, [&] { return firing_ != t; });
}

int64_t TimerMgr::remaining_us(const Timer* t) {
    std::lock_guard<std::mutex> g(m_);
    if (t->id_ == -1) return 0;
    return std::max<int64_t>(0, to_us(t->expires_) - Clock::now_us());
}

bool TimerMgr::armed(const Timer* t) {
    std::lock_guard<std::mutex> g(m_);
    return t->id_ != -1;
}

void TimerMgr::wake() {
    std::lock_guard<std::mutex> g(m_);
    cv_.notify_all();
}

void TimerMgr::thread_body(void* self) { static_cast<TimerMgr*>(self)->run(); }

void TimerMgr::run() {
    init();
    std::unique_lock<std::mutex> g(m_);
    for (;;) {
        thread_wakes_us_ = INT64_MIN;
        lock();
        refetchTod();
        int64_t now = to_us(Timer::tod);
        // The earliest due timer, if it is due, is posted with the manager's lock released;
        // then the look starts again, since the set may have changed meanwhile.
        auto first = std::min_element(armed_.begin(), armed_.end(),
                                      [](Timer* a, Timer* b) { return to_us(a->expires_) < to_us(b->expires_); });
        if (first != armed_.end() && to_us((*first)->expires_) <= now) {
            Timer* t = *first;
            armed_.erase(first);
            SynchronizationEvent* ev = t->event_;
            t->id_ = -1;
            t->event_ = nullptr;
            t->expires_ = {0, 0};
            // Set before m_ is released, so that a disarm from another thread sees the post and
            // waits for it. The timer is already unarmed here, so its event may arm it again;
            // after the post t is not dereferenced, since the post may have destroyed it.
            firing_ = t;
            unlock();
            g.unlock();
            ev->post_ready();
            g.lock();
            firing_ = nullptr;
            cv_.notify_all();
            continue;
        }
        bool any = first != armed_.end();
        if (any) {
            Timer::window_time = from_us(to_us((*first)->expires_) - now);
            ready();
        } else {
            Timer::select_timer = nullptr;
        }
        unlock();
        // A manual clock does not advance with real time, so a timed wait would mean nothing; the
        // thread sleeps until arm or wake notifies it.
        if (!any || Clock::get()->manual()) {
            thread_wakes_us_ = INT64_MAX;
            cv_.wait(g);
        } else {
            thread_wakes_us_ = to_us((*first)->expires_);
            // Waking early is harmless, because the loop reads the clock and searches the timers
            // again.
            cv_.wait_for(g, std::chrono::microseconds(to_us(Timer::window_time)));
        }
    }
}
