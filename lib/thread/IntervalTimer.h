#ifndef GANTREL_THREAD_INTERVALTIMER_H
#define GANTREL_THREAD_INTERVALTIMER_H

// Periodic work. A subclass provides `IntervalAction`; once `update_interval` sets a positive
// period (milliseconds) the timer's own thread runs the action every period, and 0 stops it.
// `wakeup` runs the action at once. The thread waits on the synch object, which the timer
// posts through `post_ready` when the period has run out; the action may change `interval`
// itself, and the next period is armed with the value it leaves.
//
// The action runs holding the timer lock for writing (an action may release it and take it
// back, and must hold it when it returns). With `lock_needed()` 1 it also runs holding the
// process-wide control, taken first; with 0 (the default) it runs without it.
//
// The destructor must not run on the timer's own thread (it waits for a running action).
// A subclass whose action uses the subclass's own members stops the timer in its own
// destructor (update_interval(0), then wait_till_inactive()) before those members go.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include "thread/Semaphore.h"
#include "thread/Timer.h"

// An object a timer owns and deletes when it is destroyed.
class TimerObject {
public:
    virtual ~TimerObject() = default;
};

class IntervalTimer : public SynchronizationEvent {
public:
    IntervalTimer();
    ~IntervalTimer() override;

    // Writes the release line for "interval timer synch" and releases the synch object.
    void post_ready() override;
    // Sets the period in milliseconds: a positive value (re)starts it from now, 0 stops it.
    virtual void update_interval(int ms);
    virtual int lock_needed() { return 0; }
    virtual void IntervalAction() {}

    // Runs the action at once (then every period from its end, when a period is set).
    void wakeup();
    // Waits until no action is running and no post made so far is left to start one. Called by
    // the action itself it returns at once.
    void wait_till_inactive();

    int32_t running = 0;       // 1 while the action runs
    int32_t interval = 0;      // the period in milliseconds; 0: no period
    int32_t thread_state = -1; // -1 no timer thread yet, 0 running, 1 told to end
    Semaphore timer_lock;
    Timer timer;
    Semaphore synch;
    TimerObject* action_object = nullptr;
    char flag = 0;             // 1 when wakeup asked for a run

private:
    static void thread_body(void* self);
    void loop();
    bool ensure_thread();  // with m_ held

    std::mutex m_;
    std::condition_variable cv_;
    std::atomic<uint64_t> posts_{0};  // posts of the synch object so far
    uint64_t taken_ = 0;              // posts the timer thread had seen when it last took it
    std::thread thread_;
};

#endif
