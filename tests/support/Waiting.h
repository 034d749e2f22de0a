#ifndef GANTREL_TESTS_WAITING_H
#define GANTREL_TESTS_WAITING_H

// Waiting in tests without fixed sleeps: a condition polled until it holds, and a manual clock
// step after which every timer that was due has been posted.

#include <chrono>
#include <thread>

#include "thread/Clock.h"
#include "thread/Semaphore.h"
#include "thread/Timer.h"

// Polls cond until it holds; false after five seconds, a bound that only keeps a broken build
// from hanging.
template <class F>
bool eventually(F cond) {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!cond()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::yield();
    }
    return true;
}

// Polls cond every 10 ms until it holds; false after ms milliseconds. For waits on other
// processes (a daemon's socket, a line in its log), which can take long on a loaded machine.
template <class F>
bool waitUntil(F cond, int ms) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!cond()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// Advances the clock by ms and returns once the timer thread has posted every timer due by
// then: a last timer armed for the same moment is posted after them. False when it was not.
inline bool advance_and_settle(ManualClock& clock, int ms) {
    Event sentinel;
    Timer t;
    if (t.enable(ms, &sentinel) <= 0) return false;
    clock.advance(ms);
    return sentinel.wait(5000) == 0 && sentinel.isPosted();
}

#endif
