#ifndef GANTREL_PEERS_COMMON_PEERTIMER_H
#define GANTREL_PEERS_COMMON_PEERTIMER_H

// A stand-in daemon's periodic work: the action runs on the timer's thread every period set
// with update_interval (milliseconds; 0 stops it). The destructor stops the timer and waits for
// a running action, so that the action's owner may go after it.

#include <functional>
#include <utility>

#include "thread/IntervalTimer.h"

class PeerTimer : public IntervalTimer {
public:
    explicit PeerTimer(std::function<void()> action) : action_(std::move(action)) {}
    ~PeerTimer() override { stop(); }
    void IntervalAction() override { action_(); }
    void stop() {
        update_interval(0);
        wait_till_inactive();
    }

private:
    std::function<void()> action_;
};

#endif
