#ifndef GANTREL_TESTS_RESERVATIONTIMERS_H
#define GANTREL_TESTS_RESERVATIONTIMERS_H

// The central manager's four reservation life-cycle timers and what they hold, read through
// each queue's own scan (under its lock).

#include <string>
#include <vector>

#include "cm/core/cm.h"
#include "job/Reservation.h"
#include "model/TimeDelayQueue.h"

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

#endif
