#ifndef GANTREL_TESTS_RESERVATIONTIMERS_H
#define GANTREL_TESTS_RESERVATIONTIMERS_H

// The central manager's four reservation life-cycle timers and what they hold, read through
// each queue's own scan (under its lock).

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "cm/core/cm.h"
#include "job/Reservation.h"
#include "model/TimeDelayQueue.h"
#include "support/Waiting.h"
#include "thread/Clock.h"

inline std::vector<TimeDelayQueue*> reservationTimers(cm& process) {
    return {&process.ReservationSetupQueue, &process.ReservationStartQueue, &process.ReservationEndQueue,
            &process.ReservationRemoveQueue};
}

// The first context of the queue in its order; null when it is empty.
inline Context* firstQueued(TimeDelayQueue& q) {
    Context* out = nullptr;
    q.scan(
        [](Context* c, void* o, void*) {
            if (!*static_cast<Context**>(o)) *static_cast<Context**>(o) = c;
        },
        &out, nullptr);
    return out;
}

// The identifiers of the reservations the queue holds, in its order.
inline std::vector<std::string> queuedIds(TimeDelayQueue& q) {
    std::vector<std::string> out;
    q.scan(
        [](Context* c, void* o, void*) {
            static_cast<std::vector<std::string>*>(o)->push_back(static_cast<Reservation*>(c)->id.c_str());
        },
        &out, nullptr);
    return out;
}

// Whether the queue holds the reservation of that identifier.
inline bool queuesReservation(TimeDelayQueue& q, const std::string& id) {
    for (const std::string& s : queuedIds(q))
        if (s == id) return true;
    return false;
}

// Moves the manual clock to the absolute time t once the four timers are idle (an action under
// way arms its next period from the clock it ends at, which must be the one before the move),
// then waits up to ms for cond; false when the move or the wait failed.
inline bool timersAt(cm& process, ManualClock& clock, int32_t t, const std::function<bool()>& cond, int ms) {
    for (TimeDelayQueue* q : reservationTimers(process)) q->wait_till_inactive();
    const int64_t now = static_cast<int64_t>(Clock::time());
    if (t > now && !advance_and_settle(clock, static_cast<int>((t - now) * 1000))) return false;
    return waitUntil(cond, ms);
}

#endif
